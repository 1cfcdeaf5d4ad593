/*
 * Checks a periodic action in real time through an atomic count that the action raises and the
 * test thread polls. One test starts and stops the same object twice; the other holds it
 * repeatedly and looks for an action inside the hold. Waits for progress end on the count, not
 * after a fixed sleep.
 */
#include "system/ticker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane {
namespace {

using std::chrono::milliseconds;

// Waits, up to a generous deadline, until the count reaches `wanted`.
bool reaches(const std::atomic<int>& count, int wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count.load() < wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

TEST(Ticker, RunsItsActionUntilStoppedAndAgainWhenRestarted) {
  Ticker ticker;
  std::atomic<int> ticks{0};
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(testing::Message() << "start " << round);
    // The count carries over between rounds, so the second start must add three ticks of its own.
    const int before = ticks.load();
    ASSERT_TRUE(ticker.start(milliseconds(1), [&] { ++ticks; }));
    ASSERT_TRUE(reaches(ticks, before + 3));
    ticker.stop();
    const int stopped_at = ticks.load();
    // Twenty periods, time enough for a tick that outlived stop to show.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(ticks.load(), stopped_at);
  }
}

TEST(Ticker, TheActionNeverRunsWhileTheOwnerHoldsIt) {
  Ticker ticker;
  std::atomic<int> ticks{0};
  std::atomic<bool> owner_inside{false}, overlapped{false};
  ASSERT_TRUE(ticker.start(milliseconds(1), [&] {
    if (owner_inside.load()) overlapped = true;
    ++ticks;
  }));
  for (int i = 0; i < 20; ++i) {
    const int before = ticks.load();
    {
      const auto held = ticker.hold();
      owner_inside = true;
      // Twice the period, so a tick falls due during the hold.
      std::this_thread::sleep_for(milliseconds(2));
      owner_inside = false;
    }
    ASSERT_TRUE(reaches(ticks, before + 1));
  }
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace tolvane
