#pragma once
// Threads for the HTTP layer's connections: four at the start and one more whenever a connection
// arrives while none is idle, so a client holding connections open never stalls another. Threads
// beyond the first four leave after a while without work.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <httplib.h>
#include <pthread.h>

namespace pelmora::localhost {

// A thread with a stack of its own fixed size, whatever limit the process was started with.
class PoolThread {
public:
  PoolThread(std::size_t stack_size, std::function<void()> body); // std::system_error if none
  PoolThread(PoolThread &&other) noexcept;
  PoolThread &operator=(PoolThread &&other) noexcept;
  PoolThread(const PoolThread &) = delete;
  PoolThread &operator=(const PoolThread &) = delete;
  ~PoolThread(); // joins

  pthread_t handle() const { return thread_; }
  void join();

private:
  pthread_t thread_{};
  bool joinable_ = false;
};

class ConnectionPool : public httplib::TaskQueue {
public:
  explicit ConnectionPool(std::size_t resident = 4,
                          std::chrono::seconds idle_exit = std::chrono::seconds(30));
  ~ConnectionPool() override;

  void enqueue(std::function<void()> job) override;
  void shutdown() override;

private:
  void add_thread(bool resident); // with mutex_ held
  void work(bool resident);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<PoolThread> threads_;
  std::vector<pthread_t> finished_; // threads that left; joined on the next add
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::chrono::seconds idle_exit_;
};

} // namespace pelmora::localhost
