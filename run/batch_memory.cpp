#include "run/batch_memory.hpp"

#include <algorithm>

#include "inputs/receptor.hpp"
#include "inputs/series.hpp"
#include "outputs/airquality.hpp"
#include "outputs/day_blocks.hpp"
#include "system/platform.hpp"
#include "system/workers.hpp"

namespace tolvane {

namespace {

// A receptor, its grid and its target of every year; its name's text on the heap.
std::uint64_t per_receptor(const BatchNeeds& needs) {
  const auto years = static_cast<std::uint64_t>(std::max(needs.years, 1));
  return years * (sizeof(HourlyGrid) + sizeof(SeriesTarget)) + sizeof(Receptor) + 64;
}

// What a receptor takes of the memory for data: its grids, its receptor and targets,
// its share of the index and of the pass's per-piece counts.
std::uint64_t per_receptor_data(int years) {
  const auto n = static_cast<std::uint64_t>(std::max(years, 1));
  return n * (sizeof(HourlyGrid) + 1024) + sizeof(Receptor);
}

// A decoder's state and input: a gzip member's window is 32 KiB; a zstd frame's is up
// to 8 MiB at the levels zstd writes without --ultra or --long.
std::uint64_t decoder_bytes(Compression compression) {
  switch (compression) {
    case Compression::none:
      return 0;
    case Compression::gzip:
      return std::uint64_t{1} << 20;
    case Compression::zstd:
      return std::uint64_t{9} << 20;
  }
  return 0;
}

// What the run holds besides the grids and the pass: the output channels' buffers (the
// districts lines wait there up to a block, grown to twice what they hold; day lines
// go to the file as they stand; a pair per year of a range), the threads' stacks (the pass's or the
// output's, whichever are more, the two emptying threads', the progress line's), the decoder, and
// room for the allocator's slack.
std::uint64_t fixed_bytes(const BatchNeeds& needs, std::uint64_t receptors, unsigned threads) {
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 20;
  const auto pairs = static_cast<std::uint64_t>(std::max(needs.years, 1));
  const std::uint64_t channels = pairs * 2 * std::min(kBlock, receptors * 256) + (64 << 10);
  // One receptor is read record after record on the run's thread; a window of day
  // lines is built on as many threads as it has receptors, at most the cores.
  const std::uint64_t pass_threads = receptors == 1 && needs.years <= 1 ? 0 : threads;
  const std::uint64_t output_threads =
      std::min<std::uint64_t>(std::max(1u, needs.threads), std::min(kDayLineWindow, receptors));
  const std::uint64_t stack = worker_stack_bytes() + (std::uint64_t{64} << 10);
  const std::uint64_t stacks = (std::max(pass_threads, output_threads) + 2) * stack +
                               (needs.ticker ? std::uint64_t{8} << 20 : 0);
  constexpr std::uint64_t kSlack = std::uint64_t{2} << 20;
  return channels + stacks + decoder_bytes(needs.compression) + kSlack;
}

// The two windows of day lines, one built while the other is written: they take the
// room the pass has given back.
std::uint64_t window_bytes(const BatchNeeds& needs, std::uint64_t receptors) {
  return 2 * std::min<std::uint64_t>(kDayLineWindow, receptors) *
         static_cast<std::uint64_t>(needs.days) * (kDayLineLength + 2);
}

}  // namespace

std::size_t memory_batch_capacity() {
  const std::uint64_t capacity = platform::memory_for_data() / per_receptor_data(1);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(capacity, 1, INT32_MAX));
}

std::int64_t batch_size(std::int64_t total, std::int64_t capacity) {
  if (total <= 0) return capacity;
  const std::int64_t passes = (total + capacity - 1) / capacity;
  return (total + passes - 1) / passes;
}

std::uint64_t run_memory(const BatchNeeds& needs, std::int64_t size, unsigned threads) {
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(1, size));
  // One receptor is read record after record on this thread.
  // The pass's counts are per target: a receptor of a range is a target per year. One
  // target is read record after record on this thread.
  const std::uint64_t targets = n * static_cast<std::uint64_t>(std::max(needs.years, 1));
  const std::uint64_t pass =
      targets == 1 ? 0
                   : pass_memory(static_cast<std::size_t>(targets), threads,
                                 needs.compression != Compression::none, needs.layout);
  return fixed_bytes(needs, n, threads) + n * per_receptor(needs) +
         std::max(pass, window_bytes(needs, n));
}

BatchPlan plan_batches(const BatchNeeds& needs, const RunMemory& memory, std::size_t asked) {
  const std::int64_t total = std::max<std::int64_t>(needs.receptors, 0);
  // No batch is larger than the receptor count, which is a 32-bit value.
  const std::int64_t data_capacity =
      asked > 0 ? static_cast<std::int64_t>(std::min<std::size_t>(asked, INT32_MAX))
                : static_cast<std::int64_t>(std::clamp<std::uint64_t>(
                      memory.data / per_receptor_data(needs.years), 1, INT32_MAX));
  if (memory.left == UINT64_MAX) return {batch_size(total, data_capacity), 0};

  // Under a limit: the whole batch on as many threads as fit, then one thread and the
  // largest batch that fits, at least one receptor.
  const std::int64_t whole = std::max<std::int64_t>(1, std::min(total, data_capacity));
  // A compressed file is decoded on the run's thread while the others convert: a pass
  // takes one thread fewer than the cores.
  const unsigned cores = std::max(1u, needs.threads);
  const unsigned most = needs.compression != Compression::none && cores > 1 ? cores - 1 : cores;
  for (unsigned t = most; t >= 1; --t) {
    if (run_memory(needs, whole, t) <= memory.left) return {batch_size(total, whole), t};
  }
  std::int64_t fits = 1;  // the most receptors known to fit, or the one that must
  std::int64_t over = whole;
  while (over - fits > 1) {
    const std::int64_t mid = fits + (over - fits) / 2;
    (run_memory(needs, mid, 1) <= memory.left ? fits : over) = mid;
  }
  return {batch_size(total, fits), 1};
}

}  // namespace tolvane
