// Which file of the site a request's target names. The target is taken as the peer sent it,
// before any decoding: its query is dropped, its %-escapes decoded once, and what could leave
// the site or reach what it does not publish is refused: "..", a segment that starts with a
// dot, a backslash, a NUL or any control character, a malformed escape, an overlong target.
#pragma once

#include <string>
#include <string_view>

namespace serve {

struct SitePath {
  // 200: `file` is the path inside the site ("index.html" for "/"); 400: the target is not a
  // path; 404: it names nothing the site may publish.
  int status = 404;
  std::string file;
};

inline constexpr std::size_t kLongestTarget = 1024;

SitePath site_path(std::string_view target);

// The media type the site's file is sent with, by its name's ending.
const char* media_type(std::string_view file);

}  // namespace serve
