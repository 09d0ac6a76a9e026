#include "hosts/serve/log.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

namespace serve {
namespace {

// Writes all of `text` to standard error, waiting for room as long as it takes; gives up on an
// error.
void write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{STDERR_FILENO, POLLOUT, 0};
      (void)::poll(&p, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

struct Log {
  std::mutex mutex;
  std::condition_variable wanted;
  bool writer = false;    // a LogWriter lives
  bool stopping = false;  // it is ending
  std::vector<std::string> queued;
  std::uint64_t dropped = 0;  // lines not queued since the last written
  std::thread thread;
};
Log g_log;

std::string text_of(const std::string& line) { return "talven-serve: " + line + "\n"; }
std::string dropped_text(std::uint64_t dropped) {
  return text_of(std::to_string(dropped) + " log lines were dropped: the log was not read fast enough");
}

void write_queued() {
  for (;;) {
    std::vector<std::string> lines;
    std::uint64_t dropped = 0;
    {
      std::unique_lock<std::mutex> lock(g_log.mutex);
      g_log.wanted.wait(lock, [] { return g_log.stopping || !g_log.queued.empty(); });
      if (g_log.queued.empty()) return;
      lines.swap(g_log.queued);
      dropped = g_log.dropped;
      g_log.dropped = 0;
    }
    std::string text;
    if (dropped > 0) text = dropped_text(dropped);
    for (const std::string& line : lines) text += line;
    write_all(text);
  }
}

}  // namespace

void log_line(const std::string& line) {
  std::string text = text_of(line);
  const std::lock_guard<std::mutex> lock(g_log.mutex);
  if (!g_log.writer) {
    write_all(text);
    return;
  }
  if (g_log.queued.size() >= LogWriter::kMostQueued) {
    ++g_log.dropped;
    return;
  }
  g_log.queued.push_back(std::move(text));
  g_log.wanted.notify_one();
}

LogWriter::LogWriter() {
  const std::lock_guard<std::mutex> lock(g_log.mutex);
  try {
    g_log.thread = std::thread(write_queued);
  } catch (const std::system_error&) {
    return;  // no thread to be had: the lines are written as they come
  }
  g_log.writer = true;
  g_log.stopping = false;
}

LogWriter::~LogWriter() {
  {
    const std::lock_guard<std::mutex> lock(g_log.mutex);
    if (!g_log.writer) return;
    g_log.stopping = true;
  }
  g_log.wanted.notify_one();
  g_log.thread.join();
  const std::lock_guard<std::mutex> lock(g_log.mutex);
  g_log.writer = false;
  if (g_log.dropped > 0) write_all(dropped_text(g_log.dropped));
  g_log.dropped = 0;
}

std::string host_of(const std::string& address) {
  std::string host = address.substr(0, address.rfind(':'));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool LogBudgets::pay(Budget& budget, std::uint64_t now_ns) {
  if (now_ns > budget.filled_ns) {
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
