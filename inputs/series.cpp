#include "inputs/series.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "inputs/plot.hpp"

namespace tolvane {

namespace {

// The key of an exact position. Minus zero is folded onto plus zero so that the two
// compare equal, as floats do.
std::uint64_t position_key(float easting, float northing) {
  if (easting == 0) easting = 0.0f;
  if (northing == 0) northing = 0.0f;
  return (std::uint64_t{std::bit_cast<std::uint32_t>(easting)} << 32) |
         std::bit_cast<std::uint32_t>(northing);
}

// Open-addressing index from an exact position to the first target there; targets
// sharing a position are chained in file order. NaN positions are never entered, so
// a NaN in the plot file matches nothing.
class PositionIndex {
 public:
  explicit PositionIndex(std::span<const SeriesTarget> targets) : next_(targets.size(), kNone) {
    std::size_t capacity = 16;
    while (capacity < targets.size() * 2) capacity <<= 1;
    mask_ = capacity - 1;
    keys_.assign(capacity, 0);
    heads_.assign(capacity, kNone);
    std::vector<std::uint32_t> tails(capacity, kNone);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const SeriesTarget& t = targets[i];
      if (std::isnan(t.easting) || std::isnan(t.northing)) continue;
      std::uint64_t key = position_key(t.easting, t.northing);
      std::size_t slot = find(key);
      if (heads_[slot] == kNone) {
        keys_[slot] = key;
        heads_[slot] = static_cast<std::uint32_t>(i);
      } else {
        next_[tails[slot]] = static_cast<std::uint32_t>(i);
      }
      tails[slot] = static_cast<std::uint32_t>(i);
    }
  }

  static constexpr std::uint32_t kNone = 0xffffffffu;

  // First target at the position, or kNone.
  std::uint32_t first(float easting, float northing) const {
    if (std::isnan(easting) || std::isnan(northing)) return kNone;
    return heads_[find(position_key(easting, northing))];
  }
  std::uint32_t next(std::uint32_t target) const { return next_[target]; }

 private:
  std::size_t find(std::uint64_t key) const {
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    while (heads_[slot] != kNone && keys_[slot] != key) slot = (slot + 1) & mask_;
    return slot;
  }

  std::size_t mask_ = 0;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> heads_;
  std::vector<std::uint32_t> next_;
};

}  // namespace

ScanOutcome seriesscan(InputChannel& plot, std::span<SeriesTarget> targets, int days,
                       float factor) {
  ScanOutcome outcome;
  const std::int64_t needed = std::int64_t{days} * kHoursPerDay;
  std::size_t open = 0;  // targets whose grids are not full yet
  for (SeriesTarget& t : targets) {
    t.found = 0;
    if (t.found < needed) ++open;
  }
  if (open == 0) return outcome;

  const PositionIndex index(targets);
  try {
    plotskipheader(plot);
    std::string_view record;
    while (open > 0) {
      if (!try_read_record(plot, record, kPlotRecordReach)) {
        RecordError e = error_at(plot, Fault::end_of_file);
        e.line = plot.reader.line_number() + 1;
        outcome.complete = false;
        outcome.failure = std::move(e);
        return outcome;
      }
      const PlotRecord r = plot_fields(record, plot);
      for (std::uint32_t i = index.first(r.easting, r.northing); i != PositionIndex::kNone;
           i = index.next(i)) {
        SeriesTarget& t = targets[i];
        if (t.found == needed) continue;
        const std::int64_t k = t.found++;
        t.grid->hours[static_cast<std::size_t>(k)] = r.concentration / factor;
        if (k % kHoursPerDay == kHoursPerDay - 1) {
          t.grid->date[static_cast<std::size_t>(k / kHoursPerDay)] = r.mmdd;
        }
        if (t.found == needed) --open;
      }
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
