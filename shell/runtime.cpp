/*
 * Runs queued tasks on a fixed set of threads. spawn appends under mu_ and wakes one worker, which
 * takes the oldest task and runs it unlocked. running_ counts tasks already taken, so drain still
 * sees unfinished work after the queue empties.
 */
#include "shell/runtime.h"

#include <algorithm>

namespace tv::shell {

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2U, 8U);
  for (unsigned n = 0; n < workers; ++n) threads_.emplace_back([this] { work(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard g(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Runtime::drain() {
  std::unique_lock lk(mu_);
  idle_.wait(lk, [&] { return queue_.empty() && running_ == 0; });
}

void Runtime::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      // Shutdown leaves only on an empty queue, so tasks queued before it still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    try {
      task();
    } catch (...) {
      // A task's failure is its own; the worker goes on.
    }
    {
      std::lock_guard g(mu_);
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
  }
}

}  // namespace tv::shell
