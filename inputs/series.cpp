#include "inputs/series.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "inputs/parallel_scan.hpp"
#include "inputs/plot.hpp"
#include "inputs/position_index.hpp"
#include "inputs/scan_progress.hpp"

namespace tolvane {

namespace {

// The pass as one reader: record after record until every target is full or its own
// scan refused a record.
void scan_in_order(InputChannel& plot, std::span<SeriesTarget> targets, const PositionIndex& index,
                   std::size_t open, std::int64_t needed, float factor, const PlotReading& reading,
                   const ScanTuning& tuning, ScanOutcome& outcome) {
  const bool leap = needed > std::int64_t{365} * kHoursPerDay;
  PlotRecordReader reader(reading, index, targets.size(), leap);
  std::vector<char> refused(targets.size(), 0);
  bool first = true;
  bool hours_checked = false;
  std::string_view line;
  TakenRecord r;
  FieldFault fault;
  const auto count_reads = [&] {
    if (tuning.reads != nullptr) tuning.reads->general += reader.general_reads();
    outcome.years_found |= reader.years_met();
  };
  while (open > 0) {
    if (!try_read_record(plot, line, reader.line_reach())) {
      outcome.complete = false;
      outcome.failure = end_of_input(plot);
      break;
    }
    if (first) hours_checked = plot_hour(line, reading.layout) == 1;
    first = false;
    if ((plot.reader.line_number() & 1023) == 0) note_scan_offset(input_progress(plot));
    const PlotConversion read = reader.take(line, r, fault);
    if (passed_over(read)) continue;
    if (read == PlotConversion::bad_field) {
      count_reads();
      throw RecordFailure(plot_fault(plot, plot.reader.line_number(), fault));
    }
    if (r.position == PositionIndex::kNone) continue;
    // Every target at the position that still lacks values takes the record at its
    // next slot, unless the record does not fit that slot: its scan then ends here.
    const float value = divided_by_factor(r.concentration, factor);
    for (std::uint32_t i = r.position; i != PositionIndex::kNone; i = index.next(i)) {
      SeriesTarget& t = targets[i];
      if (t.found == needed || refused[i]) continue;
      if (!fits_slot(r.hour, r.cut, t.found, hours_checked)) {
        refused[i] = 1;
        outcome.complete = false;
        outcome.target_failures.push_back(
            {i, plot_slot_fault(plot, plot.reader.line_number(), reading.layout, r.hour, r.cut,
                                t.found, target_leap(reading, i, index.stride(), leap))});
        --open;
        continue;
      }
      store_match(*t.grid, t.found++, value, r.mmdd);
      if (t.found == needed) --open;
    }
  }
  count_reads();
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

  // A range's targets stand year after year, the same receptors in each.
  const PositionIndex index(targets, targets.size() / static_cast<std::size_t>(reading.years));
  try {
    plotskipheader(plot, reading.header_lines);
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
  std::sort(outcome.target_failures.begin(), outcome.target_failures.end(),
            [](const TargetFailure& a, const TargetFailure& b) { return a.target < b.target; });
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
  if (!outcome.complete) throw RecordFailure(*outcome.failure_of(0));
}

}  // namespace tolvane
