// The show in a web page: the page (page.js) loads this program, which plays the show on its
// canvas, hands it the keys the page takes, and at the end gives the page the application file
// to offer as a download. "Play again" starts a new show on a new machine.
#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "hosts/common/session.h"
#include "hosts/web/keymap.h"
#include "hosts/web/start.h"
#include "hosts/web/web_host.h"
#include "platform/cp437.h"
#include "platform/machine.h"
#include "show/show.h"

// The page's side (library.js).
extern "C" {
// The show has ended with `status`; `file` is TALVEN.APP (`size` bytes, null when it was not
// written), `text` the same as UTF-8 for reading, `message` what the program has to say.
void talven_finished(int status, const std::uint8_t* file, int size, const char* text, const char* message);
}

namespace {

constexpr char kFileName[] = "TALVEN.APP";

web::WebHost* g_host = nullptr;
bool g_visible = true;
bool g_again = false;
char g_code[64] = {};

bool play_again_asked() { return g_again; }

// The file as it is shown on the page: CP437 as UTF-8, its line ends as they are.
std::string readable(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code == '\r' || code == '\n' || code == '\t') {
      out.push_back(c);
    } else {
      pc::append_utf8(out, pc::cp437_to_unicode(code));
    }
  }
  return out;
}

std::string read_file(const char* name, bool* found) {
  std::string bytes;
  const int fd = ::open(name, O_RDONLY);
  *found = fd >= 0;
  if (fd < 0) return bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

void play() {
  ::unlink(kFileName);
  web::WebHost host;
  host.set_visible(g_visible);
  g_host = &host;
  pc::Machine machine(host);
  web::starting_screen(machine);
  hostcore::Session session("talven");
  const int status = session.run(machine, run_show);
  bool found = false;
  const std::string file = status == 0 ? read_file(kFileName, &found) : std::string();
  const std::string text = readable(file);
  talven_finished(status, found ? reinterpret_cast<const std::uint8_t*>(file.data()) : nullptr,
                  static_cast<int>(file.size()), text.c_str(), session.message().c_str());
  g_again = false;
  host.linger(machine, play_again_asked);
  g_host = nullptr;
}

}  // namespace

// What the page calls, between the show's steps.
extern "C" {

// Where the page puts a key's KeyboardEvent.code (ASCII, ended by a zero byte) for talven_key.
// The page calls the exports straight: a call made while the show sleeps must not wait for it.
EMSCRIPTEN_KEEPALIVE char* talven_code_buffer() { return g_code; }

// A keydown: its code (in talven_code_buffer), the character it types (0 for none) and the
// modifiers (1 Shift, 2 Ctrl, 4 Alt). Returns whether the PC takes the key, so that the browser
// does nothing more with it.
EMSCRIPTEN_KEEPALIVE int talven_key(int character, int mods) {
  g_code[sizeof g_code - 1] = '\0';
  const web::Press press = web::press_for_event(
      g_code, static_cast<char32_t>(character), pc::Modifiers{(mods & 1) != 0, (mods & 2) != 0, (mods & 4) != 0});
  if (press.kind == web::Press::Kind::none) return 0;
  if (g_host == nullptr) return 1;
  if (press.kind == web::Press::Kind::ctrl_break) {
    g_host->keys().push_break();
  } else {
    g_host->keys().push(press.keystroke);
  }
  return 1;
}

// The page's "Break" control: Ctrl-Break.
EMSCRIPTEN_KEEPALIVE void talven_break() {
  if (g_host != nullptr) g_host->keys().push_break();
}

EMSCRIPTEN_KEEPALIVE void talven_visible(int visible) {
  g_visible = visible != 0;
  if (g_host != nullptr) g_host->set_visible(g_visible);
}

EMSCRIPTEN_KEEPALIVE void talven_play_again() { g_again = true; }

// When the show's first key reached its keyboard buffer, in emulated nanoseconds (-1 before):
// what a test needs to replay the same keys elsewhere at the same moments.
EMSCRIPTEN_KEEPALIVE double talven_first_key_ns() { return g_host != nullptr ? g_host->first_key_ns() : -1; }

}  // extern "C"

int main() {
  for (;;) play();
}
