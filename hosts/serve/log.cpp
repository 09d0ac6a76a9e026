/*
 * Writes the log's lines and rations those about calls by address. log() finds the address's
 * budget, pays one line from it or counts the line as withheld, and writes only after mutex_ is
 * let go, so a slow standard error does not hold up the budgets.
 */
#include "hosts/serve/log.h"

#include <unistd.h>

#include <algorithm>

namespace serve {
namespace {
std::mutex g_log_mutex;
}  // namespace

void log_line(const std::string& line) {
  const std::string text = "talven-serve: " + line + "\n";
  const std::lock_guard<std::mutex> lock(g_log_mutex);
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::string host_of(const std::string& address) {
  std::string host = address.substr(0, address.rfind(':'));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool LogBudgets::pay(Budget& budget, std::uint64_t now_ns) {
  // now_ns was read before the lock was taken, so another thread may have filled the budget at a
  // later time; the unsigned difference would then wrap.
  if (now_ns > budget.filled_ns) {
    // An empty budget has 2 lines again after half a second, and all 40 after 10 s.
    budget.lines = std::min(kBurst, budget.lines + static_cast<double>(now_ns - budget.filled_ns) * 1e-9 * kPerSecond);
    budget.filled_ns = now_ns;
  }
  if (budget.lines < 1) {
    ++budget.withheld;
    return false;
  }
  budget.lines -= 1;
  return true;
}

LogBudgets::Budget& LogBudgets::budget_of(const std::string& host, std::uint64_t now_ns) {
  if (const auto it = budgets_.find(host); it != budgets_.end()) return it->second;
  if (budgets_.size() >= kMostAddresses) {
    // Budgets that have filled up again say nothing that a new one would not.
    std::erase_if(budgets_, [&](const auto& entry) {
      const Budget& b = entry.second;
      // A budget with withheld lines is kept, however full, or their count would be lost.
      return b.withheld == 0 && b.lines + static_cast<double>(now_ns - std::min(now_ns, b.filled_ns)) * 1e-9 * kPerSecond >= kBurst;
    });
    if (budgets_.size() >= kMostAddresses) return shared_;
  }
  Budget& fresh = budgets_[host];
  fresh.filled_ns = now_ns;
  return fresh;
}

void LogBudgets::log(const std::string& address, const std::string& line, std::uint64_t now_ns) {
  std::uint64_t withheld = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Budget& budget = budget_of(host_of(address), now_ns);
    if (!pay(budget, now_ns)) return;
    withheld = budget.withheld;
    budget.withheld = 0;
  }
  if (withheld == 0) {
    log_line(line);
  } else {
    log_line(line + " (" + std::to_string(withheld) + " lines before it about calls from " + host_of(address) +
             " not logged)");
  }
}

}  // namespace serve
