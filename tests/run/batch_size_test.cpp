// How the receptors are shared out among passes: the fewest passes the capacity
// allows, evenly sized, so that no pass is left with a handful of receptors that a
// single core would then scan alone.
#include <gtest/gtest.h>

#include "run/conversion.hpp"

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

}  // namespace
}  // namespace tolvane
