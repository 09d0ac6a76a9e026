/*
 * Compares the threads and descriptors that the asked number of callers and workers needs with
 * what the process may have. check_capacity looks at the user's process limit, then the control
 * groups through tasks_left, then the descriptor limit, and stops at the first that falls short
 * with its reason in `error`. Only the last step changes anything: it raises the soft descriptor
 * limit of the running process, so the check belongs before descriptors are opened in number.
 */
#include "hosts/serve/capacity.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace serve {
namespace {

// A missing or empty file, the word "max" and text that is no number or too large for a long long
// all give nothing, which tasks_left takes as no limit at that level.
std::optional<long long> number_in_file(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word == "max") return std::nullopt;
  try {
    return std::stoll(word);
  } catch (...) {
    return std::nullopt;
  }
}

// How many more tasks the control groups the process is in let it have (the least of
// pids.max less pids.current, over each group and the groups above it); nothing when none of
// them sets a limit.
std::optional<long long> tasks_left(std::string* where) {
  std::ifstream in("/proc/self/cgroup");
  std::optional<long long> least;
  for (std::string line; std::getline(in, line);) {
    // "0::/system.slice/talven-serve.service" (the unified hierarchy) or "4:pids:/user.slice".
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::vector<std::string> roots;
    // An empty controller field marks the unified hierarchy, whose mount point differs when
    // version 1 hierarchies are mounted beside it, so both places are tried. Lines for other
    // controllers leave `roots` empty and are passed over.
    if (controllers.empty()) roots = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
    if (controllers == "pids") roots = {"/sys/fs/cgroup/pids"};
    for (const std::string& root : roots) {
      // Climbs from the process's own group to the top: "/a/b", then "/a", then "". A limit on an
      // outer group binds everything below it, so the own group alone would not tell.
      for (std::string group = path;; group = group.substr(0, group.rfind('/'))) {
        const std::string dir = root + group;
        const auto max = number_in_file(dir + "/pids.max");
        const auto current = number_in_file(dir + "/pids.current");
        // With a maximum of 100 and 90 tasks there, 10 are left; an outer group with 4 left then
        // replaces it, in `where` too.
        if (max && current && (!least || *max - *current < *least)) {
          least = *max - *current;
          *where = dir + "/pids.max, " + std::to_string(*max) + " tasks of which " + std::to_string(*current) +
                   " are there already";
        }
        if (group.empty() || group == "/") break;
      }
    }
  }
  return least;
}

}  // namespace

bool check_capacity(int max_callers, int workers, std::string* error, std::string* note) {
  workers = std::min(workers, max_callers);
  const std::string asked = "--max-callers " + std::to_string(max_callers) + " on " + std::to_string(workers) +
                            (workers == 1 ? " worker" : " workers");
  rlimit limit{};
  // Each worker and its helper (hosts/serve/workers.h), and the main thread.
  const rlim_t threads = 2 * static_cast<rlim_t>(workers) + 1;
  if (::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < threads) {
    *error = asked + " needs " + std::to_string(threads) + " threads, but the user may have " +
             std::to_string(limit.rlim_cur) + " processes and threads in all (RLIMIT_NPROC, ulimit -u)";
    return false;
  }
  std::string where;
  // The main thread is already in pids.current, so only the workers' pairs are counted here: 4
  // workers need 8 more, against 9 in all above.
  if (const auto left = tasks_left(&where); left && *left < 2 * workers) {
    *error = asked + " needs " + std::to_string(2 * workers) + " more threads, but the control group lets the board have " +
             std::to_string(*left < 0 ? 0 : *left) + " more (" + where + "; systemd's TasksMax=)";
    return false;
  }
  // For example, 200 callers on 4 workers need 200 * 6 + 4 * 3 + 32 = 1244 descriptors.
  const rlim_t descriptors = static_cast<rlim_t>(max_callers) * kDescriptorsPerCaller +
                             static_cast<rlim_t>(workers) * kDescriptorsPerWorker + kBoardDescriptors;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    *error = std::string("cannot learn the descriptor limit: ") + std::strerror(errno);
    return false;
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < descriptors) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < descriptors) {
      *error = asked + " needs " + std::to_string(descriptors) + " descriptors, but the process may open " +
               std::to_string(limit.rlim_max) + " (RLIMIT_NOFILE, ulimit -n; systemd's LimitNOFILE=)";
      return false;
    }
    const rlim_t was = limit.rlim_cur;
    // Raises the soft limit just as far as needed, from 1024 to 1244 in that example; rlim_max
    // goes back as it was read.
    limit.rlim_cur = descriptors;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      *error = asked + " needs " + std::to_string(descriptors) + " descriptors, and the limit of " +
               std::to_string(was) + " cannot be raised: " + std::strerror(errno);
      return false;
    }
    *note = "raised the descriptor limit from " + std::to_string(was) + " to " + std::to_string(descriptors) +
            " for " + asked;
  }
  return true;
}

}  // namespace serve
