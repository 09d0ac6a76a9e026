/*
 * Keeps one caller's application in a private folder of the inbox while the show runs, then has
 * the inbox collect it and logs one line on how it went. open() must succeed before directory()
 * gives a descriptor or finish() does anything.
 */
#include "hosts/terminal/door.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace term {
namespace {

// Longer than any address or host name a board would give.
constexpr std::size_t kMostAddress = 96;

// The line goes in as an argument, not as the format, because an address may hold a '%'.
void to_syslog(const std::string& line) { ::syslog(LOG_INFO, "%s", line.c_str()); }

}  // namespace

std::string caller_address(const char* ssh_connection, const char* remote_host) {
  std::string_view given;
  if (ssh_connection != nullptr && ssh_connection[0] != '\0') {
    given = ssh_connection;
    given = given.substr(0, given.find(' '));
  } else if (remote_host != nullptr) {
    given = remote_host;
  }
  std::string out;
  // The text comes from the environment, so a space or line end in it becomes '?' and cannot break
  // up the log line.
  for (const char c : given.substr(0, kMostAddress)) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == ':' || c == '-' || c == '_' || c == '[' || c == ']' || c == '%';
    out.push_back(fits ? c : '?');
  }
  return out;
}

// The callback reads log_ only when called, so it also finds the syslog default set in the body.
Door::Door(DoorLog log) : log_(std::move(log)), inbox_([this](const std::string& line) { this->log(line); }) {
  if (!log_) {
    ::openlog("talven", LOG_PID, LOG_USER);
    log_ = to_syslog;
  }
  address_ = caller_address(std::getenv("SSH_CONNECTION"), std::getenv("REMOTE_HOST"));
}

bool Door::open(const std::string& inbox, std::string* error) {
  if (!inbox_.open(inbox, error)) {
    log("door caller " + (address_.empty() ? "?" : address_) + " not taken: " + *error);
    return false;
  }
  folder_ = inbox_.make_private(static_cast<std::uint64_t>(::getpid()));
  if (!folder_) {
    *error = "the inbox " + inbox + " cannot take an application now: " + std::strerror(errno);
    log("door caller " + (address_.empty() ? "?" : address_) + " not taken: " + *error);
    return false;
  }
  return true;
}

void Door::finish(int status) {
  if (!folder_) return;
  // The name is copied first, since collect() takes the folder over.
  const std::string private_name = folder_->name();
  const hostcore::Inbox::Collected got = inbox_.collect(std::move(*folder_), hostcore::unix_time());
  // Emptying the folder makes a second finish() do nothing and directory() return -1.
  folder_.reset();
  std::string line = "door caller " + (address_.empty() ? "?" : address_) + " ended with status " +
                     std::to_string(status) + ": ";
  if (!got.name.empty()) {
    line += "file written " + got.name;
  } else if (!got.error.empty()) {
    // It stays, complete, in the private folder; the board's next collection moves it.
    line += "application kept in " + private_name + " for now: " + got.error;
  } else {
    line += "nothing written";
  }
  log(line);
}

}  // namespace term
