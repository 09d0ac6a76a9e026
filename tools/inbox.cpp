// talven-inbox: the applications in talven-serve's inbox.
//
//   talven-inbox [DIR]               one line per file: time, handle, acronym, e-mail
//   talven-inbox [DIR] --show NAME   one application as UTF-8 text
//   talven-inbox [DIR] --json        every file as JSON
//   talven-inbox --help | --version
//
// A file that is not an application is listed as such, with what is wrong with it; it is never
// read as one.
#include <dirent.h>
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "tools/application.h"

namespace {

constexpr char kUsage[] = "usage: talven-inbox [DIR] [--show NAME | --json]\n";
constexpr std::size_t kMostFile = 1 << 20;

struct Entry {
  std::string name;
  std::string time;  // the file's modification time, UTC
  bool ok = false;
  std::string error;
  inbox::Application application;
  std::string bytes;
};

std::string utc(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

bool load(const std::string& dir, const std::string& name, Entry& entry) {
  entry.name = name;
  const std::string path = dir + "/" + name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  entry.time = utc(st.st_mtime);
  if (st.st_size > static_cast<off_t>(kMostFile)) {
    entry.error = "not an application: too large";
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  entry.bytes = s.str();
  if (!in) {
    entry.error = "cannot be read";
    return true;
  }
  entry.ok = inbox::read_application(entry.bytes, entry.application, &entry.error);
  return true;
}

// Every plain file in the inbox, by name; dot files are the server's own. `error` is 0, or the
// error number when the inbox could not be opened or read to its end.
std::vector<Entry> load_all(const std::string& dir, int* error) {
  std::vector<Entry> entries;
  DIR* d = ::opendir(dir.c_str());
  *error = d == nullptr ? errno : 0;
  if (d == nullptr) return entries;
  std::vector<std::string> names;
  *error = pc::read_directory(d, names);
  ::closedir(d);
  if (*error != 0) return entries;
  std::erase_if(names, [](const std::string& name) { return name[0] == '.'; });
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    Entry entry;
    if (load(dir, name, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::string column(std::string text, std::size_t width) {
  // Widths in characters: UTF-8 continuation bytes take no column.
  std::size_t shown = 0;
  for (const char c : text) shown += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

void print_json(const std::vector<Entry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    out += i == 0 ? "\n  {" : ",\n  {";
    out += "\"name\": " + inbox::json_string(e.name) + ", \"time\": " + inbox::json_string(e.time);
    if (!e.ok) {
      out += ", \"error\": " + inbox::json_string(e.error) + "}";
      continue;
    }
    out += ", \"fields\": {";
    for (int f = 0; f < inbox::kFields; ++f) {
      if (f > 0) out += ", ";
      out += inbox::json_string(inbox::field_label(f)) + ": " + inbox::json_string(inbox::field_utf8(e.application, f));
    }
    out += "}}";
  }
  out += entries.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  static const option kLong[] = {{"show", required_argument, nullptr, 's'},
                                 {"json", no_argument, nullptr, 'j'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  std::string show;
  bool json = false;
  for (;;) {
    const int c = ::getopt_long(argc, argv, "hV", kLong, nullptr);
    if (c == -1) break;
    if (c == 's') {
      show = optarg;
    } else if (c == 'j') {
      json = true;
    } else if (c == 'h') {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (c == 'V') {
      std::puts("talven-inbox " TALVEN_VERSION);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  std::string dir = "inbox";
  if (optind < argc) dir = argv[optind++];
  if (optind < argc || (json && !show.empty())) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  if (!show.empty()) {
    // A name in the inbox, never a path.
    Entry entry;
    if (show.find('/') != std::string::npos || show[0] == '.' || !load(dir, show, entry)) {
      std::fprintf(stderr, "talven-inbox: no application %s in %s\n", show.c_str(), dir.c_str());
      return 1;
    }
    if (!entry.ok) {
      std::fprintf(stderr, "talven-inbox: %s: %s\n", show.c_str(), entry.error.c_str());
      return 1;
    }
    std::fputs(inbox::file_utf8(entry.bytes).c_str(), stdout);
    return 0;
  }

  int error = 0;
  const std::vector<Entry> entries = load_all(dir, &error);
  if (error != 0) {
    std::fprintf(stderr, "talven-inbox: cannot read %s: %s\n", dir.c_str(), std::strerror(error));
    return 1;
  }
  if (json) {
    print_json(entries);
    return 0;
  }
  for (const Entry& e : entries) {
    std::string line = e.time + "  ";
    if (e.ok) {
      line += column(inbox::field_utf8(e.application, 0), 20) + "  " + column(inbox::field_utf8(e.application, 1), 5) +
              "  " + column(inbox::field_utf8(e.application, 2), 30) + "  " + e.name;
    } else {
      line += e.name + ": " + e.error;
    }
    // Trailing blanks of an empty column are not kept.
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::puts(line.c_str());
  }
  return 0;
}
