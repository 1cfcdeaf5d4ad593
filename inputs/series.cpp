#include "inputs/series.hpp"

#include <new>

#include "inputs/parallel_scan.hpp"
#include "inputs/plot.hpp"
#include "inputs/position_index.hpp"
#include "inputs/scan_progress.hpp"

namespace tolvane {

namespace {

// The pass as one reader: record after record until every target is full.
void scan_in_order(InputChannel& plot, std::span<SeriesTarget> targets, const PositionIndex& index,
                   std::size_t open, std::int64_t needed, float factor, const PlotReading& reading,
                   ScanOutcome& outcome) {
  const std::size_t reach = plot_reach(reading.layout);
  std::string_view record;
  PlotRecord r;
  FieldFault fault;
  PositionMemo memo(targets.size());
  std::uint32_t first_target = PositionIndex::kNone;
  while (open > 0) {
    if (!try_read_record(plot, record, reach)) {
      outcome.complete = false;
      outcome.failure = end_of_input(plot);
      return;
    }
    if ((plot.reader.line_number() & 1023) == 0) note_scan_offset(input_progress(plot));
    const PlotConversion read = match_record(record, reading, index, memo, r, first_target, fault);
    if (read == PlotConversion::other_year) continue;
    if (read == PlotConversion::bad_field) {
      throw RecordFailure(plot_fault(plot, plot.reader.line_number(), fault));
    }
    outcome.year_found = true;
    if (first_target != PositionIndex::kNone) {
      open -= place_match(targets, index, first_target, r.concentration / factor, r.mmdd, needed);
    }
  }
}

// Whether the pass ended because the source could give no more: where its decoder met
// that fault depends on how much it was asked for at a time, so it is reported for the
// member, not at a line.
bool ended_by_source(const InputChannel& plot, const ScanOutcome& outcome) {
  if (outcome.complete || !outcome.failure) return false;
  const Fault fault = outcome.failure->fault;
  return fault == Fault::read_failed ||
         (fault == Fault::end_of_file && plot.source.fault().kind == SourceFault::cut_short);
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
      scan_in_order(plot, targets, index, targets.size(), needed, factor, reading, outcome);
    }
  } catch (const RecordFailure& failure) {
    outcome.complete = false;
    outcome.failure = failure.error();
  } catch (const std::bad_alloc&) {
    // On this thread or carried from a worker, somewhere in the pass: the run ends
    // here, not at a receptor.
    throw RecordFailure(out_of_memory_reading(plot, false));
  }
  // No value from a compressed file is taken before the members that supplied the
  // text read have passed their checks: a failure ends the run before any line of
  // the batch is written, wherever the pass stopped.
  if (!plot.source.text_sound(plot.reader.offset(), ended_by_source(plot, outcome))) {
    throw RecordFailure(read_fault(plot, plot.source.fault(), 0));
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
