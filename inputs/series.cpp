#include "inputs/series.hpp"

#include <new>

#include "inputs/parallel_scan.hpp"
#include "inputs/plot.hpp"
#include "inputs/position_index.hpp"
#include "inputs/scan_progress.hpp"

namespace tolvane {

namespace {

// Gives one matching value to every target at the position (the chain from
// `first_target`) that still lacks values, at its next slot. Returns how many targets
// became full.
std::size_t place_match(std::span<SeriesTarget> targets, const PositionIndex& index,
                        std::uint32_t first_target, float value, std::int32_t mmdd,
                        std::int64_t needed) {
  std::size_t filled = 0;
  for (std::uint32_t i = first_target; i != PositionIndex::kNone; i = index.next(i)) {
    SeriesTarget& t = targets[i];
    if (t.found == needed) continue;
    store_match(*t.grid, t.found++, value, mmdd);
    if (t.found == needed) ++filled;
  }
  return filled;
}

// The pass as one reader: record after record until every target is full.
void scan_in_order(InputChannel& plot, std::span<SeriesTarget> targets, const PositionIndex& index,
                   std::size_t open, std::int64_t needed, float factor, const PlotReading& reading,
                   const ScanTuning& tuning, ScanOutcome& outcome) {
  PlotRecordReader reader(reading, index, targets.size(),
                          needed > std::int64_t{365} * kHoursPerDay);
  std::string_view line;
  TakenRecord r;
  FieldFault fault;
  while (open > 0) {
    if (!try_read_record(plot, line, reader.line_reach())) {
      outcome.complete = false;
      outcome.failure = end_of_input(plot);
      break;
    }
    if ((plot.reader.line_number() & 1023) == 0) note_scan_offset(input_progress(plot));
    const PlotConversion read = reader.take(line, r, fault);
    if (read == PlotConversion::other_year) continue;
    if (read == PlotConversion::bad_field) {
      if (tuning.reads != nullptr) tuning.reads->general += reader.general_reads();
      throw RecordFailure(plot_fault(plot, plot.reader.line_number(), fault));
    }
    outcome.year_found = true;
    if (r.position != PositionIndex::kNone) {
      open -= place_match(targets, index, r.position, r.concentration / factor, r.mmdd, needed);
    }
  }
  if (tuning.reads != nullptr) tuning.reads->general += reader.general_reads();
}

}  // namespace

ScanOutcome series_scan(InputChannel& plot, std::span<SeriesTarget> targets, int days, float factor,
                        const PlotReading& reading, const ScanTuning& tuning) {
  ScanOutcome outcome;
  const std::int64_t needed = std::int64_t{days} * kHoursPerDay;
  for (SeriesTarget& t : targets) t.found = 0;
  if (targets.empty() || needed <= 0) return outcome;

  const PositionIndex index(targets);
  try {
    plotskipheader(plot);
    // One receptor is read exactly as its own scan reads it; a batch is read in
    // pieces shared among the cores (one core included), with the same result.
    if (targets.size() > 1 && !tuning.in_order) {
      scan_in_parallel(plot, targets, index, needed, factor, reading, tuning, outcome);
    } else {
      scan_in_order(plot, targets, index, targets.size(), needed, factor, reading, tuning, outcome);
    }
  } catch (const RecordFailure& failure) {
    outcome.complete = false;
    outcome.failure = failure.error();
  } catch (const std::bad_alloc&) {
    // On this thread or carried from a worker, somewhere in the pass: the run ends
    // here, not at a receptor.
    throw RecordFailure(out_of_memory_reading(plot, false));
  }
  return outcome;
}

void seriesextract(InputChannel& plot, float easting, float northing, int days, float factor,
                   HourlyGrid& grid, const PlotReading& reading) {
  SeriesTarget target{easting, northing, &grid, 0};
  ScanOutcome outcome = series_scan(plot, {&target, 1}, days, factor, reading);
  if (!outcome.complete) throw RecordFailure(std::move(*outcome.failure));
}

}  // namespace tolvane
