/*
 * Turns argv into a decision: an exit status to end with at once, or nullopt to go on.
 * handle_options picks the usage, help text and own options for one of two programs and hands them
 * to read_options, which drives getopt_long over them. Values reach the caller through each
 * option's take callback during the scan, while help and version wait until the whole line has
 * proved right. The scan uses getopt's global state, so two calls must not overlap.
 */
#include "hosts/cli/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef TALVEN_VERSION
#error "TALVEN_VERSION is the project's version, given by CMakeLists.txt"
#endif

namespace cli {
namespace {

// Printed as it stands, so the text opens right behind the parenthesis and ends in its own line
// feed. Nothing ties it to the option list in handle_options: an option added there has to be
// described here by hand.
constexpr char kTerminalHelp[] = R"(Plays the TALVEN show in this terminal: an introduction, a membership
application to fill in, and a farewell. The application is written to
TALVEN.APP in the current directory; an earlier one is replaced only once
the new one is complete on disk.

The terminal must be at least 80 columns by 25 rows. With standard input
from a file or a pipe, the show runs without a display and reads its keys
from there, each line feed an Enter. With standard output redirected, the
farewell lines go there.

Keys:
  any key          ends the introduction's banner
  characters       are typed into the field, up to its length
  Backspace        erases the last character typed
  Enter            ends the field and goes on to the next
  y or n           answers "Do You Run A BBS?"
  Ctrl-C           stops the application for the farewell; nothing is written
  Ctrl-Z           is a key to the show (character 26), as on the PC; stop the
                   show from outside with kill -TSTP, and fg brings it back

Options:
  -h, --help       print this help and exit
  -V, --version    print the version and exit
      --cp437      draw in CP437 bytes and the 16 ANSI colours, whatever the
                   locale says (for a board that runs the show as a door)
      --inbox DIR  a door: the application goes into the inbox DIR (as
                   talven-serve keeps it, under a name of its own; made when
                   it is missing) instead of TALVEN.APP here; one line per
                   caller goes to syslog, with the caller's address from
                   SSH_CONNECTION or REMOTE_HOST where one is set

Exit status:
  0      the application was written to TALVEN.APP
  1      TALVEN.APP was not written: the write failed, the piped keys ran out
         before the application was complete, the terminal cannot be used, or
         the --inbox folder cannot take an application
  2      an unknown option or an argument
  70     an internal error
  130    Ctrl-C: the farewell was shown, nothing was written
  128+N  ended by signal N (129 SIGHUP, 131 SIGQUIT, 143 SIGTERM, or any other
         signal that ends a process); nothing was written, unless the
         application was complete, which is then said on standard error

Environment:
  TERM             the terminal's type; its terminfo entry says how many colours
                   it has (24-bit, 256 or 16)
  COLORTERM        truecolor or 24bit: 24-bit colour, whatever the entry says
  NO_COLOR         set and not empty: no colour at all
  LC_ALL, LC_CTYPE, LANG
                   the locale: with UTF-8 each character is drawn as its CP437
                   glyph, with any other as its nearest ASCII
)";

// This program is given no options of its own, so --cp437 or --inbox is an unknown option to it
// and ends it with status 2.
constexpr char kWindowHelp[] = R"(Plays the TALVEN show in a window, exactly as a VGA shows it: an
introduction, a membership application to fill in, and a farewell. The
application is written to TALVEN.APP in the current directory; an earlier
one is replaced only once the new one is complete on disk.

The window can be resized. When the show is over the farewell stays until a
key is pressed or the window is closed. With standard output redirected, the
farewell lines go there.

Keys:
  any key          ends the introduction's banner
  characters       are typed into the field, up to its length
  Backspace        erases the last character typed
  Enter            ends the field and goes on to the next
  y or n           answers "Do You Run A BBS?"
  Ctrl-C, Ctrl+Break
                   stops the application for the farewell; nothing is written
  Alt+Enter        switches full screen on and off

Options:
  -h, --help       print this help and exit
  -V, --version    print the version and exit

Exit status:
  0      the application was written to TALVEN.APP
  1      TALVEN.APP was not written (the write failed), or there is no
         display to open a window on
  2      an unknown option, or a key script that cannot be read
  69     the display went away (on standard error: whether TALVEN.APP was
         written before)
  70     an internal error
  130    Ctrl-C or Ctrl+Break: the farewell was shown, nothing was written
  143    the window was closed, nothing written
  128+N  ended by signal N (129 SIGHUP, 131 SIGQUIT, 143 SIGTERM); nothing was
         written, unless the application was complete, which is then said

Environment:
  DISPLAY, WAYLAND_DISPLAY
                        the display to open the window on
  TALVEN_WINDOW_SCRIPT  a file of keys to type and pictures to take, for tests
)";

// Options of the program's own are told from getopt's by numbers no character has.
constexpr int kFirstOwn = 256;

// Nothing is put between name and usage, so the usage has to bring its own leading blank.
std::string usage_line(const Command& c) { return std::string("Usage: ") + c.name + c.usage + "\n"; }

// What is wrong, on standard error with the usage line; the exit status for a wrong command line.
int wrong(const Command& c, const std::string& what) {
  const std::string text = std::string(c.name) + ": " + what + "\n" + usage_line(c) + "Try '" + c.name +
                           " --help' for more information.\n";
  std::fputs(text.c_str(), stderr);
  return 2;
}

// Help and version go to standard output; a write that fails there (a full disk, a closed pipe)
// is a failure too, not a silent success.
int print(const Command& c, const std::string& text) {
  // The result of fputs can go unread: a failed write sets the stream's error flag, which ferror
  // sees below.
  std::fputs(text.c_str(), stdout);
  // Standard output may be buffered, so a full disk can show only at the flush; ferror adds a
  // failure that came earlier, when the flush has nothing left to write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", c.name, std::strerror(errno));
    return 1;
  }
  return 0;
}

// The option as it was written ("--help=x" as "--help").
std::string option_name(const char* arg) {
  std::string name = arg != nullptr ? arg : "";
  if (const auto equals = name.find('='); equals != std::string::npos) name.resize(equals);
  return name;
}

}  // namespace

std::optional<int> read_options(const Command& command, const std::vector<Option>& options, int argc,
                                char** argv) {
  // With a null flag pointer getopt_long returns the entry's last member, so --help and -h both
  // arrive as 'h'.
  std::vector<option> known = {{"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}};
  for (std::size_t i = 0; i < options.size(); ++i) {
    // The number is the option's index plus 256: of talven's two, cp437 gets 256 and inbox 257.
    // The entry borrows the name pointer, so the options must outlive the scan.
    known.push_back({options[i].name, options[i].has_value ? required_argument : no_argument, nullptr,
                     kFirstOwn + static_cast<int>(i)});
  }
  // getopt_long finds the end of the table by this all-zero entry.
  known.push_back({nullptr, 0, nullptr, 0});
  const auto own = [&](int c) { return c >= kFirstOwn && c < kFirstOwn + static_cast<int>(options.size()); };

  // Only noted during the scan, so that a mistake further on still wins: "--help --bogus" ends
  // with 2 and prints no help.
  bool help = false, version = false;
  opterr = 0;  // the messages are ours, with the program's name rather than argv[0]
  optind = 0;  // glibc: a fresh scan
  // '+': stop at the first argument rather than reorder argv, which talven shows on its first
  // screen as the command that started it. ':': a missing value is told apart from the rest.
  for (int c; (c = getopt_long(argc, argv, "+:hV", known.data(), nullptr)) != -1;) {
    if (c == 'h') {
      help = true;
    } else if (c == 'V') {
      version = true;
    } else if (own(c)) {
      const Option& o = options[static_cast<std::size_t>(c - kFirstOwn)];
      // An empty answer means taken. What the callback stored stays stored even if a later option
      // is wrong.
      const std::string why = o.take(o.has_value ? optarg : nullptr);
      if (!why.empty()) {
        // For "--inbox=" this tells "--inbox wants a folder, not ''".
        return wrong(command, std::string("--") + o.name + " " + why +
                                  (o.has_value ? std::string(", not '") + optarg + "'" : std::string()));
      }
    } else if (c == ':') {
      // getopt_long has already stepped past the option, so it stands at optind - 1. A value is
      // missing only at the end of the line: in "--inbox --cp437" the second word is taken as the
      // folder.
      return wrong(command, "option '" + option_name(argv[optind - 1]) + "' requires an argument");
    } else if (optopt == 'h' || optopt == 'V' || own(optopt)) {
      // Here optopt holds the number of a known long option that was given an unwanted value. This
      // has to be tested before the next branch, which would report "--help=x" as an unknown '-h'.
      return wrong(command, "option '" + option_name(argv[optind - 1]) + "' takes no argument");
    } else if (optopt != 0) {
      // The letter comes from optopt because short options can share a word: at the x of "-xh",
      // optind has not yet moved past it.
      return wrong(command, std::string("unknown option '-") + static_cast<char>(optopt) + "'");
    } else {
      // optopt is 0 for a long name that is unknown, or shortened so far that it fits several.
      return wrong(command, "unknown option '" + option_name(argv[optind - 1]) + "'");
    }
  }
  // Tested before help and version, so "--help extra" is an error too.
  if (optind < argc) return wrong(command, std::string("unexpected argument '") + argv[optind] + "'");
  if (help) return print(command, usage_line(command) + "\n" + command.help);
  if (version) return print(command, std::string(command.name) + " " + TALVEN_VERSION + "\n");
  return std::nullopt;
}

std::optional<int> handle_options(Program program, int argc, char** argv, std::string* inbox) {
  // Returns without touching inbox, which keeps what the caller had in it.
  if (program == Program::window) {
    return read_options({"talven-window", " [--help | --version]", kWindowHelp}, {}, argc, argv);
  }
  // The terminal's picture as CP437 bytes and 16 colours (a board's door); talven's alone.
  std::string door;
  const std::vector<Option> options = {{"cp437", false, [](const char*) { return std::string(); }},
                                       {"inbox", true, [&](const char* value) {
                                          // Stored before it is checked, and a later --inbox
                                          // replaces an earlier one. door is captured by
                                          // reference, so it must outlive the read_options call.
                                          door = value;
                                          return door.empty() ? std::string("wants a folder") : std::string();
                                        }}};
  const std::optional<int> status =
      read_options({"talven", " [--cp437] [--inbox DIR] | --help | --version", kTerminalHelp}, options, argc, argv);
  // Written whatever the status is, and empty when no --inbox was given.
  if (inbox != nullptr) *inbox = door;
  return status;
}

}  // namespace cli
