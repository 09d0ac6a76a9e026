/*
 * Serves the files of the site over HTTP and takes applications posted to /applications into the
 * inbox. start() opens the site and starts libmicrohttpd's single thread, on which the requests
 * are then handled, so the store times kept by address need no lock. For each request on_target
 * makes a Request, on_request passes it to answer() as often as the library calls, and
 * on_completed deletes it. A post runs through applicant(), may_store(), the check of its bytes
 * and store(), and is counted only once stored. stop() has to end the thread before the
 * descriptors it uses are closed.
 */
#include "hosts/serve/http_door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "hosts/serve/listener.h"
#include "hosts/serve/site_path.h"
#include "tools/application.h"

namespace serve {
namespace {

constexpr char kApplications[] = "/applications";
constexpr char kPartName[] = ".TALVEN.APP.part";
constexpr char kFileName[] = "TALVEN.APP";
// The most of a body too large that is read (and dropped) to answer it.
constexpr std::size_t kMostDiscarded = 1024 * 1024;

constexpr char kBoardMark[] = "talven-board;desc=\"takes applications at /applications\"";

// The page is its own scripts, its WebAssembly, an inline style and a data: icon; it talks to
// nothing but this board.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'; img-src 'self' data:; "
    "style-src 'self' 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Steady time, so a change of the wall clock neither stretches nor shortens the store window or a
// request's time. Only differences between two readings mean anything.
std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}
std::uint64_t now_ns() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

// `text` as a numeric address, written as inet_ntop writes it; nothing when it is not one.
std::optional<std::string> numeric_address(std::string text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  char out[INET6_ADDRSTRLEN];
  in6_addr six{};
  in_addr four{};
  // Reading and writing the address again gives one spelling for each: IPv6 letters become small
  // and runs of zeros are shortened. The door compares addresses and keys its store times as plain
  // strings, so two spellings of one address would count as two applicants.
  if (::inet_pton(AF_INET, text.c_str(), &four) == 1 && ::inet_ntop(AF_INET, &four, out, sizeof out)) return out;
  if (::inet_pton(AF_INET6, text.c_str(), &six) == 1 && ::inet_ntop(AF_INET6, &six, out, sizeof out)) return out;
  return std::nullopt;
}

// Opens `file` inside the site and nowhere else (no "..", no link out of it, no magic links).
int open_beneath(int site, const std::string& file) {
#ifdef SYS_openat2
  open_how how{};
  // O_NONBLOCK keeps the open from hanging on a named pipe in the site, which serve_file then
  // turns away as no regular file.
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, site, file.c_str(), &how, sizeof how);
  // Only ENOSYS, a kernel without the call, goes on to the plain openat; any other failure is the
  // answer, or a path refused by RESOLVE_BENEATH would get a second try under weaker rules.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
  // Older kernels: the path is checked already; the last part may not be a link.
  return ::openat(site, file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
}

// A write may take only part of the bytes, so it goes on from where the last one ended. An
// interrupted write is tried again; a write of nothing counts as failure, since the loop could
// otherwise spin. Empty `bytes` succeed without a write.
bool write_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// What has to last between the library's several calls for one request. It is made in on_target,
// handed around as the `state` pointer, and deleted in on_completed.
struct HttpDoor::Request {
  std::string target;  // as the peer sent it
  bool started = false;
  bool answered = false;
  // Once set it stays set: the rest of the body is dropped, and the answer waits until the body
  // has ended.
  bool too_large = false;
  // Counts the bytes that came, the dropped ones too, so it can be larger than body.size().
  std::size_t received = 0;
  std::int64_t since = 0;
  std::string body;
};

namespace {

// MHD_NO makes libmicrohttpd close the connection, so a 0 from any of the door's functions ends it
// without an answer.
MHD_Result to_result(int ok) { return ok ? MHD_YES : MHD_NO; }

// Sends `response` with the site's headers; it is let go.
int send_response(MHD_Connection* connection, unsigned status, MHD_Response* response) {
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Security-Policy", kPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Cross-Origin-Opener-Policy", "same-origin");
  MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
  // Queuing takes a reference of its own, so the one held here is dropped whether or not the
  // queuing worked; callers must not touch `response` afterwards.
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// A short text answer: the applicant's page shows it as it is.
int send_text(MHD_Connection* connection, unsigned status, const std::string& text, const char* allow = nullptr) {
  // `body` ends with this function while the response may be sent later, hence the copying mode
  // below.
  const std::string body = text + "\n";
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  if (allow != nullptr) MHD_add_response_header(response, "Allow", allow);
  return send_response(connection, status, response);
}

// The library's decoded url is left unused; answer() goes by the raw target kept in the Request. A
// null state means on_target got no memory, and the connection is closed.
MHD_Result on_request(void* door, MHD_Connection* connection, const char* /*url*/, const char* method,
                      const char* /*version*/, const char* upload, std::size_t* upload_size, void** state) {
  auto* request = static_cast<HttpDoor::Request*>(*state);
  if (request == nullptr) return MHD_NO;
  return to_result(static_cast<HttpDoor*>(door)->answer(connection, *request, method, upload, upload_size));
}

// Called with the target as it came, before libmicrohttpd decodes it: the door decodes it once
// itself. What it returns is the request's state.
void* on_target(void* /*door*/, const char* target, MHD_Connection* /*connection*/) {
  auto* request = new (std::nothrow) HttpDoor::Request;
  if (request != nullptr) {
    // Keeps one character past the limit, so a target that was cut can still be told from one of
    // exactly the longest length.
    request->target = std::string(target).substr(0, kLongestTarget + 1);
    request->since = now_seconds();
  }
  return request;
}

// Runs when a request ends in any way, cut off ones included, which makes it the one place where
// the Request is freed. Deleting a null state does nothing.
void on_completed(void* /*door*/, MHD_Connection* /*connection*/, void** state, MHD_RequestTerminationCode) {
  delete static_cast<HttpDoor::Request*>(*state);
  *state = nullptr;
}

}  // namespace

// The inbox and the budgets are held by reference and must outlive the door. They, `number` and
// `stored` are used on libmicrohttpd's thread once start() has succeeded, so whatever they share
// with other threads must allow for that.
HttpDoor::HttpDoor(hostcore::Inbox& inbox, std::string inbox_path, std::function<std::uint64_t()> number,
                   std::function<void(const std::string&)> stored, LogBudgets& budgets)
    : inbox_(inbox),
      inbox_path_(std::move(inbox_path)),
      number_(std::move(number)),
      stored_(std::move(stored)),
      budgets_(budgets) {}

HttpDoor::~HttpDoor() {
  // The thread may be using both descriptors until it has ended, so it is stopped before they are
  // closed.
  stop();
  if (site_fd_ >= 0) ::close(site_fd_);
  if (left_fd_ >= 0) ::close(left_fd_);
}

// A false return may leave the site or the event descriptor open; the destructor closes them. The
// trusted list is filled before the thread starts and only read after that.
bool HttpDoor::start(const HttpSettings& settings, std::string* error) {
  trusted_.clear();
  for (const std::string& proxy : settings.trusted_proxies) {
    if (const std::optional<std::string> address = numeric_address(proxy)) trusted_.push_back(*address);
  }
  site_fd_ = ::open(settings.site.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (site_fd_ < 0) {
    *error = "cannot open the site " + settings.site + ": " + std::strerror(errno);
    return false;
  }
  // Non-blocking, so that take_left_behind() returns at once when there is nothing to take.
  left_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (left_fd_ < 0) {
    *error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
    return false;
  }

  sockaddr_storage address{};
  // One internal thread with epoll and no thread pool: requests are answered one after another,
  // and a slow `stored` call holds up the others.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  // Both names view the same zeroed storage. A failed inet_pton for IPv4 writes nothing, so the
  // IPv6 attempt still starts from zeros.
  auto& four = reinterpret_cast<sockaddr_in&>(address);
  auto& six = reinterpret_cast<sockaddr_in6&>(address);
  if (::inet_pton(AF_INET, settings.host.c_str(), &four.sin_addr) == 1) {
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<std::uint16_t>(settings.port));
  } else if (::inet_pton(AF_INET6, settings.host.c_str(), &six.sin6_addr) == 1) {
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(static_cast<std::uint16_t>(settings.port));
    flags |= MHD_USE_IPv6;
  } else {
    *error = "cannot serve the page on " + settings.host + ": not a numeric IPv4 or IPv6 address";
    return false;
  }

  // libmicrohttpd's thread takes no signal: they are the main loop's.
  sigset_t all, old;
  // A new thread inherits the mask of the one that makes it, so signals are blocked just around
  // the start and the caller's own mask is put back after it.
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // The port argument of 0 goes unused, because MHD_OPTION_SOCK_ADDR gives address and port
  // together. The options are variable arguments, so each value must have the exact type the
  // library reads, as the cast of the memory limit to size_t shows.
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &on_request, this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_CONNECTION_TIMEOUT, kTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, kMostConnections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<std::size_t>(32 * 1024), MHD_OPTION_URI_LOG_CALLBACK, &on_target, this,
      MHD_OPTION_STRICT_FOR_CLIENT, 1,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, this, MHD_OPTION_END);
  const int failed = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (daemon_ == nullptr) {
    *error = "cannot serve the page on " + settings.host + ":" + std::to_string(settings.port) + ": " +
             std::strerror(failed == 0 ? EADDRINUSE : failed);
    return false;
  }
  // With port 0 in the settings the kernel picks one; the log line then shows the port really
  // bound.
  const MHD_DaemonInfo* bound = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  const int port = bound != nullptr ? bound->port : settings.port;
  const std::string shown = (flags & MHD_USE_IPv6) ? "[" + settings.host + "]" : settings.host;
  log_line("serving the page from " + settings.site + " on http://" + shown + ":" + std::to_string(port) + "/");
  return true;
}

// MHD_stop_daemon returns after the thread has ended. The pointer is cleared, so a second call,
// such as the destructor's, does nothing.
void HttpDoor::stop() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

// One read takes the event descriptor's whole count and sets it to zero, so three applications
// left behind are cleared by a single call.
void HttpDoor::take_left_behind() {
  std::uint64_t count = 0;
  (void)!::read(left_fd_, &count, sizeof count);
}

// The library calls this several times for a post: once with the headers, once for each piece of
// the body, and once more with *upload_size at 0. A body of 300 bytes coming as 200 and 100 makes
// four calls. Setting *upload_size to 0 says the piece was used up; returning MHD_YES with no
// answer queued asks for more.
int HttpDoor::answer(MHD_Connection* connection, Request& request, const char* method, const char* upload,
                     std::size_t* upload_size) {
  const std::string_view target = request.target;
  // "/applications" and "/applications?x=1" are posts' targets; "/applicationsx" is looked up as a
  // file.
  const bool posts = target == kApplications || target.starts_with(std::string(kApplications) + "?");
  if (!request.started) {
    request.started = true;
    if (!posts) return serve_file(connection, request, method);
    if (std::strcmp(method, MHD_HTTP_METHOD_POST) != 0) {
      return send_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Applications are sent by POST.", "POST");
    }
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // A declared length that is too large is refused before any of the body is read. A missing
    // length, as in a chunked post, or one that reads as 0 goes on, and the bytes are counted as
    // they come.
    if (length != nullptr && std::strtoull(length, nullptr, 10) > inbox::largest_application()) {
      request.answered = true;
      return send_text(connection, MHD_HTTP_CONTENT_TOO_LARGE,
                       "This is larger than an application can be: it was not stored.");
    }
    return MHD_YES;
  }
  if (*upload_size != 0) {
    // A body is answered once it has all come (libmicrohttpd sends nothing while it reads one):
    // what is past the limit is not kept, and a body that goes on too long, or comes too
    // slowly, loses its connection.
    const std::size_t n = *upload_size;
    *upload_size = 0;
    request.received += n;
    // The time is looked at only when a piece comes; a peer that sends nothing at all is ended by
    // the connection timeout instead. Both limits hold for dropped bytes too, so an oversized body
    // cannot go on for ever.
    if (now_seconds() - request.since > static_cast<std::int64_t>(kMostRequestSeconds) ||
        request.received > kMostDiscarded) {
      const std::string address = applicant(connection);
      budgets_.log(address + ":0", "web " + address + " cut off: a body too long or too slow", now_ns());
      return MHD_NO;
    }
    // Tested before appending, so the kept body never passes the largest application; one of
    // exactly that size is still taken.
    if (request.too_large || request.body.size() + n > inbox::largest_application()) {
      request.too_large = true;
      request.body.clear();
      return MHD_YES;
    }
    request.body.append(upload, n);
    return MHD_YES;
  }
  if (request.answered) return MHD_YES;
  request.answered = true;
  if (request.too_large) {
    return send_text(connection, MHD_HTTP_CONTENT_TOO_LARGE,
                     "This is larger than an application can be: it was not stored.");
  }
  return take_application(connection, request);
}

int HttpDoor::serve_file(MHD_Connection* connection, const Request& request, const char* method) {
  // HEAD takes the same way as GET: the library sends the headers of the response and leaves out
  // its body.
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return send_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only the page is here.", "GET, HEAD");
  }
  const SitePath path = site_path(request.target);
  if (path.status == 400) return send_text(connection, MHD_HTTP_BAD_REQUEST, "That is not a path.");
  // A status other than 200 or 400 opens nothing and ends as 404, the same answer as for a file
  // that is not there.
  const int fd = path.status == 200 ? open_beneath(site_fd_, path.file) : -1;
  struct stat st {};
  // The check is made on the opened descriptor, so it is about the very file that will be sent,
  // even if the name is changed meanwhile. Folders and pipes get 404.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return send_text(connection, MHD_HTTP_NOT_FOUND, "Nothing is here.");
  }
  // From here the response owns `fd` and closes it when it is destroyed; only when none was made
  // is it still ours to close.
  MHD_Response* response = MHD_create_response_from_fd(static_cast<std::uint64_t>(st.st_size), fd);
  if (response == nullptr) {
    ::close(fd);
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", media_type(path.file));
  MHD_add_response_header(response, "Cache-Control", "no-cache");
  // How the page tells it came from a board, which takes the application it makes, without a
  // request of its own (kBoardMark in the page's navigation timing).
  MHD_add_response_header(response, "Server-Timing", kBoardMark);
  return send_response(connection, MHD_HTTP_OK, response);
}

// Gives the address that limits and log lines go by: the peer's own, unless the peer is a trusted
// proxy. From such a proxy "a, b" in X-Forwarded-For gives b, and a missing header or a last entry
// that is no numeric address falls back to the proxy's address. From other peers the header is
// ignored, since they could write anything in it.
std::string HttpDoor::applicant(MHD_Connection* connection) const {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  sockaddr_storage peer{};
  if (info != nullptr && info->client_addr != nullptr) {
    std::memcpy(&peer, info->client_addr,
                info->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  }
  std::string address = host_of(address_of(peer));
  bool trusted = false;
  for (const std::string& proxy : trusted_) trusted = trusted || proxy == address;
  if (!trusted) return address;
  // The proxy appends the address it was called from: the last entry is the one it vouches for.
  const char* forwarded = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Forwarded-For");
  if (forwarded == nullptr) return address;
  const std::string_view list = forwarded;
  const std::size_t comma = list.rfind(',');
  const std::optional<std::string> last =
      numeric_address(std::string(comma == std::string_view::npos ? list : list.substr(comma + 1)));
  return last ? *last : address;
}

bool HttpDoor::may_store(const std::string& address, std::int64_t now) {
  // Looked up without making an entry: only count_store adds one, so refused posts from new
  // addresses do not fill the map.
  auto found = stores_.find(address);
  if (found == stores_.end()) {
    if (stores_.size() < kMostAddresses) return true;
    // Full: the addresses whose stores are all past the window are forgotten.
    std::erase_if(stores_, [&](const auto& entry) { return entry.second.back() <= now - kWindowSeconds; });
    return stores_.size() < kMostAddresses;
  }
  std::deque<std::int64_t>& times = found->second;
  while (!times.empty() && times.front() <= now - kWindowSeconds) times.pop_front();
  // A sliding window. With stores at seconds 0, 10, 20, 30 and 40, a post at 3599 is refused; at
  // 3600 the one at 0 has dropped out, four remain, and it may be stored.
  return times.size() < kStoredPerAddress;
}

// Times are added in rising order, since one thread takes them from a steady clock; may_store
// relies on the oldest being in front.
void HttpDoor::count_store(const std::string& address, std::int64_t now) { stores_[address].push_back(now); }

// Has three outcomes: an empty name with `error` set means nothing was stored; a name with `error`
// set means the application waits in its private folder; a name with `error` untouched means it is
// in the inbox.
std::string HttpDoor::store(const std::string& bytes, std::string* error) {
  std::optional<hostcore::Inbox::Private> folder = inbox_.make_private(number_());
  if (!folder) {
    *error = std::string("no room in the inbox: ") + std::strerror(errno);
    return {};
  }
  // Copied now, because `folder` is moved into collect() before the name is needed.
  const std::string private_name = folder->name();
  // Written whole, then given its name: TALVEN.APP only ever appears complete.
  const int fd = ::openat(folder->fd(), kPartName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The fsync comes before the rename, so the final name is not given to bytes that have not
  // reached the disk. errno is kept right after, as the close could change it.
  const bool written = fd >= 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  const int failed = errno;
  if (fd >= 0) ::close(fd);
  if (!written || ::renameat(folder->fd(), kPartName, folder->fd(), kFileName) != 0) {
    *error = std::string("cannot write it: ") + std::strerror(written ? errno : failed);
    inbox_.collect(std::move(*folder), hostcore::unix_time());
    return {};
  }
  const hostcore::Inbox::Collected got = inbox_.collect(std::move(*folder), hostcore::unix_time());
  if (got.name.empty()) {
    // It stays in its private folder, and is collected from there.
    *error = "kept in " + private_name + " for now: " + got.error;
    // Adds one to the event descriptor, which makes left_behind_fd() readable for whoever watches
    // it.
    const std::uint64_t one = 1;
    (void)!::write(left_fd_, &one, sizeof one);
    return private_name;
  }
  return got.name;
}

int HttpDoor::take_application(MHD_Connection* connection, Request& request) {
  const std::string address = applicant(connection);
  const std::string who = "web " + address + " ";
  // `why` goes to the log and `told` to the applicant. The log key is the one answer() uses for
  // bodies cut off, so both kinds of line draw on the same budget.
  auto refuse = [&](unsigned status, const std::string& why, const std::string& told) {
    budgets_.log(address + ":0", who + "refused (" + std::to_string(status) + "): " + why, now_ns());
    return send_text(connection, status, told);
  };
  const std::int64_t now = now_seconds();
  // Comes before the body is parsed, so an address over its limit costs no more than this lookup.
  if (!may_store(address, now)) {
    return refuse(MHD_HTTP_TOO_MANY_REQUESTS, "too many applications from this address",
                  "Too many applications have come from your address: try again later.");
  }
  inbox::Application application;
  std::string why;
  // Parsing serves only as a check: `application` is not used again, and the bytes are stored
  // exactly as they came.
  if (!inbox::read_application(request.body, application, &why)) {
    return refuse(MHD_HTTP_BAD_REQUEST, why, "This is not a TALVEN application: " + why);
  }
  std::string error;
  const std::string name = store(request.body, &error);
  request.body.clear();
  if (name.empty()) {
    log_line(who + "application not stored: " + error);
    return send_text(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                     "The board cannot take applications right now: try again later.");
  }
  // An application still in its private folder counts against the address like one in the inbox,
  // and is answered with 201 too, but `stored_` is not called for it here.
  count_store(address, now);
  if (!error.empty()) {
    log_line(who + "application " + error);
  } else {
    log_line(who + "file written " + name);
    // Where the group is told of a new application.
    if (stored_) stored_(inbox_path_ + "/" + name);
  }
  return send_text(connection, MHD_HTTP_CREATED, "Your application has reached TALVEN.");
}

}  // namespace serve
