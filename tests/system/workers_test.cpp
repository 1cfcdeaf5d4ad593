/*
 * Checks that a task's items all run, and that an exception from one comes back through wait, even
 * when fewer threads start than were asked for. The thread limit is a shared hook, set before
 * start and reset when the case ends. Callbacks record into atomics, which are read after wait has
 * returned.
 */
#include "system/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tolvane {
namespace {

// The destructor resets the whole hook object, so guards must not be nested: the inner one would
// lift the outer limit.
struct Refusals {
  explicit Refusals(unsigned max_started) { worker_hooks().max_started = max_started; }
  ~Refusals() { worker_hooks() = {}; }
};

TEST(Workers, EveryItemRunsOnceOnItsSlotWhateverTheThreadsGranted) {
  struct Case {
    unsigned threads;
    std::size_t items;
    unsigned granted;  // threads the system lets start
  };
  // {4, 100, 0} lets no thread start, yet all 100 items must run; {8, 3, 8} caps the started
  // threads at min(8, 3) = 3.
  const Case cases[] = {{1, 5, 1}, {4, 100, 4}, {4, 100, 2}, {4, 100, 0}, {8, 3, 8}, {3, 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.threads << " threads, " << c.items << " items, " << c.granted << " granted");
    const Refusals refusals(c.granted);
    std::vector<std::atomic<int>> runs(c.items);
    auto busy = std::make_unique<std::atomic<bool>[]>(c.threads);
    std::atomic<bool> shared_slot{false}, bad_slot{false};
    Workers workers;
    const unsigned started = workers.start(c.threads, c.items, [&](unsigned slot, std::size_t i) {
      if (slot >= c.threads) {
        bad_slot = true;
        return;
      }
      // The exchange returns the old flag: true means another item is still inside this slot.
      if (busy[slot].exchange(true)) shared_slot = true;
      ++runs[i];
      busy[slot] = false;
    });
    EXPECT_LE(started, std::min<std::size_t>(c.granted, c.items));
    workers.wait();
    EXPECT_FALSE(bad_slot);
    EXPECT_FALSE(shared_slot);
    for (std::size_t i = 0; i < c.items; ++i) EXPECT_EQ(runs[i], 1) << "item " << i;
  }
}

TEST(Workers, AnItemsExceptionReachesTheCallingThread) {
  for (const unsigned granted : {4u, 1u, 0u}) {
    SCOPED_TRACE(testing::Message() << granted << " threads granted");
    const Refusals refusals(granted);
    Workers workers;
    workers.start(4, 50, [](unsigned, std::size_t i) {
      if (i == 17) throw std::runtime_error("item 17");
    });
    // The inner catch checks the message, then rethrows so that EXPECT_THROW still sees the type.
    EXPECT_THROW(
        {
          try {
            workers.wait();
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 17");
            throw;
          }
        },
        std::runtime_error);
    // The same workers serve the next task.
    std::atomic<int> ran{0};
    workers.start(4, 10, [&](unsigned, std::size_t) { ++ran; });
    workers.wait();
    EXPECT_EQ(ran, 10);
  }
}

}  // namespace
}  // namespace tolvane
