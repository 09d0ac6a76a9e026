// The emulated clock of a host that runs on real time: the terminal, the window, and whatever
// host comes next. Everything about how emulated time follows the wall clock is here.
//
// The emulated clock is the real clock less two amounts:
//
//   held    Time the clock was held back and still owes. Drawing a frame takes no emulated time
//           (the program that reads the retrace bit right after a frame must still find the
//           retrace in progress); a sleep that wakes after the moment it was for is held back to
//           that moment; and between two looks at the clock outside a wait it moves 20 us at
//           most, the rest held back (the process was not running: another took the processor,
//           or a page had to be read). So no moment the program waits or polls for is ever
//           passed over, not even a 64-microsecond retrace. Every later wait first pays back what
//           is held, at once and never past its own deadline, so that over a whole show the
//           emulated clock keeps real time and the frame rate is exact.
//   paused  Time the host was suspended (stopped by SIGTSTP, or waiting for a terminal large
//           enough to show the show). It is never paid back: the show goes on where it stood.
//
// Waits sleep in the kernel, through the host's own sleep; nothing spins.
//
// A host with many clocks on few processors (the board) may have the clock look at the real
// time only in its waits (look_per_wait()): between two waits it then stands still, and the
// whole time the program ran is held back, to be paid back by the wait, whose first look is
// bounded as any look outside a wait is. Such a host may also start each clock on a tick of
// its own grid (resume_on()), so that the retraces of all its clocks fall on the same moments.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {
class Machine;
}

namespace hostcore {

// CLOCK_MONOTONIC in nanoseconds.
std::uint64_t monotonic_ns();

// Asks the kernel to wake this process's sleeps on time rather than up to 50 us late. What is
// still late is held back and paid back by the clock all the same; this only keeps it small.
void wake_on_time();

class RealClock {
 public:
  // Real time in nanoseconds; it never goes back.
  using Source = std::function<std::uint64_t()>;
  // What a wait's sleep is given while the clock is paused: sleep until something happens.
  static constexpr std::uint64_t kUntilWoken = UINT64_MAX;
  // The most the clock moves between two looks outside a wait: well inside a retrace, so that a
  // program polling the retrace bit sees each one.
  static constexpr std::uint64_t kMostStepNs = 20'000;
  // A sleep longer than this is asked to end a five-hundredth early and the rest slept again:
  // the kernel lets a long poll run late by a thousandth of its timeout.
  static constexpr std::uint64_t kLongSleepNs = 50'000'000;

  // Emulated time starts at 0 now.
  explicit RealClock(Source real = monotonic_ns);

  // Emulated nanoseconds since the clock was made. Never goes back.
  std::uint64_t now() { return frozen_ || (per_wait_ && !waiting_) ? last_ : look_at_real(); }
  // The real time of the source, for the host's own real-time deadlines.
  std::uint64_t real() const { return seen_ = real_(); }
  // The real time as the clock last looked at it, for deadlines that a look in the next wait
  // may as well find passed; the time now when the clock looks at every now().
  std::uint64_t seen() const { return per_wait_ ? seen_ : real(); }
  // From now on, looks at the real time only in a wait (and at the end of a Hold).
  void look_per_wait() { per_wait_ = true; }
  // What the clock is held back by and still owes.
  std::uint64_t held() const { return held_; }
  bool paused() const { return pauses_ > 0; }

  // Holds the clock back by `ns` more.
  void hold(std::uint64_t ns) { held_ += ns; }

  // Stops the clock for as long as it lives, and owes the time: for drawing a frame. A hold
  // inside another does nothing of its own.
  class Hold {
   public:
    explicit Hold(RealClock& clock);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    RealClock& clock_;
    bool inner_;
  };

  // Stops emulated time until the matching resume(); pauses nest. What passes meanwhile is not
  // owed.
  void pause();
  void resume();
  // resume() for the outermost pause, at the first moment from now at which emulated time 0
  // stands for a real time on a grid: `next_tick(t)` is the grid's first real time at or after
  // t. Until then the clock stands still.
  void resume_on(const std::function<std::uint64_t(std::uint64_t)>& next_tick);

  // Waits until now() reaches `deadline`. `look` is called first and after every sleep: it takes
  // what input there is and says whether that ends the wait (a key for a program waiting for
  // one). `sleep(ns)` sleeps in the kernel for at most about `ns` of real time, or until
  // something happens when given kUntilWoken; it may wake early, or late. While the clock is
  // paused the wait only sleeps: no deadline passes and no input ends it. A wait for input
  // (`wake_on_input`) that wakes late holds nothing back: a key wait has no moment to miss.
  void wait(std::uint64_t deadline, bool wake_on_input, const std::function<bool()>& look,
            const std::function<void(std::uint64_t)>& sleep);
  // A host's wait for `machine`: wait() with a look that takes in input through `take` and ends
  // a wait that input can end once a key or a break waits in the machine.
  void wait_for(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input, const std::function<void()>& take,
                const std::function<void(std::uint64_t)>& sleep);

 private:
  // Real time since the clock was made, less the time it was paused.
  std::uint64_t running() const;
  // The emulated time as it runs, before any step is bounded.
  std::uint64_t free_running() const { return running() - held_; }
  // A look at the real time: the emulated time, the step bounded outside a wait.
  std::uint64_t look_at_real();

  Source real_;
  std::uint64_t origin_;
  std::uint64_t held_ = 0;
  std::uint64_t paused_total_ = 0;
  std::uint64_t paused_since_ = 0;
  int pauses_ = 0;
  std::uint64_t resumes_at_ = 0;  // the real time the clock stands still until (resume_on())
  mutable std::uint64_t seen_ = 0;  // the real time as the clock last read it
  bool per_wait_ = false;
  std::uint64_t last_ = 0;  // the last time told
  bool frozen_ = false;     // a Hold lives
  bool waiting_ = false;    // in wait()
};

}  // namespace hostcore
