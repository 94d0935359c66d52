// Time as the recorder sees it. Unit tests drive a manual clock; a live drive
// runs on scaled real time (virtual seconds = real seconds * scale).
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace norvane::virt {

class TClock {
 public:
  virtual ~TClock() = default;
  // Virtual seconds since the clock started.
  virtual double Now() = 0;
  // Lets virtual time reach `t`: a manual clock jumps there, a real one sleeps.
  virtual void SleepUntil(double t) = 0;
};

class TManualClock : public TClock {
 public:
  double Now() override {
    std::lock_guard lock(Mutex_);
    return T_;
  }
  void SleepUntil(double t) override {
    std::lock_guard lock(Mutex_);
    if (t > T_) T_ = t;
  }
  void Advance(double seconds) {
    std::lock_guard lock(Mutex_);
    T_ += seconds;
  }

 private:
  std::mutex Mutex_;
  double T_ = 0;
};

class TScaledClock : public TClock {
 public:
  explicit TScaledClock(double scale)
      : Scale_(scale > 0 ? scale : 1), Start_(std::chrono::steady_clock::now()) {}
  double Now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start_).count() * Scale_;
  }
  void SleepUntil(double t) override {
    const double wait = (t - Now()) / Scale_;
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }

 private:
  double Scale_;
  std::chrono::steady_clock::time_point Start_;
};

}  // namespace norvane::virt
