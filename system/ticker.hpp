// A thread that runs one action about once a period until it is stopped, for a
// display that polls what another part of the program is doing. The action runs
// with the ticker's lock held; the owner holds the same lock while it changes what
// the action reads, so the two never overlap. The thread starts with every signal
// blocked, as the workers do, so that a signal is always handled by the thread that
// started it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "system/platform.hpp"

namespace tolvane {

class Ticker {
 public:
  using Action = std::function<void()>;

  Ticker() = default;
  ~Ticker();  // stops the thread
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Runs `action` once every `period` on a new thread, the first time one period
  // from now. False when the system refuses the thread: then the action never runs.
  bool start(std::chrono::milliseconds period, Action action);
  // Once it returns, the action runs no more.
  void stop();
  // The lock the action runs under.
  std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

 private:
  static void* thread_main(void* ticker);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::milliseconds period_{0};
  Action action_;
  bool stopping_ = false;
  bool running_ = false;
  platform::ThreadId thread_;
};

}  // namespace tolvane
