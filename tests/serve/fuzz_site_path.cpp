// libFuzzer target for the web door's reading of a request's target: whatever a peer sends,
// what it names is inside the site (no "..", no hidden segment, no empty one, no control
// character or backslash), and no longer than what was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hosts/serve/site_path.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const serve::SitePath path = serve::site_path(target);
  check(path.status == 200 || path.status == 400 || path.status == 404);
  if (path.status != 200) {
    check(path.file.empty());
    return 0;
  }
  const std::string_view file = path.file;
  check(!file.empty() && file.front() != '/');
  check(file.size() <= size + std::string_view("index.html").size());
  for (const char c : file) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != '\\');
  std::size_t at = 0;
  while (at <= file.size()) {
    std::size_t end = file.find('/', at);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view segment = file.substr(at, end - at);
    check(!segment.empty() && segment.front() != '.');
    at = end + 1;
  }
  return 0;
}
