/*
 * One thread waits on a condition variable between actions, so stopping cuts the wait short
 * instead of lasting out the period.
 */
#include "system/ticker.hpp"

namespace tolvane {

Ticker::~Ticker() {
  stop();
}

bool Ticker::start(std::chrono::milliseconds period, Action action) {
  stop();
  period_ = period;
  action_ = std::move(action);
  stopping_ = false;
  running_ = platform::start_thread(&Ticker::thread_main, this, 0, thread_);
  return running_;
}

void Ticker::stop() {
  if (!running_) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The lock is released before the join, since run() needs it to wake, see `stopping_` and
  // return.
  platform::join_thread(thread_);
  running_ = false;
}

void* Ticker::thread_main(void* ticker) {
  static_cast<Ticker*>(ticker)->run();
  return nullptr;
}

void Ticker::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, period_);
    if (!stopping_) action_();
  }
}

}  // namespace tolvane
