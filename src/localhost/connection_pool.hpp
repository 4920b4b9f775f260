#pragma once
// Threads for the HTTP layer's connections: four at the start and one more whenever a connection
// arrives while none is idle, so a client holding connections open never stalls another. Threads
// beyond the first four leave after a while without work.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace pelmora::localhost {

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
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_; // threads that left; joined on the next add
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::chrono::seconds idle_exit_;
};

} // namespace pelmora::localhost
