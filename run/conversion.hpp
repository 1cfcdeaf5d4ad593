// The conversion run: checks the inputs against each other, then drives every
// receptor through conversion, extraction and both output files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/progress.hpp"
#include "run/settings.hpp"

namespace tolvane {

// Receptors whose series one pass over the plot file collects. By default (0) as
// many as the memory this process may fill holds (platform::memory_for_data: each
// receptor's grid takes 36.6 kB), so that most runs take one pass; a capacity of 1
// reads the plot file once per receptor.
inline constexpr std::size_t kDefaultBatchCapacity = 0;

// The capacity the memory allows, at least 1.
std::size_t memory_batch_capacity();

// How many receptors each pass takes: `total` in the fewest batches of at most
// `capacity`, sized evenly (4097 receptors at capacity 4096 are two passes of 2049 and
// 2048, not 4096 and 1, whose last pass would run on one core).
std::int64_t batch_size(std::int64_t total, std::int64_t capacity);

// Exit status of a run that stops after a failed count or year check.
inline constexpr int kInputsDisagree = 1;

// Runs the conversion and returns the exit status: 0 done, 1 when the inputs
// disagree (after the check's message lines, and one line on `err_fd` that says
// the same; waiting for Enter is the dialogue's business). A run that ends with
// receptors that no UTM zone holds says so on `err_fd` at its end. A failed read throws
// RecordFailure; the channels are left for the caller to close. The progress is told of every pass
// and receptor.
int run_conversion(Channels& channels, const RunSettings& settings, Progress& progress, int err_fd,
                   std::size_t batch_capacity = kDefaultBatchCapacity);

}  // namespace tolvane
