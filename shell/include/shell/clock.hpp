#pragma once
// Time for timers and delays, injectable so that tests step it by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace shell {

using TimerId = std::uint64_t;

class Clock {
public:
  using duration = std::chrono::milliseconds;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Runs `fn` once after `delay`. Callbacks run on the clock's own thread (SystemClock) or inside
  // advance() (ManualClock); code that must run on the main thread posts itself there.
  virtual TimerId schedule(duration delay, std::function<void()> fn) = 0;
  // A timer that already fired or was cancelled is ignored.
  virtual void cancel(TimerId id) = 0;
};

// Real time; one timer thread per clock, stopped and joined on destruction.
class SystemClock final : public Clock {
public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock &) = delete;
  SystemClock &operator=(const SystemClock &) = delete;

  time_point now() const override;
  TimerId schedule(duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by (due, id) so equal due times fire in scheduling order.
  std::map<std::pair<time_point, TimerId>, std::function<void()>> timers_;
  TimerId next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

// Time that moves only when a test says so.
class ManualClock final : public Clock {
public:
  time_point now() const override;
  TimerId schedule(duration delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves time forward, firing due timers in due order on the calling thread, each with now()
  // set to its due time. Timers scheduled by a callback fire too if they fall due in the span.
  void advance(duration by);
  std::size_t pending() const;

private:
  mutable std::mutex mutex_;
  time_point now_{};
  std::map<std::pair<time_point, TimerId>, std::function<void()>> timers_;
  TimerId next_id_ = 1;
};

} // namespace shell
