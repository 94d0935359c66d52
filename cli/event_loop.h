// The small loop a command runs the engine's completion events on: worker
// threads post closures, the command's own thread runs them in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace norvane::cli {

class TEventLoop {
 public:
  void Post(std::function<void()> closure) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(closure));
    }
    cv_.notify_one();
  }
  // Runs what was posted, waiting at most `wait` for something to arrive.
  void RunPending(std::chrono::milliseconds wait) {
    std::deque<std::function<void()>> run;
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, wait, [this] { return !queue_.empty(); });
      run.swap(queue_);
    }
    for (auto& c : run) c();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace norvane::cli
