// Which file of the site a request's target names, as a table.
#include <gtest/gtest.h>

#include "hosts/serve/site_path.h"

namespace {

// A target with a broken percent escape or no leading slash gives 400, while one that decodes but
// holds a dot-dot, hidden or empty segment, a backslash or a control byte gives 404. Escapes are
// judged after decoding, so /a/%2E./b fares like /a/../b.
TEST(SitePath, EachTargetNamesAFileOfTheSiteOrNothing) {
  const struct {
    const char* target;
    int status;
    // Empty in every refused row, so a refusal must leave no file name behind.
    const char* file;
  } cases[] = {
      {"/", 200, "index.html"},
      {"/index.html", 200, "index.html"},
      {"/talven.js?v=3#x", 200, "talven.js"},
      {"/docs/", 200, "docs/index.html"},
      {"/a%20b.txt", 200, "a b.txt"},
      {"/%2e%2e/x", 404, ""},
      {"/..", 404, ""},
      {"/a/../b", 404, ""},
      {"/a/%2E./b", 404, ""},
      {"/.hidden", 404, ""},
      {"/a//b", 404, ""},
      {"/a%2f..%2fb", 404, ""},
      {"/a%5cb", 404, ""},
      {"/a\\b", 404, ""},
      {"/a%00b", 404, ""},
      {"/a%0ab", 404, ""},
      {"/a%7fb", 404, ""},
      {"/%252e%252e/x", 200, "%2e%2e/x"},  // decoded once: a file of that very name
      {"/%", 400, ""},
      {"/%4", 400, ""},
      {"/%g0", 400, ""},
      {"x", 400, ""},
      {"", 400, ""},
      {"*", 400, ""},
  };
  for (const auto& c : cases) {
    const serve::SitePath path = serve::site_path(c.target);
    // EXPECT rather than ASSERT, so one run reports every failing row, each by its target.
    EXPECT_EQ(path.status, c.status) << c.target;
    EXPECT_EQ(path.file, c.file) << c.target;
  }
  // The slash makes this one byte longer than kLongestTarget.
  EXPECT_EQ(serve::site_path("/" + std::string(serve::kLongestTarget, 'a')).status, 400);
}

TEST(SitePath, TheMediaTypeGoesByTheEnding) {
  // STREQ compares the characters; EXPECT_EQ would compare the pointers.
  EXPECT_STREQ(serve::media_type("index.html"), "text/html; charset=utf-8");
  EXPECT_STREQ(serve::media_type("talven.wasm"), "application/wasm");
  EXPECT_STREQ(serve::media_type("talven.js"), "text/javascript; charset=utf-8");
  EXPECT_STREQ(serve::media_type("TALVEN.APP"), "application/octet-stream");
}

}  // namespace
