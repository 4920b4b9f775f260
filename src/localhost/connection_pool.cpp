#include "connection_pool.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

namespace pelmora::localhost {
namespace {

// The HTTP layer matches request lines and headers with recursive regular expressions, whose depth
// grows with the length of the line: a request line or header of the largest size it accepts needs
// a few MiB. Connection threads therefore do not take the process's default, which is 2 MiB where
// the stack limit is unlimited.
constexpr std::size_t connection_stack = 16 * 1024 * 1024;

void *run_body(void *arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(arg));
  (*body)();
  return nullptr;
}

} // namespace

PoolThread::PoolThread(std::size_t stack_size, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0)
    rc = pthread_create(&thread_, &attr, run_body, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw std::system_error(rc, std::generic_category(), "cannot start a connection thread");
  owned.release(); // the thread owns it now
  joinable_ = true;
}

PoolThread::PoolThread(PoolThread &&other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

PoolThread &PoolThread::operator=(PoolThread &&other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

PoolThread::~PoolThread() { join(); }

void PoolThread::join() {
  if (joinable_) {
    pthread_join(thread_, nullptr);
    joinable_ = false;
  }
}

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
                           [id](const PoolThread &t) { return pthread_equal(t.handle(), id); });
    if (it != threads_.end()) {
      it->join();
      threads_.erase(it);
    }
  }
  finished_.clear();
  try {
    threads_.emplace_back(connection_stack, [this, resident] { work(resident); });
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
  std::vector<PoolThread> threads;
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
        finished_.push_back(pthread_self());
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
