#include "system/workers.hpp"

#include <algorithm>

#include "system/platform.hpp"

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

std::size_t worker_stack_bytes() {
  // The system's default is the stack limit, 8 MiB as a rule.
  return kStackBytes > 0 ? kStackBytes : std::size_t{8} << 20;
}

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
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
    ending_ = true;
  }
  wake_.notify_all();
  for (const auto& t : threads_) platform::join_thread(t->id);
}

void* Workers::thread_main(void* raw) {
  auto* thread = static_cast<Thread*>(raw);
  thread->owner->serve(thread->slot);
  return nullptr;
}

void Workers::serve(unsigned slot) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return ending_ || (round_ != seen && slot < active_); });
      if (ending_) return;
      seen = round_;
    }
    take_items(slot);
    bool last = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      last = --running_ == 0;
    }
    if (last) done_.notify_all();
  }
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

void Workers::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}

unsigned Workers::start(unsigned threads, std::size_t items, Task task, bool caller_takes_a_slot) {
  // Every thread that allocates would otherwise get a malloc arena of its own, each
  // reserving 64 MiB of address space; the tasks allocate their buffers once per
  // pass, so they seldom wait for the one they share.
  static const bool one_arena = (platform::share_one_allocator_arena(), true);
  (void)one_arena;
  wait_idle();
  task_ = std::move(task);
  items_ = items;
  slots_ = std::max(1u, threads);
  next_.store(0);
  failed_.store(false);
  failure_ = nullptr;
  const auto wanted = static_cast<unsigned>(
      std::min<std::size_t>(caller_takes_a_slot ? slots_ - 1 : slots_, items));
  const unsigned allowed = std::min(wanted, worker_hooks().max_started);
  while (threads_.size() < allowed) {
    // Room first: once the thread runs, keeping it must not fail.
    threads_.reserve(threads_.size() + 1);
    auto t = std::make_unique<Thread>();
    t->owner = this;
    t->slot = static_cast<unsigned>(threads_.size());
    if (!platform::start_thread(&Workers::thread_main, t.get(), kStackBytes, t->id)) break;
    threads_.push_back(std::move(t));
  }
  {
    // The task's fields above are seen by every thread that wakes for this round.
    const std::lock_guard<std::mutex> lock(mutex_);
    active_ = std::min(allowed, static_cast<unsigned>(threads_.size()));
    running_ = active_;
    ++round_;
  }
  if (active_ > 0) wake_.notify_all();
  return active_;
}

void Workers::wait() {
  // The slots of the threads that take no part are free: this thread takes one.
  if (active_ < slots_ && next_.load() < items_) take_items(active_);
  wait_idle();
  items_ = 0;
  task_ = nullptr;
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

}  // namespace tolvane
