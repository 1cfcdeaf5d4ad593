// A batch's receptors written through the run's outputs, in receptor order, each as
// its own scan from line 1 would have left it.
#pragma once

#include <cstdint>
#include <span>

#include "inputs/receptor.hpp"
#include "inputs/series.hpp"
#include "outputs/airquality.hpp"
#include "outputs/console_lines.hpp"
#include "outputs/districts.hpp"
#include "outputs/output.hpp"
#include "run/progress.hpp"
#include "run/settings.hpp"

namespace tolvane {

// The outputs of a conversion run in the order in which a receptor reaches them:
// its line on standard output, its districts line, its air quality block.
class RunOutputs {
 public:
  RunOutputs(Channels& channels, const RunSettings& settings);
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  OutputList& list() { return list_; }

 private:
  ConsoleLines console_;
  DistrictsOutput districts_;
  AirQualityOutput air_;
  OutputList list_;
};

// For a subset of the plot file's receptors: a receptor of the batch that took no value
// from a pass that read to the end of the plot file is one the file does not hold. It
// ends the run with the end-of-file fault naming it before any line of the batch is
// written, since the pass has already told (a receptor whose values merely run short
// is written as usual).
void refuse_receptor_not_held(std::int64_t first, std::span<const Receptor> receptors,
                              std::span<const SeriesTarget> targets, const ScanOutcome& outcome,
                              int days, bool flagpoles);

// Writes the receptors of a batch, the first of them receptor number `first`, whose
// pass ended with `outcome`: a receptor whose grid is not full gets its console,
// districts and header lines, and then ends the run with the fault its scan met.
// The latitude and longitude of each receptor are set on the way.
void write_receptors(Channels& channels, const RunSettings& settings, OutputList& outputs,
                     std::int64_t first, std::span<Receptor> receptors,
                     std::span<const SeriesTarget> targets, const ScanOutcome& outcome,
                     Progress& progress);

}  // namespace tolvane
