// The board's web door over real sockets on the loopback: the page and what is beside it, the
// posts of applications, and what a hostile peer sends, while the board serves its telnet
// callers.
#include <algorithm>

#include "tests/serve/board.h"
#include "tools/application.h"

namespace {

using namespace servetest;

// A site of a few files, beside a file that is not the site's.
class Site {
 public:
  // mkdtemp puts the folder's real name over the X's of `pattern` in place, so the pattern has to
  // be a writable string. The site is one level down in `dir_`, which leaves room beside it for a
  // file that a climbing path would reach.
  Site() {
    std::string pattern = (fs::temp_directory_path() / "talven-site-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::create_directory(dir_ / "site");
    write(dir_ / "site" / "index.html", "<!DOCTYPE html><title>TALVEN</title>\n");
    // The length is given because the bytes begin with a zero: taken as a C string they would make
    // an empty file.
    write(dir_ / "site" / "talven.wasm", std::string("\0asm\1\0\0\0", 8));
    write(dir_ / "site" / ".hidden", "not published\n");
    write(dir_ / "secret.txt", kSecret);
    // The link has a harmless name inside the site and leads out of it, so a check of the target's
    // text alone lets it through. The test of targets expects 404 for it.
    fs::create_symlink(dir_ / "secret.txt", dir_ / "site" / "out.txt");
  }
  // The overload with an error code does not throw for a file it cannot remove, which matters in a
  // destructor.
  ~Site() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string folder() const { return (dir_ / "site").string(); }
  // The test of targets looks for "secret outside", a piece of this text, in the answers: change
  // the two together.
  static constexpr char kSecret[] = "the secret outside the site\n";

 private:
  // The stream is a temporary, closed at the end of the statement, so the file is complete when
  // this returns.
  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  fs::path dir_;
};

// A board with its web door on a free port.
class WebBoard {
 public:
  explicit WebBoard(const Site& site, std::vector<std::string> extra = {})
      : server_(with_http(site, std::move(extra))) {
    const std::string line = server_.wait_log("serving the page from");
    const std::size_t colon = line.rfind(':');
    port_ = std::atoi(line.c_str() + colon + 1);
  }
  Server& server() { return server_; }
  int port() const { return port_; }

 private:
  static std::vector<std::string> with_http(const Site& site, std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--http", "127.0.0.1:0", "--site", site.folder()});
    return extra;
  }
  Server server_;
  int port_ = 0;
};

// Everything the peer sends until it closes (or the patience ends).
std::string read_to_end(int fd) {
  std::string got;
  // Polling in slices of 200 ms lets the deadline be looked at even when nothing comes. A close
  // and an error both end the reading, and what came before them is kept, so an answer followed by
  // a reset is still returned.
  const auto until = Clock::now() + kPatience;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would end
// the whole test program. A send may take a part of the bytes, hence the loop.
void send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;  // the peer has closed: what it answered is read next
    at += static_cast<std::size_t>(n);
  }
}

// One exchange: `request` sent as it is, the whole answer read.
std::string exchange(int port, const std::string& request, const char* from = nullptr) {
  // The request goes out whole before anything is read. A connection closed without an answer
  // gives an empty string, which status_of turns into 0.
  const int fd = connect_to(port, from);
  send_all(fd, request);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// The prefix is 9 characters long and atoi stops at the space after the number: "HTTP/1.1 404 Not
// Found" gives 404. An empty or foreign answer gives 0, which the tests read as "no answer".
int status_of(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}
// The body is what follows the first blank line, as it came over the wire: a chunked one would
// keep its chunk sizes.
std::string body_of(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// "Connection: close" is what lets read_to_end finish at the end of the answer; on a connection
// kept open it would wait out its patience.
std::string get(const std::string& target, const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: board\r\nConnection: close\r\n\r\n";
}
// `headers` goes in as it is between two others, so each line in it must bring its own "\r\n".
std::string post(const std::string& body, const std::string& headers = "") {
  return "POST /applications HTTP/1.1\r\nHost: board\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n" +
         headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The applications in the inbox, by name (the private folders of writers at work left out).
std::vector<std::string> applications(const fs::path& inbox) {
  std::vector<std::string> names;
  for (const std::string& name : names_in(inbox)) {
    if (!name.starts_with(".")) names.push_back(name);
  }
  return names;
}

// Built once and then shared, so the bytes found in the inbox can be compared with the very bytes
// posted.
const std::string& application() {
  static const std::string bytes = headless_application(kAnswers);
  return bytes;
}

// A caller over telnet still gets the show.
void expect_telnet_served(Server& server) {
  Caller caller(server.port(), 80, 25);
  EXPECT_TRUE(caller.wait_for_text(kBanner)) << caller.screen().all_text();
}

TEST(HttpDoor, ServesThePageWithACarefulSitesHeadersAndNoCookie) {
  Site site;
  WebBoard board(site);
  const std::string page = exchange(board.port(), get("/"));
  EXPECT_EQ(status_of(page), 200) << page;
  EXPECT_EQ(body_of(page), "<!DOCTYPE html><title>TALVEN</title>\n");
  for (const char* header :
       {"Content-Type: text/html; charset=utf-8", "X-Content-Type-Options: nosniff",
        "Content-Security-Policy: default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self';",
        "frame-ancestors 'none'", "Server-Timing: talven-board;"}) {
    EXPECT_NE(page.find(header), std::string::npos) << header << "\n" << page;
  }
  EXPECT_EQ(page.find("Set-Cookie"), std::string::npos) << page;
  // The query is no part of the file's name: the same file is served with it.
  const std::string wasm = exchange(board.port(), get("/talven.wasm?v=1"));
  EXPECT_EQ(status_of(wasm), 200) << wasm;
  EXPECT_NE(wasm.find("Content-Type: application/wasm"), std::string::npos) << wasm;
  // An answer to HEAD has the headers of a GET and no body.
  const std::string head = exchange(board.port(), get("/index.html", "HEAD"));
  EXPECT_EQ(status_of(head), 200) << head;
  EXPECT_EQ(body_of(head), "");
  EXPECT_EQ(status_of(exchange(board.port(), get("/missing.html"))), 404);
  EXPECT_EQ(status_of(exchange(board.port(), get("/", "DELETE"))), 405);
  // 405 and not 404: the target exists, but GET is not its method.
  EXPECT_EQ(status_of(exchange(board.port(), get("/applications"))), 405);

}

TEST(HttpDoor, NoTargetReachesWhatIsOutsideTheSiteOrHidden) {
  Site site;
  WebBoard board(site);
  // The escapes are to be decoded once. "%252e%252e" becomes the literal name "%2e%2e", which is
  // not there; a second decoding would make it ".." and climb to the secret. Targets that are well
  // formed but name nothing to be served expect 404, while a broken escape or a missing leading
  // slash expects 400.
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/../secret.txt", 404},        {"/%2e%2e/secret.txt", 404},       {"/%2E%2E%2Fsecret.txt", 404},
      {"/..%2fsecret.txt", 404},      {"/.%2e/secret.txt", 404},         {"/%252e%252e/secret.txt", 404},
      {"/..%5csecret.txt", 404},      {"/.hidden", 404},                 {"/%2ehidden", 404},
      {"/out.txt", 404},              {"//secret.txt", 404},             {"/index.html%00.txt", 404},
      {"/%zz", 400},                  {"/%2", 400},                      {"secret.txt", 400},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(board.port(), get(c.target));
    // libmicrohttpd refuses some of them before the door sees them: never with the file.
    EXPECT_TRUE(status_of(answer) == c.status || status_of(answer) == 400) << c.target << "\n" << answer;
    // Looked for whatever the status was, since an error page could carry the file's text too.
    EXPECT_EQ(answer.find("secret outside"), std::string::npos) << c.target;
  }
}

TEST(HttpDoor, AnApplicationPostedIsStoredAsTheHeadlessHostWritesItUnderTheBoardsNaming) {
  Site site;
  WebBoard board(site);
  const std::string answer = exchange(board.port(), post(application()));
  EXPECT_EQ(status_of(answer), 201) << answer;
  EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
  // Waiting for the log line makes sure the file is written before the inbox is listed.
  board.server().wait_log("web 127.0.0.1 file written ");
  const std::vector<std::string> names = applications(board.server().inbox());
  // An ASSERT, because names[0] below needs the one name to be there.
  ASSERT_EQ(names.size(), 1u) << board.server().log();
  EXPECT_TRUE(names[0].ends_with("-Vortex.app")) << names[0];
  EXPECT_EQ(read_file(board.server().inbox() / names[0]), application());
  // Exactly 0600: an application is for its owner's eyes, with no bit for group or others.
  EXPECT_EQ(fs::status(board.server().inbox() / names[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A telnet caller after it numbers on: no two writers share a number.
  expect_telnet_served(board.server());
}

TEST(HttpDoor, WhatIsNotAnApplicationIsRefusedWithItsReasonAndNothingIsStored) {
  Site site;
  WebBoard board(site);
  // The first half of a real application begins as it should, so the refusal has to come from what
  // is missing at the end.
  std::string cut = application();
  cut.resize(cut.size() / 2);
  const std::string huge(inbox::largest_application() + 1, 'A');
  const struct {
    std::string request;
    int status;
    const char* told;
  } cases[] = {
      {post("hello"), 400, "This is not a TALVEN application: "},
      {post(cut), 400, "This is not a TALVEN application: "},
      {post(""), 400, "This is not a TALVEN application: "},
      {post(huge), 413, "larger than an application can be"},
      // Too large, told only by the body's chunks.
      {"POST /applications HTTP/1.1\r\nHost: b\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             std::string chunks;
             // "1000" is hexadecimal, 4096 bytes: twenty chunks make 81920, and no Content-Length
             // announces it. The door has to count as the body comes in.
             for (int i = 0; i < 20; ++i) chunks += "1000\r\n" + std::string(4096, 'A') + "\r\n";
             return chunks + "0\r\n\r\n";
           }(),
       413, "larger than an application can be"},
      {post(application()).replace(0, 5, "PUT "), 405, "sent by POST"},
  };
  for (const auto& c : cases) {
    const std::string answer = exchange(board.port(), c.request);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 400);
    EXPECT_NE(body_of(answer).find(c.told), std::string::npos) << answer.substr(0, 400);
  }
  EXPECT_TRUE(applications(board.server().inbox()).empty()) << board.server().log();
  // applications() leaves out names with a dot, so this second look also catches a private folder
  // left behind by a refused post.
  EXPECT_EQ(names_in(board.server().inbox()).size(), 0u);
}

TEST(HttpDoor, AFloodOfPostsFromOneAddressStoresOnlyItsShareAndRefusedPostsCostNothing) {
  Site site;
  WebBoard board(site);
  // Sent first on purpose: if refused posts were charged to the address, these ten would use up
  // its share of five and nothing would be stored below.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(status_of(exchange(board.port(), post("not one"))), 400);
  int stored = 0, too_many = 0;
  for (int i = 0; i < 40; ++i) {
    const int status = status_of(exchange(board.port(), post(application())));
    // Each comparison adds 0 or 1. The two expected sums, 5 and 35, make up all 40 posts, so any
    // other status among them fails the test.
    stored += status == 201;
    too_many += status == 429;
  }
  EXPECT_EQ(stored, 5);
  EXPECT_EQ(too_many, 35);
  EXPECT_EQ(applications(board.server().inbox()).size(), 5u);
  // Another address has a share of its own.
  EXPECT_EQ(status_of(exchange(board.port(), post(application()), "127.0.0.2")), 201);
  // The log does not grow with the flood: its refusals are paid from the address's budget.
  EXPECT_LT(std::count(board.server().log().begin(), board.server().log().end(), '\n'), 60);
  expect_telnet_served(board.server());
}

TEST(HttpDoor, TheForwardedAddressCountsOnlyBehindATrustedProxy) {
  Site site;
  {
    WebBoard board(site, {"--trusted-proxy", "127.0.0.1"});
    // Seven posts pass a share of five only if they count for different addresses. The last
    // address in the header changes with `i` and the first stays the same, so a door that took the
    // first would refuse the sixth.
    for (int i = 0; i < 7; ++i) {
      const std::string from = "X-Forwarded-For: 198.51.100.9, 203.0.113." + std::to_string(i) + "\r\n";
      EXPECT_EQ(status_of(exchange(board.port(), post(application(), from))), 201) << i;
    }
    board.server().wait_log("web 203.0.113.6 file written");
  }
  {
    WebBoard board(site);
    int too_many = 0;
    for (int i = 0; i < 7; ++i) {
      const std::string from = "X-Forwarded-For: 203.0.113." + std::to_string(i) + "\r\n";
      too_many += status_of(exchange(board.port(), post(application(), from))) == 429;
    }
    EXPECT_EQ(too_many, 2);
    EXPECT_EQ(board.server().log().find("web 203.0.113."), std::string::npos) << board.server().log();
  }
}

TEST(HttpDoor, MalformedRequestsAreRefusedAndTheBoardServesOn) {
  Site site;
  WebBoard board(site);
  const std::string long_header = "GET / HTTP/1.1\r\nHost: b\r\nX-Long: " + std::string(100000, 'x') + "\r\n\r\n";
  // The request with raw bytes has its length given, 11, because there are zeros among them that
  // would cut it short.
  for (const std::string& request :
       {std::string("GARBAGE\r\n\r\n"), std::string("GET / HTTP/1.1\r\n\r\n"), std::string("GET / HTTP/9.9\r\nHost: b\r\n\r\n"),
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", long_header,
        std::string("POST /applications HTTP/1.1\r\nHost: b\r\nContent-Length: -5\r\n\r\n"),
        std::string("POST /applications HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")}) {
    const std::string answer = exchange(board.port(), request);
    const int status = status_of(answer);
    // Refused, or the line closed without an answer: never served.
    EXPECT_TRUE(status == 0 || (status >= 400 && status < 600)) << request.substr(0, 60) << "\n" << answer;
  }
  EXPECT_EQ(status_of(exchange(board.port(), get("/"))), 200);
  EXPECT_EQ(names_in(board.server().inbox()).size(), 0u);
  expect_telnet_served(board.server());
}

TEST(HttpDoor, AnEndlessBodyAndASlowSenderHoldNothingAndStoreNothing) {
  Site site;
  WebBoard board(site);
  // An endless chunked body: the line is cut once more than an application could be has come.
  const int endless = connect_to(board.port());
  send_all(endless, "POST /applications HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The size line is hexadecimal, matching the 0x4000 bytes (16384) that follow it.
  const std::string chunk = "4000\r\n" + std::string(0x4000, 'A') + "\r\n";
  std::size_t sent = 0;
  // The 64 MiB limit ends the test if the door keeps on reading. It is generous because the
  // sockets' buffers take in some data after the door has stopped.
  while (sent < 64u * 1024 * 1024) {
    const ssize_t n = ::send(endless, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  EXPECT_LT(sent, 64u * 1024 * 1024) << "the door read an endless body to its end";
  ::close(endless);
  board.server().wait_log("web 127.0.0.1 cut off");

  // A slow sender: a byte now and then, each before the connection's timeout; cut off once
  // the whole request has taken too long. Meanwhile others are served.
  const int slow = connect_to(board.port());
  send_all(slow, "POST /applications HTTP/1.1\r\nHost: b\r\nContent-Length: 2000\r\n\r\n");
  bool cut = false;
  const auto until = Clock::now() + kPatience;
  // Each turn sends one byte and waits up to a second, so the line is not idle for long. At that
  // pace 2000 bytes would take over half an hour, so the end is to come from the board's limit on
  // the whole request. A byte received is part of an answer and not yet the cut, so the loop goes
  // on.
  while (!cut && Clock::now() < until) {
    cut = ::send(slow, "A", 1, MSG_NOSIGNAL) <= 0;
    pollfd p{slow, POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) {
      char c;
      cut = ::recv(slow, &c, 1, 0) <= 0;
    }
    EXPECT_EQ(status_of(exchange(board.port(), get("/"))), 200);
  }
  EXPECT_TRUE(cut);
  ::close(slow);
  EXPECT_EQ(names_in(board.server().inbox()).size(), 0u);
  expect_telnet_served(board.server());
}

TEST(HttpDoor, ConnectionsAreBoundedPerAddressAndOthersAreServed) {
  Site site;
  WebBoard board(site);
  std::vector<int> idle;
  // These connections send nothing: being open is enough to count against the address.
  for (unsigned i = 0; i < 8; ++i) idle.push_back(connect_to(board.port()));
  // The ninth from the same address is closed without an answer; another address is served.
  const std::string ninth = exchange(board.port(), get("/"));
  EXPECT_EQ(status_of(ninth), 0) << ninth;
  EXPECT_EQ(status_of(exchange(board.port(), get("/"), "127.0.0.2")), 200);
  for (const int fd : idle) ::close(fd);
  // Once they have gone, the address is served again.
  bool served = false;
  // The board notices the closed connections in its own time, so the request is tried up to 100
  // times with 100 ms between. The poll without descriptors is just a sleep.
  for (int i = 0; i < 100 && !served; ++i) {
    served = status_of(exchange(board.port(), get("/"))) == 200;
    if (!served) ::poll(nullptr, 0, 100);
  }
  EXPECT_TRUE(served);
}

TEST(HttpDoor, AnAddressThatCannotBeServedOnStopsTheBoardWithAClearWord) {
  Site site;
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--http", "192.0.2.1:80", "--site", site.folder()},
        std::vector<std::string>{"--http", "127.0.0.1:0", "--site", "/nonexistent/site"}}) {
    Start start;
    start.extra = extra;
    start.listens = false;
    Server server(start);
    // It listened on telnet first, then could not open the door.
    EXPECT_EQ(server.exit_status(), 1) << server.log();
    // Either message is accepted in both cases; the log is printed on failure to tell which one
    // ran.
    EXPECT_TRUE(server.log().find("cannot serve the page on 192.0.2.1:80") != std::string::npos ||
                server.log().find("cannot open the site /nonexistent/site") != std::string::npos)
        << server.log();
  }
}

}  // namespace
