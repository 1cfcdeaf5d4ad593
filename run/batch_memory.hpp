// How many receptors each pass over the plot file takes, and on how many threads: as
// many as the memory left to the run holds. The receptors' grids, the pass's pieces
// and buffers, the threads' stacks, the decoder of a compressed file and the output's
// buffers are fitted together into what a limit of the address space (`ulimit -v`,
// `ulimit -d`) leaves, fewer threads before a smaller batch, so that a run that
// succeeds under one limit succeeds under every larger one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inputs/plot_layout.hpp"
#include "system/source.hpp"

namespace tolvane {

// Receptors whose series one pass over the plot file collects. By default (0) as
// many as the memory holds (platform::memory_for_data and address_space_left: each
// receptor's grid takes 36.6 kB), so that most runs take one pass; a capacity of 1
// reads the plot file once per receptor.
inline constexpr std::size_t kDefaultBatchCapacity = 0;

// The capacity the memory for data allows, at least 1 (a limit of the address space
// aside).
std::size_t memory_batch_capacity();

// How many receptors each pass takes: `total` in the fewest batches of at most
// `capacity`, sized evenly (4097 receptors at capacity 4096 are two passes of 2049 and
// 2048, not 4096 and 1, whose last pass would run on one core).
std::int64_t batch_size(std::int64_t total, std::int64_t capacity);

// What decides the plan besides the memory.
struct BatchNeeds {
  std::int64_t receptors = 0;
  int days = 365;
  Compression compression = Compression::none;
  PlotLayout layout;
  unsigned threads = 1;  // the threads a pass and the output take by default
  bool ticker = false;   // a progress line is drawn from a thread of its own
  // The years of a range, whose grids a receptor holds at once: the pass fills a grid
  // per receptor and year.
  int years = 1;
};

// The memory a run may fill: `data` for the grids (memory_for_data), and the address
// space a limit leaves (address_space_left; UINT64_MAX when none applies).
struct RunMemory {
  std::uint64_t data = UINT64_MAX;
  std::uint64_t left = UINT64_MAX;
};

struct BatchPlan {
  std::int64_t size = 1;  // receptors a pass takes (the last may take fewer)
  unsigned threads = 0;   // the most threads a pass takes; 0: as many as the cores give
};

// `asked` receptors a pass (0: as many as the memory holds).
BatchPlan plan_batches(const BatchNeeds& needs, const RunMemory& memory, std::size_t asked = 0);

// The address space a run of `size` receptors a pass on `threads` threads takes at
// most, besides what the process held when the plan was made.
std::uint64_t run_memory(const BatchNeeds& needs, std::int64_t size, unsigned threads);

}  // namespace tolvane
