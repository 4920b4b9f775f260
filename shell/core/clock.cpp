/*
 * Runs callbacks at their due time, once on a real clock with its own thread and once on a clock
 * that moves only when told to. Both keep timers under a mutex, ordered by due time and then id,
 * so the front entry is the next to run. A callback is taken out of the timers and run with the
 * mutex released, which lets it schedule or cancel others.
 */
#include "shell/clock.hpp"

#include <exception>
#include <source_location>

#include "shell/failure.hpp"

namespace shell {

SystemClock::SystemClock() : thread_([this] { loop(); }) {}

// The flag is set under the mutex so that loop() cannot miss it between its test and its wait.
// Joining waits for a running callback; timers still pending are dropped.
SystemClock::~SystemClock() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }

TimerId SystemClock::schedule(duration delay, std::function<void()> fn) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    timers_.emplace(std::pair{now() + delay, id}, std::move(fn));
  }
  // The new timer may be due before the one loop() is waiting for.
  wake_.notify_all();
  return id;
}

// The id is the second half of the key, hence the linear search. An unknown id does nothing, and a
// callback already taken out still runs.
void SystemClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void SystemClock::loop() {
  set_current_thread_name("shell-timer");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    if (first->first.first > now()) {
      wake_.wait_until(lock, first->first.first);
      continue;
    }
    auto fn = std::move(first->second);
    timers_.erase(first);
    // Callbacks may schedule or cancel timers themselves.
    lock.unlock();
    // Like a detached task, a failing callback ends alone.
    try {
      // A Failure needs no report here, since fail() writes one before throwing.
      fn();
    } catch (const Failure &) {
    } catch (const std::exception &e) {
      report_failure("a timer callback failed", e.what(), std::source_location::current());
    }
    lock.lock();
  }
}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

TimerId ManualClock::schedule(duration delay, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  TimerId id = next_id_++;
  timers_.emplace(std::pair{now_ + delay, id}, std::move(fn));
  return id;
}

void ManualClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

// From 0, advance(10) with timers at 3 and 7 runs them with now() at 3 and 7, then stops at 10. A
// timer that a callback adds within the span runs too.
void ManualClock::advance(duration by) {
  std::unique_lock lock(mutex_);
  const time_point end = now_ + by;
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    auto first = timers_.begin();
    now_ = first->first.first;
    auto fn = std::move(first->second);
    timers_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
  now_ = end;
}

std::size_t ManualClock::pending() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

} // namespace shell
