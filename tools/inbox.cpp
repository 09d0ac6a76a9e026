// talven-inbox: the applications in talven-serve's inbox.
//
//   talven-inbox [DIR]               one line per file: time, handle, acronym, e-mail
//   talven-inbox [DIR] --show NAME   one application as UTF-8 text
//   talven-inbox [DIR] --json        every file as JSON
//   talven-inbox [DIR] --archive NAME  the application NAME moved into DIR/archive/
//   talven-inbox --help | --version
//
// A file that is not an application is listed as such, with what is wrong with it; it is never
// read as one. What is in the inbox came from callers: a name goes to the terminal with its
// controls escaped and into JSON as valid UTF-8, one file is read at a time, and no more of it
// than an application can be.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/directory.h"
#include "tools/application.h"

#ifndef TALVEN_VERSION
#error "TALVEN_VERSION is the project's version, given by CMakeLists.txt"
#endif

namespace {

constexpr char kName[] = "talven-inbox";
constexpr char kUsage[] =
    "Usage: talven-inbox [DIR] [--show NAME | --json | --archive NAME] | --help | --version\n";
constexpr char kHelp[] = R"(Lists the applications that talven-serve keeps in its inbox DIR (default
"inbox"), one line each, by name: the file's time (UTC), the handle, the
acronym, the e-mail address and the file's name. Each file is read back
exactly as the show writes it: the header art, the section headers, each
field's label and width, CP437 and CR LF line ends. A file that is not an
application is listed with what is wrong with it, never read as one, and so
is a file larger than an application can be, unread. Names that start with a
dot (the board's own) are passed over.

Names and fields came from callers: on the terminal their control characters
and the characters that turn a line around are shown escaped (\n, \x1b,
\u202e), bytes that are not UTF-8 as \xff, and a backslash as \\.

Options:
      --show NAME   print the application NAME of the inbox (a name in it,
                    never a path) as UTF-8 text with plain line feeds
      --json        print every file as JSON: an array of objects with the
                    file's name and time, and either its fields (each by its
                    label) or an error saying why it is no application; what
                    in a name is not UTF-8 is given as U+FFFD
  -h, --help        print this help and exit
  -V, --version     print the version and exit

Exit status:
  0      the inbox was listed, the application shown, or archived
  1      the inbox cannot be read, NAME is no application in it, it cannot
         be moved into archive/ (one of its name is there already), or
         standard output cannot be written
  2      an unknown option, more than one folder, or more than one of --show,
         --json and --archive
)";

// What is wrong with the command line, on standard error with the usage line.
int wrong(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", kName, what.c_str(), kUsage, kName);
  return 2;
}

// A failure after the command line was read: said on standard error.
int failed(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kName, what.c_str());
  return 1;
}

// Writes `text` to standard output; false when it cannot be written (a full disk, a closed pipe).
bool put(const std::string& text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); }

int finish_output() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return failed(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return 0;
}

std::string utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

struct Entry {
  std::string time;  // the file's modification time, UTC
  bool ok = false;
  std::string error;
  inbox::Application application;
  std::string bytes;
};

std::string too_large(std::uintmax_t size) {
  return "not an application: " + std::to_string(size) + " bytes, larger than an application can be (" +
         std::to_string(inbox::largest_application()) + ")";
}

// Reads the plain file `name` of the folder `dir`: false for anything else (a folder, a link, a
// pipe), which is not listed. Reads no more than an application can be.
bool load(int dir, const std::string& name, Entry& entry) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  entry.time = utc(st.st_mtime);
  const std::size_t most = inbox::largest_application();
  if (static_cast<std::uintmax_t>(st.st_size) > most) {
    entry.error = too_large(static_cast<std::uintmax_t>(st.st_size));
    return true;
  }
  // Not blocking and not following: should the name have become a pipe or a link since, the
  // open neither waits nor leaves the folder, and what it opened is looked at again.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return false;
    entry.error = std::string("cannot be read: ") + std::strerror(errno);
    return true;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buffer[4096];
  ssize_t n = 0;
  while (entry.bytes.size() <= most && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
    entry.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  const int read_error = n < 0 ? errno : 0;
  ::close(fd);
  if (read_error != 0) {
    entry.error = std::string("cannot be read: ") + std::strerror(read_error);
  } else if (entry.bytes.size() > most) {  // it grew since
    entry.error = too_large(entry.bytes.size());
  } else {
    entry.ok = inbox::read_application(entry.bytes, entry.application, &entry.error);
  }
  return true;
}

// The names of the inbox, sorted; dot files are the server's own. 0, or the error number when
// the inbox could not be read to its end.
int names_in(int dir, std::vector<std::string>& names) {
  const int listing = ::dup(dir);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    const int error = errno;
    if (listing >= 0) ::close(listing);
    return error;
  }
  const int error = pc::read_directory(d, names);
  ::closedir(d);
  if (error != 0) return error;
  std::erase_if(names, [](const std::string& name) { return name[0] == '.'; });
  std::sort(names.begin(), names.end());
  return 0;
}

std::string column(std::string text, std::size_t width) {
  std::size_t shown = 0;  // in characters
  for (std::string_view rest = text; !rest.empty(); ++shown) rest.remove_prefix(pc::next_utf8(rest).length);
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

std::string field(const Entry& e, RecordField f) { return inbox::shown_safely(inbox::field_utf8(e.application, f)); }

std::string listing_line(const std::string& name, const Entry& e) {
  std::string line = e.time + "  ";
  if (e.ok) {
    line += column(field(e, kHandle), 20) + "  " + column(field(e, kAcronym), 5) + "  " +
            column(field(e, kEmailAddress), 30) + "  " + inbox::shown_safely(name);
  } else {
    line += inbox::shown_safely(name) + ": " + e.error;
  }
  // Trailing blanks of an empty column are not kept.
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string json_object(const std::string& name, const Entry& e) {
  std::string out = "{\"name\": " + inbox::json_string(name) + ", \"time\": " + inbox::json_string(e.time);
  if (!e.ok) return out + ", \"error\": " + inbox::json_string(e.error) + "}";
  out += ", \"fields\": {";
  for (int f = 0; f < kRecordFields; ++f) {
    if (f > 0) out += ", ";
    out += inbox::json_string(inbox::field_label(f)) + ": " + inbox::json_string(inbox::field_utf8(e.application, f));
  }
  return out + "}}";
}

// Lists the inbox, or gives it as JSON, one file at a time.
int list(int dir, const std::string& dir_name, bool json) {
  std::vector<std::string> names;
  if (const int error = names_in(dir, names); error != 0) {
    return failed("cannot read " + inbox::shown_safely(dir_name) + ": " + std::strerror(error));
  }
  bool written = !json || put("[");
  std::size_t listed = 0;
  for (const std::string& name : names) {
    if (!written) break;
    Entry entry;  // one file's bytes at a time
    if (!load(dir, name, entry)) continue;
    written = json ? put((listed == 0 ? "\n  " : ",\n  ") + json_object(name, entry)) : put(listing_line(name, entry));
    ++listed;
  }
  if (written && json) put(listed == 0 ? "]\n" : "\n]\n");
  return finish_output();
}

int show(int dir, const std::string& dir_name, const std::string& name) {
  // A name in the inbox, never a path.
  Entry entry;
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.' || !load(dir, name, entry)) {
    return failed("no application " + inbox::shown_safely(name) + " in " + inbox::shown_safely(dir_name));
  }
  if (!entry.ok) return failed(inbox::shown_safely(name) + ": " + entry.error);
  put(inbox::file_utf8(entry.bytes));
  return finish_output();
}

// Moves the application `name` of the inbox into its archive/, which is made when missing.
int archive(int dir, const std::string& dir_name, const std::string& name) {
  constexpr char kArchive[] = "archive";
  Entry entry;
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.' || !load(dir, name, entry)) {
    return failed("no application " + inbox::shown_safely(name) + " in " + inbox::shown_safely(dir_name));
  }
  if (!entry.ok) return failed(inbox::shown_safely(name) + ": " + entry.error);
  if (::mkdirat(dir, kArchive, 0700) != 0 && errno != EEXIST) {
    return failed("cannot make " + inbox::shown_safely(dir_name) + "/archive: " + std::strerror(errno));
  }
  const int to = ::openat(dir, kArchive, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (to < 0) return failed("cannot open " + inbox::shown_safely(dir_name) + "/archive: " + std::strerror(errno));
  const int moved = ::renameat2(dir, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  ::close(to);
  if (moved != 0) {
    return failed("cannot move " + inbox::shown_safely(name) + " into " + inbox::shown_safely(dir_name) +
                  "/archive: " + (moved == EEXIST ? "a file of that name is there already" : std::strerror(moved)));
  }
  return 0;
}

// The option as it was written ("--json=x" as "--json").
std::string option_name(const char* arg) {
  std::string name = arg != nullptr ? arg : "";
  if (const auto equals = name.find('='); equals != std::string::npos) name.resize(equals);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kLong[] = {{"show", required_argument, nullptr, 's'},
                                 {"json", no_argument, nullptr, 'j'},
                                 {"archive", required_argument, nullptr, 'a'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  std::optional<std::string> shown, archived;
  bool json = false, help = false, version = false;
  opterr = 0;  // the messages are ours, with the program's name rather than argv[0]
  for (int c; (c = ::getopt_long(argc, argv, ":hV", kLong, nullptr)) != -1;) {
    switch (c) {
      case 's': shown = optarg; break;
      case 'a': archived = optarg; break;
      case 'j': json = true; break;
      case 'h': help = true; break;
      case 'V': version = true; break;
      case ':': return wrong("option '" + option_name(argv[optind - 1]) + "' needs an argument");
      default:
        if (optopt == 'h' || optopt == 'V' || optopt == 'j') {
          return wrong("option '" + option_name(argv[optind - 1]) + "' takes no argument");
        }
        if (optopt != 0) return wrong(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return wrong("unknown option '" + inbox::shown_safely(option_name(argv[optind - 1])) + "'");
    }
  }
  std::string dir_name = "inbox";
  if (optind < argc) dir_name = argv[optind++];
  if (optind < argc) return wrong("unexpected argument '" + inbox::shown_safely(argv[optind]) + "'");
  if (json && shown) return wrong("--show and --json do not go together");
  if (archived && (json || shown)) return wrong("--archive goes with neither --show nor --json");
  if (help) {
    put(std::string(kUsage) + "\n" + kHelp);
    return finish_output();
  }
  if (version) {
    put(std::string(kName) + " " + TALVEN_VERSION + "\n");
    return finish_output();
  }

  const int dir = ::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed("cannot read " + inbox::shown_safely(dir_name) + ": " + std::strerror(errno));
  const int status = archived ? archive(dir, dir_name, *archived)
                     : shown  ? show(dir, dir_name, *shown)
                              : list(dir, dir_name, json);
  ::close(dir);
  return status;
}
