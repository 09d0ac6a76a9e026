/*
 * Turns a request's target into a file name inside the site. The query is cut first, then escapes
 * are decoded, and only then are the segments checked, so an escaped dot or slash is judged like a
 * plain one. An early return keeps the default 404 unless it sets 400, and `file` is filled only
 * with 200.
 */
#include "hosts/serve/site_path.h"

namespace serve {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SitePath site_path(std::string_view target) {
  SitePath out;
  if (target.empty() || target.size() > kLongestTarget || target.front() != '/') {
    out.status = 400;
    return out;
  }
  const std::size_t query = target.find_first_of("?#");
  if (query != std::string_view::npos) target = target.substr(0, query);

  std::string path;
  for (std::size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    if (c == '%') {
      // Both digits must lie inside the target: "/%4" gives -1 and so 400.
      const int high = i + 2 < target.size() ? hex_digit(target[i + 1]) : -1;
      const int low = i + 2 < target.size() ? hex_digit(target[i + 2]) : -1;
      if (high < 0 || low < 0) {
        out.status = 400;
        return out;
      }
      // "%2e" gives 2 * 16 + 14 = 46, a dot; "%252e" stays "%2e", as nothing is decoded twice.
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') return out;
    path.push_back(c);
  }

  // Every segment: none empty but the last, none "." or "..", none hidden.
  std::size_t at = 1;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    // "/a//b" stops here with `end` and `at` both 3; "/a/" passes, since its last slash ends the
    // loop.
    if (end == at || path[at] == '.') return out;
    at = end + 1;
  }
  out.file = path.substr(1);
  if (out.file.empty() || out.file.back() == '/') out.file += "index.html";
  out.status = 200;
  return out;
}

const char* media_type(std::string_view file) {
  struct Type {
    std::string_view ending;
    const char* type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},         {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},                 {".txt", "text/plain; charset=utf-8"},
  };
  for (const Type& t : kTypes) {
    // Case counts: "A.PNG" gets the fallback type.
    if (file.ends_with(t.ending)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace serve
