// Work shared among threads. The items of a task run on up to the number of threads
// asked for, each item exactly once, while the calling thread goes on; wait() then
// returns once they have all run. The threads stay, parked, for the next task and end
// with the Workers: a pass of many short tasks starts its threads once. A thread
// that cannot be created means fewer threads, down to the calling thread doing every
// item itself in wait(), so the result never depends on how many threads the system
// grants. An exception thrown by an item stops the
// others from taking new items and is rethrown by wait() on the calling thread.
//
// Workers start with small stacks (the tasks keep their buffers on the heap) and
// with every signal blocked, so that a signal is always handled by the calling
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane {

// For tests: at most this many threads take part in any one start(); the creation
// of the others fails as if the system had refused it.
struct WorkerHooks {
  unsigned max_started = static_cast<unsigned>(-1);
};
WorkerHooks& worker_hooks();

// The address space a worker thread's stack takes.
std::size_t worker_stack_bytes();

class Workers {
 public:
  // item runs on the thread of `slot`; a slot is below the number of threads asked
  // for and no two items run on one slot at the same time, so per-slot buffers can
  // be indexed by it.
  using Task = std::function<void(unsigned slot, std::size_t item)>;

  Workers();
  // Waits for the task, ends and joins the threads; an exception not collected by
  // wait() is dropped.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts task(slot, item) for every item in [0, items) on up to `threads` threads.
  // Returns the number of threads taking part; the earlier task must have been waited
  // for. With `caller_takes_a_slot`, one of the threads is the calling thread, in
  // wait(): a caller with nothing else to do keeps its core busy, and the scheduler
  // has one thread fewer to place (two threads woken at once may both be queued on
  // one core while another core idles for several milliseconds).
  unsigned start(unsigned threads, std::size_t items, Task task, bool caller_takes_a_slot = false);
  // Returns once every item has run (the calling thread takes the items of the
  // threads that could not be started); rethrows the first exception of an item.
  void wait();

 private:
  struct Thread;
  static void* thread_main(void* thread);
  void serve(unsigned slot);
  void take_items(unsigned slot);
  void wait_idle();

  Task task_;
  std::size_t items_ = 0;
  unsigned slots_ = 0;  // threads asked for
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex failure_mutex_;
  std::exception_ptr failure_;

  // The parked threads: a new task raises the round, and the threads of the slots
  // below `active_` run it; `running_` counts those not yet done.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t round_ = 0;
  unsigned active_ = 0;
  unsigned running_ = 0;
  bool ending_ = false;
  std::vector<std::unique_ptr<Thread>> threads_;  // alive, by slot
};

}  // namespace tolvane
