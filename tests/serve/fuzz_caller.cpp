// libFuzzer target for a whole caller: what a client sends, in pieces at moments of its own
// choosing, goes through the telnet link, the key decoder and the caller's host into the show on
// an emulated PC, and what the host sends back goes to a client that reads it as it likes (or
// stops reading). The line is the fuzzer's own and the clock virtual: every run is the same.
// Whatever was sent, the output waiting for the client stays within its bound, what went out
// is well-formed telnet, and the run ends (the client hangs up when its script is done). The
// seeds in fuzz_caller_seeds/ play a whole application, a huge window, a window too small left
// with Ctrl-C, and a flood of sizes from a client that stops reading.
//
// The input: the first byte chooses whether the board asks its first question; then pieces,
// each a header byte (low four bits: how long after the one before it comes; high four: how
// the client reads from then on, 12 and up meaning not at all), a length byte and that many
// bytes.
#include <fcntl.h>
#include <libtelnet.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hosts/serve/caller_host.h"
#include "hosts/serve/connection.h"
#include "platform/machine.h"
#include "show/show.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint64_t kMs = 1'000'000;
// The longest a run may take on the virtual clock: then the client hangs up.
constexpr std::uint64_t kMostRunNs = 20'000 * kMs;
// What may wait for the client at the most: the bound, and one whole screen drawn after it.
constexpr std::size_t kMostWaiting = serve::CallerHost::kMostUnsent + 128 * 1024;

// The client's side: reads what the board sends as telnet, and takes note of anything malformed.
class Client {
 public:
  Client() { telnet_ = telnet_init(kOptions, &Client::on_event, 0, this); }
  ~Client() { telnet_free(telnet_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  void read(const char* bytes, std::size_t size) { telnet_recv(telnet_, bytes, size); }
  bool malformed() const { return malformed_; }

 private:
  static constexpr telnet_telopt_t kOptions[] = {{-1, 0, 0}};
  static void on_event(telnet_t*, telnet_event_t* event, void* self) {
    if (event->type == TELNET_EV_ERROR) static_cast<Client*>(self)->malformed_ = true;
  }
  telnet_t* telnet_ = nullptr;
  bool malformed_ = false;
};

// The line: the input's pieces come at their moments, and the client takes what its reading
// allows. Waiting moves the virtual clock to the next thing that happens.
class Line : public serve::Connection {
 public:
  Line(const std::uint8_t* data, std::size_t size, Client& client) : data_(data), size_(size), client_(client) {
    schedule();
  }

  // Real time as the host sees it: a little passes at every look, as it would.
  std::uint64_t now() { return now_ += 1000; }

  Ready wait(bool read, bool write, std::uint64_t timeout_ns) override {
    Ready ready = ready_now(read, write);
    if (ready.readable || ready.writable || ready.gone) return ready;
    const std::uint64_t until = timeout_ns == hostcore::RealClock::kUntilWoken ? UINT64_MAX : now_ + timeout_ns;
    if (next_at_ <= until) {
      now_ = std::max(now_, next_at_);
      arrive();
    } else {
      now_ = until;
    }
    return ready_now(read, write);
  }

  long receive(char* buffer, std::size_t size) override {
    if (incoming_.empty()) return hung_up_ ? -1 : 0;
    const std::size_t n = std::min(size, incoming_.size());
    incoming_.copy(buffer, n);
    incoming_.erase(0, n);
    return static_cast<long>(n);
  }

  long transmit(const char* data, std::size_t size) override {
    if (hung_up_) return -1;
    const std::size_t n = std::min(size, room_);
    client_.read(data, n);
    if (room_ != SIZE_MAX) room_ -= n;
    return static_cast<long>(n);
  }

 private:
  Ready ready_now(bool read, bool write) const {
    Ready ready;
    ready.readable = read && (!incoming_.empty() || hung_up_);
    ready.writable = write && room_ > 0 && !hung_up_;
    ready.gone = hung_up_ && !read;
    return ready;
  }

  // When the next piece comes; after the last, or past the longest run, the client hangs up.
  void schedule() {
    if (hung_up_) {
      next_at_ = UINT64_MAX;
      return;
    }
    const std::uint64_t step = at_ < size_ ? (data_[at_] & 0x0F) * (data_[at_] & 0x0F) * 5 * kMs : 1000 * kMs;
    next_at_ = std::min(now_ + step, kMostRunNs);
  }

  void arrive() {
    if (at_ + 2 > size_ || now_ >= kMostRunNs) {
      hung_up_ = true;
    } else {
      const int reading = data_[at_] >> 4;
      const std::size_t length = std::min<std::size_t>(data_[at_ + 1], size_ - at_ - 2);
      incoming_.append(reinterpret_cast<const char*>(data_ + at_ + 2), length);
      room_ = reading >= 12 ? 0 : reading >= 8 ? std::size_t{1} << reading : SIZE_MAX;
      at_ += 2 + length;
    }
    schedule();
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 1;
  Client& client_;
  std::uint64_t now_ = 0;
  std::uint64_t next_at_ = 0;
  std::string incoming_;
  std::size_t room_ = SIZE_MAX;  // how much more the client takes before the next piece
  bool hung_up_ = false;
};

// The folder the show writes its file into, the same for every run, removed at the exit.
std::filesystem::path g_directory;

int directory() {
  static const int fd = [] {
    char pattern[] = "/tmp/talven-fuzz-caller-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    check(made != nullptr);
    g_directory = made;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_directory, ignored);
    });
    return ::open(made, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Client client;
  Line line(data, size, client);
  serve::CallerHost host(line, 10'000 * kMs, nullptr, [&line] { return line.now(); });
  if (host.start((data[0] & 1) != 0).empty()) {
    pc::Machine machine(host);
    machine.set_directory(directory());
    const int status = pc::run_program(machine, run_show, nullptr);
    if (status == 0 || status == 130) host.finish(machine);
  }
  check(host.most_unsent() <= kMostWaiting);
  check(!client.malformed());
  return 0;
}
