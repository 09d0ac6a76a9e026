#include "hosts/common/real_clock.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <time.h>

#include <algorithm>
#include <utility>

#include "platform/machine.h"

namespace hostcore {

std::uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// A page in a browser has no such setting to ask for.
void wake_on_time() {
#ifdef __linux__
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

RealClock::RealClock(Source real) : real_(std::move(real)), origin_(real_()), seen_(origin_) {}

std::uint64_t RealClock::running() const {
  return (pauses_ > 0 ? paused_since_ : std::max(real(), resumes_at_)) - origin_ - paused_total_;
}

std::uint64_t RealClock::look_at_real() {
  std::uint64_t t = free_running();
  // Outside a wait, a step longer than a program's look at the clock can take is time the
  // program did not run: owed, not passed over.
  if (!waiting_ && t > last_ + kMostStepNs) {
    held_ += t - last_ - kMostStepNs;
    t = last_ + kMostStepNs;
  }
  last_ = t;
  return t;
}

RealClock::Hold::Hold(RealClock& clock) : clock_(clock), inner_(clock.frozen_) {
  if (inner_) return;
  clock_.now();
  clock_.frozen_ = true;
}

// The clock stands where the hold found it: all the time the hold lasted is owed.
RealClock::Hold::~Hold() {
  if (inner_) return;
  clock_.frozen_ = false;
  clock_.held_ = clock_.running() - clock_.last_;
}

void RealClock::pause() {
  if (pauses_++ == 0) paused_since_ = real();
}

void RealClock::resume() {
  if (pauses_ == 0) return;
  if (--pauses_ == 0) paused_total_ += real() - paused_since_;
}

void RealClock::resume_on(const std::function<std::uint64_t(std::uint64_t)>& next_tick) {
  if (pauses_ != 1) return resume();
  const std::uint64_t r = real();
  // The real time emulated time 0 would stand for, resumed now, and how far the grid's next
  // tick is from it.
  const std::uint64_t zero = r - (paused_since_ - origin_ - paused_total_);
  const std::uint64_t later = next_tick(zero) - zero;
  pauses_ = 0;
  paused_total_ += r - paused_since_ + later;
  resumes_at_ = r + later;
}

void RealClock::wait(std::uint64_t deadline, bool wake_on_input, const std::function<bool()>& look,
                     const std::function<void(std::uint64_t)>& sleep) {
  // Waiting, the clock runs free: a sleep is time meant to pass.
  struct Waiting {
    bool& flag;
    explicit Waiting(bool& f) : flag(f) { flag = true; }
    ~Waiting() { flag = false; }
  };
  // A clock that looks only in waits looks first as outside one: what the program took since
  // the last look is held back beyond a step, as it is for any other clock.
  if (per_wait_ && !frozen_) look_at_real();
  const Waiting waiting(waiting_);
  bool slept = false;
  for (;;) {
    const bool woken = look();
    if (paused()) {
      sleep(kUntilWoken);
      slept = true;
      continue;
    }
    std::uint64_t t = now();
    if (woken) return;
    if (t >= deadline) {
      // Woken after the moment the program waits for: the program is given that moment, and
      // the clock owes the rest.
      if (slept && !wake_on_input) {
        held_ += t - deadline;
        last_ = deadline;
      }
      return;
    }
    // What is owed first, up to the deadline at most: an edge after it is still to come.
    const std::uint64_t paid = std::min(held_, deadline - t);
    held_ -= paid;
    last_ = t += paid;
    if (t >= deadline) return;
    slept = true;
    // A wait with no end of its own (for a key, with nothing on screen to change) sleeps until
    // something happens.
    // The kernel lets a long poll or select run late by a thousandth of its timeout (1 ms in a
    // second's pause): a long sleep is asked to end that much early, and what is left is slept
    // again, with the kernel's ordinary few microseconds of slack.
    // A clock that stands still until it resumes (resume_on()) sleeps that long besides.
    const std::uint64_t rest = deadline - t + (resumes_at_ > seen_ ? resumes_at_ - seen_ : 0);
    if (deadline == UINT64_MAX) {
      sleep(kUntilWoken);
    } else {
      sleep(rest > kLongSleepNs ? rest - rest / 512 : rest);
    }
  }
}

void RealClock::wait_for(pc::Machine& machine, std::uint64_t deadline, bool wake_on_input,
                         const std::function<void()>& take, const std::function<void(std::uint64_t)>& sleep) {
  wait(
      deadline, wake_on_input,
      [&] {
        take();
        return wake_on_input && (machine.keys_waiting() > 0 || machine.break_pending());
      },
      sleep);
}

}  // namespace hostcore
