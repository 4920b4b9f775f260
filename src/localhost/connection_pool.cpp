#include "connection_pool.hpp"

#include <algorithm>
#include <system_error>

namespace pelmora::localhost {

ConnectionPool::ConnectionPool(std::size_t resident, std::chrono::seconds idle_exit)
    : idle_exit_(idle_exit) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < resident; ++i)
    add_thread(true);
}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::add_thread(bool resident) {
  // Join the threads that have left, so their handles do not pile up.
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [id](const std::thread &t) { return t.get_id() == id; });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
  try {
    threads_.emplace_back([this, resident] { work(resident); });
  } catch (const std::system_error &) {
    // No thread to be had: the job waits for one of the existing threads.
  }
}

void ConnectionPool::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_)
    return;
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size())
    add_thread(false);
  wake_.notify_one();
}

void ConnectionPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty())
      return;
    stopping_ = true;
    threads.swap(threads_);
    finished_.clear();
  }
  wake_.notify_all();
  for (auto &t : threads)
    t.join();
}

void ConnectionPool::work(bool resident) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woke = true;
    if (resident)
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    else
      woke = wake_.wait_for(lock, idle_exit_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // Jobs queued before the stop still run: each is a connection already accepted.
    if (jobs_.empty() && (stopping_ || !woke)) {
      if (!stopping_)
        finished_.push_back(std::this_thread::get_id());
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

} // namespace pelmora::localhost
