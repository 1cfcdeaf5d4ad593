#include "inputs/series.hpp"

#include "inputs/parallel_scan.hpp"
#include "inputs/plot.hpp"
#include "inputs/position_index.hpp"

namespace tolvane {

namespace {

// The pass as one reader: record after record until every target is full.
void scan_in_order(InputChannel& plot, std::span<SeriesTarget> targets, const PositionIndex& index,
                   std::size_t open, std::int64_t needed, float factor, ScanOutcome& outcome) {
  std::string_view record;
  while (open > 0) {
    if (!try_read_record(plot, record, kPlotRecordReach)) {
      outcome.complete = false;
      outcome.failure = end_of_input(plot);
      return;
    }
    const PlotRecord r = plot_fields(record, plot);
    const std::uint32_t head = index.first(r.easting, r.northing);
    if (head != PositionIndex::kNone) {
      open -= place_match(targets, index, head, r.concentration / factor, r.mmdd, needed);
    }
  }
}

}  // namespace

ScanOutcome seriesscan(InputChannel& plot, std::span<SeriesTarget> targets, int days,
                       float factor) {
  ScanOutcome outcome;
  const std::int64_t needed = std::int64_t{days} * kHoursPerDay;
  for (SeriesTarget& t : targets) t.found = 0;
  if (targets.empty() || needed <= 0) return outcome;

  const PositionIndex index(targets);
  try {
    plotskipheader(plot);
    // One receptor is read exactly as its own scan reads it; a batch shares the
    // parse among the cores, with the same result.
    const unsigned threads = scan_threads();
    if (targets.size() > 1 && threads > 1) {
      scan_in_parallel(plot, targets, index, needed, factor, threads, outcome);
    } else {
      scan_in_order(plot, targets, index, targets.size(), needed, factor, outcome);
    }
  } catch (const RecordFailure& failure) {
    outcome.complete = false;
    outcome.failure = failure.error();
  }
  return outcome;
}

void seriesextract(InputChannel& plot, float easting, float northing, int days, float factor,
                   HourlyGrid& grid) {
  SeriesTarget target{easting, northing, &grid, 0};
  ScanOutcome outcome = seriesscan(plot, {&target, 1}, days, factor);
  if (!outcome.complete) throw RecordFailure(std::move(*outcome.failure));
}

}  // namespace tolvane
