// How the receptors are shared out among passes: the fewest passes the capacity
// allows, evenly sized, so that no pass is left with a handful of receptors that a
// single core would then scan alone; and how many a pass takes, on how many threads,
// under a limit of the address space.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "inputs/plot_layout.hpp"
#include "inputs/scan_types.hpp"
#include "run/batch_memory.hpp"

namespace tolvane {
namespace {

struct SizeCase {
  std::int64_t total;
  std::int64_t capacity;
  std::int64_t size;
};

// clang-format off
const SizeCase kSizeCases[] = {
  {4097, 4096, 2049},  // two passes, not 4096 and 1
  {4096, 4096, 4096},
  {8193, 4096, 2731},  // three passes of 2731, 2731, 2731
  {10, 7, 5},
  {10, 2, 2},
  {10, 1, 1},
  {1, 5, 1},
  {500, 163000, 500},
};
// clang-format on

TEST(BatchSize, FewestPassesEvenlySized) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(std::to_string(c.total) + " receptors, capacity " + std::to_string(c.capacity));
    const std::int64_t size = batch_size(c.total, c.capacity);
    EXPECT_EQ(size, c.size);
    EXPECT_LE(size, c.capacity);
    const std::int64_t passes = (c.total + size - 1) / size;
    EXPECT_EQ(passes, (c.total + c.capacity - 1) / c.capacity);
  }
}

TEST(BatchSize, TheMemoryAllowsAtLeastOneReceptor) {
  EXPECT_GE(memory_batch_capacity(), 1u);
}

// On a ladder of address space left, the plan never shrinks as the room grows: the
// threads and the batch only grow, a batch smaller than the whole is planned on one
// thread alone, and the plan's memory fits the room whenever the least plan does.
TEST(BatchPlan, MoreRoomNeverGivesALesserPlan) {
  const PlotLayout aermod =
      plot_layout_from("* FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)");
  for (const Compression compression : {Compression::none, Compression::gzip, Compression::zstd}) {
    for (const std::int64_t receptors : {1, 2, 100, 5000}) {
      for (const unsigned threads : {1u, 4u, 14u}) {
        for (const bool ticker : {false, true}) {
          SCOPED_TRACE(std::to_string(static_cast<int>(compression)) + " compression, " +
                       std::to_string(receptors) + " receptors, " + std::to_string(threads) +
                       " threads" + (ticker ? ", a progress line" : ""));
          const BatchNeeds needs{
              receptors,   366,
              compression, compression == Compression::none ? kClassicLayout : aermod,
              threads,     ticker};
          const std::int64_t whole = batch_size(receptors, receptors);
          BatchPlan before{0, 0};
          for (std::uint64_t left = 1 << 20; left < (std::uint64_t{8} << 30); left += left / 8) {
            const BatchPlan plan = plan_batches(needs, {UINT64_MAX, left});
            ASSERT_GE(plan.size, before.size) << left;
            ASSERT_GE(plan.threads, before.threads) << left;
            ASSERT_GE(plan.threads, 1u) << left;
            ASSERT_LE(plan.threads, threads) << left;
            if (plan.size < whole) {
              ASSERT_EQ(plan.threads, 1u) << left;
            }
            if (run_memory(needs, 1, 1) <= left) {
              ASSERT_LE(run_memory(needs, plan.size, plan.threads), left) << left;
            }
            before = plan;
          }
          EXPECT_EQ(before.size, whole);  // at 8 GiB every batch is whole
        }
      }
    }
  }
}

// Without a limit of the address space the batch is what the memory for data holds,
// and the pass takes its threads as the cores give them; a capacity asked for is kept.
TEST(BatchPlan, WithoutALimitTheDataMemoryAloneDecides) {
  const BatchNeeds needs{4097, 365, Compression::none, kClassicLayout, 8, false};
  const std::uint64_t per_receptor = 37 * 1024;  // a grid of 36.6 kB, its receptor and share
  struct Case {
    std::uint64_t data;
    std::size_t asked;
    std::int64_t size;
  };
  const Case cases[] = {
      {UINT64_MAX, 0, 4097}, {4000 * per_receptor, 0, 2049}, {0, 0, 1},
      {UINT64_MAX, 1, 1},    {UINT64_MAX, 10, 10},           {0, 4096, 2049},
  };
  for (const Case& c : cases) {
    const BatchPlan plan = plan_batches(needs, {c.data, UINT64_MAX}, c.asked);
    EXPECT_EQ(plan.size, c.size) << c.data << " bytes, " << c.asked << " asked";
    EXPECT_EQ(plan.threads, 0u);
  }
}

// A range of years holds a grid per receptor and year at once: under a limit, and in
// the memory for data, the batch takes fewer receptors, never more grids than fit.
TEST(BatchPlan, ARangeHoldsAGridPerReceptorAndYear) {
  const PlotLayout aermod =
      plot_layout_from("* FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)");
  constexpr std::uint64_t kRoom = std::uint64_t{512} << 20;
  for (const std::int64_t receptors : {100, 5000}) {
    for (const int years : {1, 5, 50}) {
      SCOPED_TRACE(std::to_string(receptors) + " receptors, " + std::to_string(years) + " years");
      BatchNeeds needs{receptors, 366, Compression::none, aermod, 8, false};
      needs.years = years;
      for (const RunMemory memory : {RunMemory{UINT64_MAX, kRoom}, RunMemory{kRoom, UINT64_MAX}}) {
        const BatchPlan plan = plan_batches(needs, memory);
        const auto grids = static_cast<std::uint64_t>(plan.size) * years * sizeof(HourlyGrid);
        EXPECT_LE(grids, kRoom);
        if (memory.left != UINT64_MAX) {
          EXPECT_LE(run_memory(needs, plan.size, plan.threads), kRoom);
        }
        if (years == 1 || receptors == 100) {
          EXPECT_EQ(plan.size, receptors);  // room enough for one pass
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane
