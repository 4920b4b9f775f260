#pragma once
// A fixed set of threads that work through one queue of jobs in arrival order. The loopback server
// decodes files here, so a slow decode waits for the next free thread whichever connection asked,
// and the thread count never depends on what clients do.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmora::localhost {

class AnswerWorkers {
public:
  // Starts `count` threads (at least one). Throws std::system_error when none can be had.
  explicit AnswerWorkers(unsigned count);
  ~AnswerWorkers(); // stop()
  AnswerWorkers(const AnswerWorkers &) = delete;
  AnswerWorkers &operator=(const AnswerWorkers &) = delete;

  // Queues `job`; once stop() has begun, runs it on the calling thread instead, so no job is ever
  // dropped. Any thread.
  void submit(std::function<void()> job);
  // Runs the jobs still queued, then ends the threads. Idempotent; not from a worker.
  void stop();

private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

} // namespace pelmora::localhost
