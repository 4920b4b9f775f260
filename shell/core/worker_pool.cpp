/*
 * Worker threads loop in work(), taking tasks in submission order from one queue guarded by a
 * mutex; destruction lets them drain that queue, then joins them.
 */
#include "worker_pool.hpp"

#include <exception>
#include <source_location>

#include "shell/failure.hpp"

namespace shell::detail {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0)
    threads = 1;
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so a worker between testing its predicate and going to sleep can't miss
    // the notification.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto &t : threads_)
    t.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  set_current_thread_name("shell-worker");
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Empty here means stopping; while tasks remain, workers keep running them even after the
      // flag is set.
      if (tasks_.empty())
        return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A failing task ends alone; the pool and the other tasks go on.
    try {
      // Runs with the mutex released, so a task may itself call submit().
      task();
    } catch (const Failure &) {
    } catch (const std::exception &e) {
      report_failure("a background task failed", e.what(), std::source_location::current());
    } catch (...) {
      report_failure("a background task failed", std::nullopt, std::source_location::current());
    }
  }
}

} // namespace shell::detail
