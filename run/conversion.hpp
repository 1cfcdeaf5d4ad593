// The conversion run: checks the inputs against each other, then drives every
// receptor through conversion, extraction and both output files.
#pragma once

#include <cstddef>

#include "run/progress.hpp"
#include "run/settings.hpp"

namespace tolvane {

// Receptors whose series one pass over the plot file collects. The grids of a
// batch take 36.6 kB each, so the default bounds them to about 150 MB; a capacity of
// 1 reads the plot file once per receptor.
inline constexpr std::size_t kDefaultBatchCapacity = 4096;

// Exit status of a run that stops after a failed count or year check.
inline constexpr int kInputsDisagree = 1;

// Runs the conversion and returns the exit status: 0 done, 1 when the inputs
// disagree (after the check's message lines; waiting for Enter is the dialogue's
// business). A failed read throws RecordFailure; the channels are left for the
// caller to close. The progress is told of every pass and receptor.
int run_conversion(Channels& channels, const RunSettings& settings, Progress& progress,
                   std::size_t batch_capacity = kDefaultBatchCapacity);

}  // namespace tolvane
