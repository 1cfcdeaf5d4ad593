#include "records/workers.hpp"

#include <algorithm>

#include "records/platform.hpp"

namespace tolvane {

namespace {

// The tasks keep their data on the heap; a small stack keeps the address space of
// many threads modest (the default is 8 MiB each). Sanitizers need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackBytes = 0;  // the system's default
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kStackBytes = 0;
#else
constexpr std::size_t kStackBytes = 512 << 10;
#endif
#else
constexpr std::size_t kStackBytes = 512 << 10;
#endif

}  // namespace

struct Workers::Thread {
  Workers* owner = nullptr;
  unsigned slot = 0;
  platform::ThreadId id;
};

WorkerHooks& worker_hooks() {
  static WorkerHooks hooks;
  return hooks;
}

Workers::Workers() = default;

Workers::~Workers() {
  join();
}

void* Workers::thread_main(void* raw) {
  auto* thread = static_cast<Thread*>(raw);
  thread->owner->take_items(thread->slot);
  return nullptr;
}

void Workers::take_items(unsigned slot) {
  while (!failed_.load(std::memory_order_relaxed)) {
    const std::size_t item = next_.fetch_add(1, std::memory_order_relaxed);
    if (item >= items_) return;
    try {
      task_(slot, item);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

unsigned Workers::start(unsigned threads, std::size_t items, Task task) {
  // Every thread that allocates would otherwise get a malloc arena of its own, each
  // reserving 64 MiB of address space; the tasks allocate their buffers once per
  // pass, so they seldom wait for the one they share.
  static const bool one_arena = (platform::share_one_allocator_arena(), true);
  (void)one_arena;
  join();
  task_ = std::move(task);
  items_ = items;
  slots_ = std::max(1u, threads);
  next_.store(0);
  failed_.store(false);
  failure_ = nullptr;
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(slots_, items));
  const unsigned allowed = std::min(wanted, worker_hooks().max_started);
  threads_.reset(new Thread[wanted]);

  unsigned& started = started_;
  for (; started < allowed; ++started) {
    Thread& t = threads_[started];
    t.owner = this;
    t.slot = started;
    if (!platform::start_thread(&Workers::thread_main, &t, kStackBytes, t.id)) break;
  }
  return started;
}

void Workers::join() {
  for (unsigned k = 0; k < started_; ++k) platform::join_thread(threads_[k].id);
  started_ = 0;
}

void Workers::wait() {
  // The slots of the threads that did not start are free: this thread takes one.
  if (started_ < slots_ && next_.load() < items_) take_items(started_);
  join();
  items_ = 0;
  task_ = nullptr;
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

}  // namespace tolvane
