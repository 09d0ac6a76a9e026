// What a process running beside a test takes of the machine's memory, as the kernel counts it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace termtest {

// A figure of /proc/PID/status in KiB ("VmRSS": resident now, "VmHWM": the most resident so
// far); 0 when the process or the figure is not there.
inline std::size_t memory_kib(pid_t pid, const std::string& figure) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, figure.size() + 1, figure + ":") == 0) return std::stoul(line.substr(figure.size() + 1));
  }
  return 0;
}

}  // namespace termtest
