/*
 * Runs the program on the terminal or on piped keys, whichever standard input turns out to be, and
 * returns the session's exit status. Both paths paint the starting screen, point the machine at
 * the door's folder when there is a door, run the program, and then pass the status to the door
 * before ending the session. The terminal path also brackets the run with entering and leaving the
 * terminal's own mode and with the signal handlers, and undoes both before the session ends.
 */
#include "hosts/terminal/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "hosts/cells/cp437.h"
#include "hosts/cells/profile.h"
#include "hosts/common/session.h"
#include "hosts/common/signals.h"
#include "hosts/terminal/door.h"
#include "hosts/terminal/stream_host.h"
#include "hosts/terminal/terminal_host.h"
#include "hosts/terminal/tty.h"
#include "platform/cp437.h"
#include "platform/machine.h"

namespace term {
namespace {

// UTF-8 text as CP437 bytes; what the code page lacks, and what is no UTF-8, becomes '?'.
std::string to_cp437(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const pc::Utf8Step step = pc::next_utf8(text);
    text.remove_prefix(step.length);
    std::optional<std::uint8_t> code;
    // Control codes and 0x7F match neither test, so they leave `code` empty and come out as '?'.
    if (step.valid && step.c >= 0x20 && step.c < 0x7F) code = static_cast<std::uint8_t>(step.c);
    if (step.valid && step.c >= 0x80) code = cells::cp437_from_unicode(step.c);
    out.push_back(code && *code >= 0x20 ? static_cast<char>(*code) : '?');
  }
  return out;
}

// PWD is used only when it is absolute and names the same device and inode as ".", which keeps a
// path through a symbolic link as the shell showed it. A stale or missing PWD falls back to
// getcwd(), and if that fails the directory is "?".
std::string working_directory(const char* pwd) {
  struct stat here {}, there {};
  if (pwd != nullptr && pwd[0] == '/' && ::stat(".", &here) == 0 && ::stat(pwd, &there) == 0 &&
      here.st_dev == there.st_dev && here.st_ino == there.st_ino) {
    return pwd;
  }
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) != nullptr) return buffer;
  return "?";
}

int run_on_terminal(int argc, char** argv, void (*program)(), Door* door) {
  hostcore::Session session("talven");
  std::string error;
  Tty tty;
  hostcore::SignalPipe signals;
  const bool cp437 =
      std::any_of(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--cp437") == 0; });
  const cells::Profile profile = cells::profile_from(cells::facts_from_environment(cp437));
  tty.set_sequences(take_sequence(profile), restore_sequence(profile));
  // The steps stop at the first one that fails, which leaves its reason in `error`. The branch
  // makes the same leave() and uninstall() calls as a normal end, whichever step failed.
  if (!tty.open(&error) || !install_terminal_signals(signals, &error) || !tty.enter(&error)) {
    tty.leave();
    signals.uninstall();
    session.fail(1, error);
    if (door != nullptr) door->finish(session.status());
    return session.end();
  }
  {
    // The host is built on `tty` and `signals`, so it and the machine live in this inner block and
    // are destroyed before both are undone below.
    TerminalHost host(tty, signals, profile);
    pc::Machine machine(host);
    set_start_screen(machine, prompt_line(std::getenv("PWD"), std::getenv("HOME"), argc, argv));
    // With standard output sent elsewhere, as in `talven > file`, the program's output has to
    // reach that file; on the same terminal it stays with the machine.
    if (!tty.same_terminal(STDOUT_FILENO)) machine.redirect_stdout(hostcore::write_stdout);
    if (door != nullptr) machine.set_directory(door->directory());
    session.run(machine, program);
    if (session.internal_error()) {
      host.abandon();
    } else {
      host.finish(machine);
    }
  }
  tty.leave();
  signals.uninstall();
  if (door != nullptr) door->finish(session.status());
  return session.end();
}

int run_on_stream(int argc, char** argv, void (*program)(), Door* door) {
  hostcore::Session session("talven");
  StreamHost host(STDIN_FILENO);
  pc::Machine machine(host);
  set_start_screen(machine, prompt_line(std::getenv("PWD"), std::getenv("HOME"), argc, argv));
  machine.redirect_stdout(hostcore::write_stdout);
  if (door != nullptr) machine.set_directory(door->directory());
  session.run(machine, program);
  if (door != nullptr) door->finish(session.status());
  return session.end();
}

}  // namespace

std::string prompt_line(const char* pwd, const char* home, int argc, char** argv) {
  std::string dir = working_directory(pwd);
  // A home of "/" is left out, since it would turn the start of every absolute path into a tilde.
  if (home != nullptr && home[0] == '/' && std::strcmp(home, "/") != 0) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // The slash test keeps a sibling with a longer name apart: with home "/home/u",
    // "/home/u/games" becomes "~/games" while "/home/user2" stays whole.
    const bool inside = dir.size() > h.size() && dir.compare(0, h.size(), h) == 0 && dir[h.size()] == '/';
    if (dir == h || inside) {
      std::string shown(1, '~');
      shown.append(dir, h.size(), std::string::npos);
      dir.swap(shown);
    }
  }
  std::string command;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) command.push_back(' ');
    command += argv[i] != nullptr ? argv[i] : "";
  }
  if (command.empty()) command = "talven";
  std::string line = to_cp437(dir) + "$ " + to_cp437(command);
  constexpr std::size_t kMost = 3 * 80 - 1;  // three rows at most
  // The line is already one byte a character, so the cut cannot split one.
  if (line.size() > kMost) line = line.substr(0, kMost);
  return line;
}

void set_start_screen(pc::Machine& machine, std::string_view line) {
  std::uint8_t* memory = machine.text_memory();
  for (int cell = 0; cell < pc::kColumns * pc::kRows; ++cell) {
    memory[cell * 2] = 0x20;
    memory[cell * 2 + 1] = 0x07;
  }
  const std::size_t length = std::min<std::size_t>(line.size(), 24 * 80);
  for (std::size_t i = 0; i < length; ++i) memory[i * 2] = static_cast<std::uint8_t>(line[i]);
  // Rounds up to whole rows: 80 characters give row 1, 81 give row 2, and the cap of 24 rows gives
  // row 24. An empty line would give 0, so the cursor is held to row 1 at least.
  const int row = static_cast<int>((length + 79) / 80);
  machine.set_cursor(0, std::max(1, row));
}

int run_talven(int argc, char** argv, void (*program)(), const std::string& inbox, DoorLog door_log) {
  std::optional<Door> door;
  if (!inbox.empty()) {
    std::string error;
    // Built in place and never moved, because the door's inbox keeps a callback holding the door's
    // address.
    door.emplace(std::move(door_log));
    if (!door->open(inbox, &error)) {
      hostcore::Session session("talven");
      session.fail(1, error);
      return session.end();
    }
  }
  Door* const writer = door ? &*door : nullptr;
  if (::isatty(STDIN_FILENO)) return run_on_terminal(argc, argv, program, writer);
  return run_on_stream(argc, argv, program, writer);
}

}  // namespace term
