// The board's log: one line per event on standard error, "talven-serve: ...", whole lines even
// when many threads write at once.
//
// Whatever a caller does, they cannot grow the log faster than a few lines a second: every line
// about a call (its connection, what its client told, how it ended, a refusal) is paid for from
// a budget of the address it comes from, which holds kBurst lines and fills up by kPerSecond;
// a line the budget cannot pay for is not written but counted, and the next one written for
// that address says how many were not. Only the line that an application reached the inbox
// is always written: a caller makes one at most per show.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace serve {

void log_line(const std::string& line);

// "127.0.0.1" of "127.0.0.1:4711", "::1" of "[::1]:4711": who a budget is for.
std::string host_of(const std::string& address);

class LogBudgets {
 public:
  static constexpr double kBurst = 40;
  static constexpr double kPerSecond = 4;
  // The addresses with a budget of their own; past that many, one budget is shared by the
  // addresses that have none (kept only while they are not full: a full one is a new one).
  static constexpr std::size_t kMostAddresses = 4096;

  // Writes `line` when the budget of `address` (host and port) can pay for it at `now_ns`.
  void log(const std::string& address, const std::string& line, std::uint64_t now_ns);

 private:
  struct Budget {
    double lines = kBurst;
    std::uint64_t filled_ns = 0;  // when `lines` was last topped up
    std::uint64_t withheld = 0;   // lines not written since the last that was
  };
  // Whether `budget` can pay for one line at `now_ns`; tops it up first.
  static bool pay(Budget& budget, std::uint64_t now_ns);
  Budget& budget_of(const std::string& host, std::uint64_t now_ns);

  std::mutex mutex_;
  std::unordered_map<std::string, Budget> budgets_;
  Budget shared_;
};

}  // namespace serve
