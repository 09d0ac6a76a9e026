// The inbox: the folder where every completed application is kept, each under a name of its
// own, whoever wrote it: the telnet board's callers, or a door (one show run by another program
// that writes into the same folder beside a running board).
//
// A writer's show writes its TALVEN.APP, by the run time's safe write (TALVEN.APP only ever
// appears complete), into a private folder of the inbox, ".caller-PID-N"; once the show is over
// the file is moved into the inbox under a name no other file has, made of the time, the
// writer's number and the handle reduced to safe characters. Nothing a caller types can name a
// path.
//
// The rules that keep every completed application:
// - A private folder is locked (flock on the folder) by its writer from the moment it is made
//   until the application is moved and the folder removed. Only a folder that nobody holds
//   locked is touched by anyone else: its writer has gone (ended, killed, crashed).
// - A move that fails leaves the file where it is and says why; the folder, unlocked once its
//   writer has gone, is collected later by collect_left_behind(), which moves each complete
//   application it finds in such a folder into the inbox and removes the folder, and removes
//   folders with nothing complete in them (a show that ended early).
// - A board holds the board lock, a flock on the inbox folder itself, for as long as it runs:
//   one board to an inbox. Doors need no board lock, and a board's collection leaves their
//   live folders alone.
// - The inbox is 0700 and every application in it 0600, whatever the umask: open() brings an
//   existing inbox to these modes and says what it changed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hostcore {

// The handle written in an application file, as it is there (trailing blanks dropped); empty
// when the file has no handle line.
std::string handle_of(std::string_view application);
// `handle` reduced to letters, digits, '-' and '_' (others become '_'), at most 24 of them;
// "anonymous" when nothing is left.
std::string safe_handle(std::string_view handle);
// The time now, in seconds since 1970 UTC, of 64 bits also where time_t has 32.
std::int64_t unix_time();
// "20261224-130512-c17-Vortex.app": UTC time (seconds since 1970), writer number, safe handle.
std::string inbox_name(std::int64_t when, std::uint64_t writer, std::string_view handle);

class Inbox {
 public:
  // What the inbox has to say: folders collected, modes changed, moves that failed.
  using Log = std::function<void(const std::string&)>;
  // The most an application file can be: a field's every character a line feed would not make
  // it a tenth of this.
  static constexpr std::size_t kMostApplication = 64 * 1024;

  // A writer's private folder, locked for as long as this is open.
  class Private {
   public:
    Private() = default;
    Private(Private&& other) noexcept;
    Private& operator=(Private&& other) noexcept;
    ~Private();
    // The folder's descriptor: where the show writes.
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    std::uint64_t number() const { return number_; }

   private:
    friend class Inbox;
    Private(int fd, std::string name, std::uint64_t number) : fd_(fd), name_(std::move(name)), number_(number) {}
    void close();
    int fd_ = -1;
    std::string name_;
    std::uint64_t number_ = 0;
  };

  // What became of an application after a show.
  struct Collected {
    std::string name;   // its name in the inbox; empty when it is not there
    std::string error;  // why it could not be moved there (it stays in the private folder)
  };

  explicit Inbox(Log log);
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Opens the inbox, making it when it is missing, and brings it to 0700 and its applications
  // to 0600. False, with `error`, when it cannot.
  bool open(const std::string& path, std::string* error);
  // A board's own: the board lock, held until the Inbox goes. False, with `error` saying that
  // another board holds it (and which, where /proc/locks tells), or why it cannot be had.
  bool lock_board(std::string* error);
  int fd() const { return fd_; }

  // A locked private folder for writer number `writer`; nothing (errno set) when none can be made.
  std::optional<Private> make_private(std::uint64_t writer);
  // Moves the application the show wrote in `folder`, if any, into the inbox, then removes the
  // folder. When the move fails, the folder stays as it is, application and all, and is let go.
  Collected collect(Private folder, std::int64_t when);
  // Collects the folders of writers who have gone (see above), saying what it did with each
  // and telling `moved` the inbox name of each application it moved in. Returns how many
  // applications it could not move.
  int collect_left_behind(const std::function<void(const std::string&)>& moved = {});

 private:
  void bring_to_modes();

  Log log_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace hostcore
