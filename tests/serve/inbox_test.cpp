// The inbox's file names: the time in them is of 64 bits wherever the board runs, also where the
// platform's time_t has 32 (Debian's i386) and would end in January 2038.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "hosts/common/inbox.h"

namespace {

TEST(InboxName, IsTheUtcTimeTheCallerAndTheHandleBefore2038AndAfter) {
  struct Case {
    std::int64_t when;
    const char* name;
  };
  const Case cases[] = {
      {0, "19700101-000000-c1-Vortex.app"},
      {1798117512, "20261224-130512-c1-Vortex.app"},
      {2147483647, "20380119-031407-c1-Vortex.app"},  // the last second of a 32-bit time_t
      {2147483648, "20380119-031408-c1-Vortex.app"},
      {4102444799, "20991231-235959-c1-Vortex.app"},
      {4294967296, "21060207-062816-c1-Vortex.app"},  // past 32 bits without a sign too
  };
  for (const Case& c : cases) EXPECT_EQ(hostcore::inbox_name(c.when, 1, "Vortex"), c.name) << c.when;
}

TEST(InboxName, TakesTheTimeNow) {
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = hostcore::unix_time();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace
