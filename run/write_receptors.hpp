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

// Writes the receptors of a batch, the first of them receptor number `first`, whose
// pass ended with `outcome`: a receptor whose grid is not full gets its console,
// districts and header lines, and then ends the run with the fault its scan met.
// The latitude and longitude of each receptor are set on the way.
void write_receptors(Channels& channels, const RunSettings& settings, OutputList& outputs,
                     std::int64_t first, std::span<Receptor> receptors,
                     std::span<const SeriesTarget> targets, const ScanOutcome& outcome,
                     Progress& progress);

}  // namespace tolvane
