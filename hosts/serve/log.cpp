#include "hosts/serve/log.h"

#include <unistd.h>

#include <mutex>

namespace serve {
namespace {
std::mutex g_log_mutex;
}  // namespace

void log_line(const std::string& line) {
  const std::string text = "talven-serve: " + line + "\n";
  const std::lock_guard<std::mutex> lock(g_log_mutex);
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace serve
