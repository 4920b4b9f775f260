/*
 * Checks two clocks that share the same schedule and cancel calls: ManualClock fires timers when
 * advance() moves its time, SystemClock fires them on its own thread. Both tests cancel one timer
 * and check which callbacks ran and in what order.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "shell/clock.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, FiresDueTimersInDueOrderWithTheirOwnTime) {
  ManualClock clock;
  const auto start = clock.now();
  std::vector<std::pair<int, long>> fired;
  auto at = [&](int tag) {
    return [&, tag] {
      fired.emplace_back(
          tag, std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
    };
  };
  clock.schedule(100ms, at(1));
  const TimerId cancelled = clock.schedule(50ms, at(2));
  clock.schedule(100ms, at(3));                               // same due time: scheduling order
  clock.schedule(30ms, [&] { clock.schedule(40ms, at(4)); }); // scheduled from a callback
  clock.cancel(cancelled);

  // The callback due at 30 ms schedules one 40 ms later, so tag 4 fires at 70, within this same
  // advance, and reads 70 from now() rather than 99.
  clock.advance(99ms);
  EXPECT_EQ(fired, (std::vector<std::pair<int, long>>{{4, 70}}));
  clock.advance(1ms);
  EXPECT_EQ(fired, (std::vector<std::pair<int, long>>{{4, 70}, {1, 100}, {3, 100}}));
  EXPECT_EQ(clock.pending(), 0u);
  clock.cancel(cancelled); // already gone: ignored
}

TEST(SystemClock, FiresOnItsThreadAndHonoursCancel) {
  SystemClock clock;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> fired;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(m);
      fired.push_back(n);
      cv.notify_all();
    };
  };
  const TimerId dropped = clock.schedule(20ms, record(1));
  clock.schedule(40ms, record(2));
  clock.schedule(10ms, record(3));
  clock.cancel(dropped);
  std::unique_lock lock(m);
  // Callbacks write fired from the clock's thread, so it is read under the lock, which wait_for
  // releases while waiting.
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return fired.size() == 2; }));
  EXPECT_EQ(fired, (std::vector<int>{3, 2}));
}

} // namespace
} // namespace shell
