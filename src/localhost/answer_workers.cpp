/*
 * Runs jobs on a fixed set of threads fed by one queue under a mutex. submit() appends a job and
 * wakes one thread, and each thread loops in work(), taking jobs from the front. stop() sets a
 * flag, wakes all threads and joins them once the queue is empty.
 */
#include "answer_workers.hpp"

#include <algorithm>
#include <system_error>

namespace pelmora::localhost {

AnswerWorkers::AnswerWorkers(unsigned count) {
  try {
    for (unsigned i = 0; i < std::max(count, 1u); ++i)
      threads_.emplace_back([this] { work(); });
  } catch (const std::system_error &) {
    if (threads_.empty())
      throw;
    // Fewer threads than asked for still answer every job.
  }
}

AnswerWorkers::~AnswerWorkers() { stop(); }

void AnswerWorkers::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  // Runs after the lock is released, so the job may itself call submit().
  job();
}

void AnswerWorkers::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto &thread : threads_) {
    if (thread.joinable())
      thread.join();
  }
}

void AnswerWorkers::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty())
      return; // stopping, and nothing left to run
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

} // namespace pelmora::localhost
