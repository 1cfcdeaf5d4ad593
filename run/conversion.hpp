// The conversion run: checks the inputs against each other, then drives every
// receptor through conversion, extraction and both output files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/batch_memory.hpp"
#include "run/progress.hpp"
#include "run/settings.hpp"

namespace tolvane {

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
