/*
 * Turns the command line into ServerOptions, or into an exit status. A table pairs each long
 * option with a function that checks its value, stores it in options and returns a complaint, or
 * an empty text when the value is taken; cli::read_options works through the arguments with that
 * table. A result of -1 means the server is to be run, which is what main tests for.
 */
#include "hosts/serve/options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hosts/cli/options.h"

namespace serve {
namespace {

// An option added to the table in parse_options has to be written in here and in kHelp by hand.
constexpr char kUsage[] =
    " [--listen ADDR:PORT] [--inbox DIR] [--max-callers N]\n"
    "                    [--workers N] [--idle-timeout SECONDS] [--no-prompt]\n"
    "                    [--notify CMD]\n"
    "                    [--http ADDR:PORT [--site DIR] [--trusted-proxy ADDR]...]\n"
    "                    | --help | --version";

// The limits are plain text here: a change to Notifier::kMostAtOnce or kTimeoutNs, or to the
// bounds checked in parse_options, does not reach it.
constexpr char kHelp[] = R"(A telnet board where many callers play the TALVEN show at once, each on an
emulated PC of their own: the introduction, the membership application and
the farewell. Each completed application goes to the inbox, under a name of
its own; talven-inbox reads it.

Each caller is first asked how the show is drawn, UTF-8 and colour or CP437
and 16-colour ANSI: Enter takes what their terminal type calls for. A caller
smaller than 80x25 is told so and the show waits. One line per caller event
goes to standard error.

Options:
  -h, --help              print this help and exit
  -V, --version           print the version and exit
      --listen ADDR:PORT  the address and port to take calls on (default
                          127.0.0.1:2323; IPv6 in brackets, [::1]:2323; port 0
                          is any free port, which the log's first line names)
      --inbox DIR         the inbox, made when it is missing (default ./inbox)
      --max-callers N     the most callers at once, 1 to 10000, within what
                          the process may have (default 64)
      --workers N         the most threads that run the callers' shows, 1 to
                          1024 (default: as many as the processors online)
      --idle-timeout SECONDS
                          how long a caller may send nothing (default 300)
      --no-prompt         ask no caller how the show is drawn: the terminal
                          type alone decides (for a board with a menu of its
                          own in front)
      --http ADDR:PORT    also serve the web page on ADDR:PORT (as --listen) and
                          take the applications it sends, by POST /applications
      --site DIR          the page's folder (default: the installed page, or the
                          build's build-web/site when run from a build)
      --trusted-proxy ADDR
                          a reverse proxy whose X-Forwarded-For names the
                          applicant's address (may be given again)
      --notify CMD        run CMD (a program, not a shell line) for each
                          application stored, with its path as the argument;
                          at most 4 at once, each for at most 30 s

Signals:
  SIGTERM, SIGINT, SIGHUP  every caller is told the board is going down and
                           disconnected; the board exits once all have gone

Exit status:
  0      ended by a signal, cleanly; or after --help or --version
  1      the board could not start: the address cannot be listened on, the
         inbox cannot be made, opened or locked (another board has it), or
         the process may not have what --max-callers callers need
  2      an unknown option, a wrong value or an argument
)";

// A whole number from 1 to `most` into `count`: false when `value` is not one.
bool count_of(const char* value, long most, int& count) {
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  // The first test catches a value with no digits, the second one with something after them, such
  // as "12x". A number too large for long comes back as LONG_MAX and is above `most`, so the cast
  // below loses nothing as long as `most` fits an int.
  if (end == value || *end != '\0' || n < 1 || n > most) return false;
  count = static_cast<int>(n);
  return true;
}

// "ADDR:PORT", "[ADDR]:PORT": false when it is not that.
bool split_address(const std::string& value, std::string& host, int& port) {
  // The last colon, since an IPv6 address has its own: "[::1]:2323" splits into "[::1]" and 2323.
  const std::size_t colon = value.rfind(':');
  if (colon == std::string::npos) return false;
  host = value.substr(0, colon);
  // The brackets go, because inet_pton, which Listener::listen uses, takes an IPv6 address without
  // them.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const char* digits = value.c_str() + colon + 1;
  char* end = nullptr;
  const long n = std::strtol(digits, &end, 10);
  if (host.empty() || *end != '\0' || end == digits || n < 0 || n > 65535) return false;
  port = static_cast<int>(n);
  return true;
}

}  // namespace

int parse_options(int argc, char** argv, ServerOptions& options) {
  // The functions write straight into options, so a value taken stays there even when a later one
  // is refused; main leaves options unused when it gets a status.
  const std::vector<cli::Option> own = {
      {"listen", true,
       [&](const char* value) {
         return split_address(value, options.host, options.port) ? "" : "wants ADDR:PORT";
       }},
      {"inbox", true,
       [&](const char* value) {
         options.inbox = value;
         return options.inbox.empty() ? "wants a folder" : "";
       }},
      {"max-callers", true,
       [&](const char* value) {
         return count_of(value, kMostCallers, options.max_callers) ? "" : "wants 1 to 10000";
       }},
      {"workers", true,
       [&](const char* value) { return count_of(value, kMostWorkers, options.workers) ? "" : "wants 1 to 1024"; }},
      {"idle-timeout", true,
       [&](const char* value) {
         char* end = nullptr;
         const double s = std::strtod(value, &end);
         // The test !(s > 0) also refuses a NaN, which s <= 0 would let through. The upper bound,
         // 31536000 s or 365 days, refuses infinity; fractions such as 0.5 are taken.
         if (end == value || *end != '\0' || !(s > 0) || s > 86400.0 * 365) return "wants a number of seconds";
         options.idle_timeout_s = s;
         return "";
       }},
      {"http", true,
       [&](const char* value) {
         return split_address(value, options.http_host, options.http_port) ? "" : "wants ADDR:PORT";
       }},
      {"site", true,
       [&](const char* value) {
         options.site = value;
         return options.site.empty() ? "wants a folder" : "";
       }},
      {"trusted-proxy", true,
       [&](const char* value) {
         // An in6_addr has room for either kind of address. What is parsed is thrown away: this
         // only checks the form, and the text is kept as it was typed.
         in6_addr address{};
         if (::inet_pton(AF_INET, value, &address) != 1 && ::inet_pton(AF_INET6, value, &address) != 1) {
           return "wants a numeric address";
         }
         // Added to a list, where the other options replace the value they had.
         options.trusted_proxies.emplace_back(value);
         return "";
       }},
      {"notify", true,
       [&](const char* value) {
         options.notify = value;
         return options.notify.empty() ? "wants a program" : "";
       }},
      {"no-prompt", false,
       [&](const char*) {
         options.prompt = false;
         return "";
       }},
  };
  // An empty optional becomes -1, which cannot be taken for an exit status; a status held in it
  // goes back to main as it is.
  const std::optional<int> status = cli::read_options({"talven-serve", kUsage, kHelp}, own, argc, argv);
  return status ? *status : -1;
}

}  // namespace serve
