// The board's web door: the page (the site `make web` builds) over HTTP, and the applications
// it sends back by POST /applications, stored in the inbox beside the telnet callers' ones.
//
// It runs on a thread of its own, libmicrohttpd's, which answers one request at a time: a file
// of the site, or a posted application. The body of a post is the exact TALVEN.APP bytes; it is
// read back as an application (tools/application.h) and refused when it is not one (400, with
// the reason), when it is larger than an application can be (413), or when its address has
// stored kStoredPerAddress applications within kWindowSeconds (429: a refused post costs none).
// A stored one goes through a private folder into the inbox like a caller's, under the same
// naming (201). Every answer carries the headers of a careful site, no cookie is ever set, and
// each connection is bounded in time, memory and number.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hosts/common/inbox.h"
#include "hosts/serve/log.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace serve {

struct HttpSettings {
  std::string host;
  int port = 0;
  std::string site;                          // the folder the page is served from
  std::vector<std::string> trusted_proxies;  // peers whose X-Forwarded-For names the applicant
};

class HttpDoor {
 public:
  static constexpr unsigned kTimeoutSeconds = 15;      // a connection that sends nothing so long goes
  static constexpr unsigned kMostRequestSeconds = 30;  // a post that takes longer is refused (408)
  static constexpr unsigned kMostConnections = 64;
  static constexpr unsigned kConnectionsPerAddress = 8;
  static constexpr std::size_t kStoredPerAddress = 5;
  static constexpr std::int64_t kWindowSeconds = 3600;
  static constexpr std::size_t kMostAddresses = 4096;  // addresses whose stores are counted

  // `number` gives each stored application its writer number (shared with the callers');
  // `stored` is called, on the door's thread, with each stored application's path in the inbox.
  HttpDoor(hostcore::Inbox& inbox, std::string inbox_path, std::function<std::uint64_t()> number,
           std::function<void(const std::string& path)> stored, LogBudgets& budgets);
  ~HttpDoor();
  HttpDoor(const HttpDoor&) = delete;
  HttpDoor& operator=(const HttpDoor&) = delete;

  // Opens the site and listens; logs where. False, with `error`, when it cannot.
  bool start(const HttpSettings& settings, std::string* error);
  // Readable when an application could not be moved into the inbox (it waits in its private
  // folder); take_left_behind() empties it.
  int left_behind_fd() const { return left_fd_; }
  void take_left_behind();
  // Takes no more requests; the thread ends.
  void stop();

  struct Request;
  // libmicrohttpd's calls, on its thread.
  int answer(MHD_Connection* connection, Request& request, const char* method, const char* upload,
             std::size_t* upload_size);

 private:
  int serve_file(MHD_Connection* connection, const Request& request, const char* method);
  int take_application(MHD_Connection* connection, Request& request);
  std::string applicant(MHD_Connection* connection) const;
  // Whether `address` may store another application now.
  bool may_store(const std::string& address, std::int64_t now);
  void count_store(const std::string& address, std::int64_t now);
  // Stores `bytes`: the name in the inbox, or empty with `error`.
  std::string store(const std::string& bytes, std::string* error);

  hostcore::Inbox& inbox_;
  std::string inbox_path_;
  std::function<std::uint64_t()> number_;
  std::function<void(const std::string&)> stored_;
  LogBudgets& budgets_;
  std::vector<std::string> trusted_;
  int site_fd_ = -1;
  int left_fd_ = -1;
  MHD_Daemon* daemon_ = nullptr;
  std::unordered_map<std::string, std::deque<std::int64_t>> stores_;  // by address: when
};

}  // namespace serve
