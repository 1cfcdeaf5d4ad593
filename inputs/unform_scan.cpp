// The pass over a binary POSTFILE: one thread, in file order. A record holds the hour
// of every receptor, so each record read moves one value into each target's grid, at
// the slot the targets share; the file is read once, at the speed of reading it.
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "inputs/plot.hpp"
#include "inputs/scan_progress.hpp"
#include "inputs/unform.hpp"
#include "inputs/unform_stream.hpp"

namespace tolvane {

namespace {

// Whether the pass ended because the source could give no more: a compressed file
// that is corrupt or ends early is reported for its member.
bool ended_by_source(const InputChannel& plot, const ScanOutcome& outcome) {
  if (outcome.complete || !outcome.failure) return false;
  const Fault fault = outcome.failure->fault;
  return fault == Fault::read_failed ||
         (fault == Fault::end_of_file && plot.source.fault().kind == SourceFault::cut_short);
}

// A record whose hour is not the one due at slot k.
RecordError wrong_hour(const InputChannel& plot, const UnformStream& stream, std::int32_t hour,
                       std::int64_t k, bool leap) {
  RecordError e = plot_slot_fault(plot, 0, kClassicLayout, hour, false, k, leap);
  e.line = 0;
  e.detail = "the record at byte " + std::to_string(stream.offset()) +
             "; a record written twice or a missing hour";
  return e;
}

// The nearest 32-bit floats to a record's values, divided by the factor: in runs the
// compiler turns into vector instructions, with exactly the results of one at a time.
void convert_values(const char* at, std::int32_t width, float factor, std::span<float> out) {
  const std::size_t n = out.size();
  if constexpr (std::endian::native == std::endian::little) {
    if (width == 8) {
      for (std::size_t i = 0; i < n; ++i) {
        double value;
        std::memcpy(&value, at + 8 * i, sizeof value);
        out[i] = static_cast<float>(value);
      }
    } else {
      std::memcpy(out.data(), at, n * sizeof(float));
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = unform_real(at + i * width, width);
  }
  for (std::size_t i = 0; i < n; ++i) out[i] /= factor;
}

// The values of the hours of one day row, hour after hour, moved into the grids a row
// at a time: a grid takes its 24 values in one place rather than one value in each of
// the targets' grids per hour, which would touch as many pages per hour as there are
// targets.
class DayRow {
 public:
  explicit DayRow(std::span<SeriesTarget> targets)
      : targets_(targets), values_(targets.size() * kHoursPerDay) {}

  // Room for the next hour's values of every target.
  std::span<float> next_hour() {
    return std::span(values_).subspan(held_ * targets_.size(), targets_.size());
  }
  // The hour's values are in place; the 24th labels the row with its MMDD.
  void take(std::int32_t mmdd) {
    if (++held_ == kHoursPerDay) {
      mmdd_ = mmdd;
      flush();
    }
  }
  // Moves the hours held into the grids.
  void flush() {
    const std::size_t n = targets_.size();
    const auto first = static_cast<std::size_t>(row_ * kHoursPerDay);
    for (std::size_t i = 0; i < n; ++i) {
      SeriesTarget& t = targets_[i];
      float* to = t.grid->hours.data() + first;
      const float* from = values_.data() + i;
      if (held_ == kHoursPerDay) {
        float row[kHoursPerDay];  // a whole row: 24 known loads, then one copy
        for (std::size_t h = 0; h < kHoursPerDay; ++h) row[h] = from[h * n];
        std::memcpy(to, row, sizeof row);
      } else {
        for (std::size_t h = 0; h < held_; ++h) to[h] = from[h * n];
      }
      if (held_ == kHoursPerDay) t.grid->date[static_cast<std::size_t>(row_)] = mmdd_;
      t.found = static_cast<std::int64_t>(first + held_);
    }
    if (held_ == kHoursPerDay) ++row_;
    held_ = 0;
  }

 private:
  std::span<SeriesTarget> targets_;
  std::vector<float> values_;
  std::size_t held_ = 0;
  std::int64_t row_ = 0;
  std::int32_t mmdd_ = 0;
};

// One year of the pass: its targets, how many values each takes (24 x the days of its
// calendar), how many it has taken, its day row and the wrong hour that ended it.
struct YearFill {
  YearFill(std::span<SeriesTarget> targets, std::int64_t needed)
      : targets(targets), needed(needed), row(targets) {}

  std::span<SeriesTarget> targets;
  std::int64_t needed;
  std::int64_t k = 0;
  DayRow row;
  std::optional<RecordError> refusal;

  bool open() const { return k < needed && !refusal; }
};

// The years of the reading: one of `days` days, or a range's, each of its own calendar.
std::vector<YearFill> year_fills(std::span<SeriesTarget> targets, int days,
                                 const UnformReading& reading) {
  std::vector<YearFill> years;
  years.reserve(static_cast<std::size_t>(reading.years));
  const auto count = static_cast<std::size_t>(reading.years);
  const std::size_t n = targets.size() / count;
  for (std::size_t place = 0; place < count; ++place) {
    const int own = reading.years == 1 ? days : (reading.leap_years >> place & 1) != 0 ? 366 : 365;
    years.emplace_back(targets.subspan(place * n, n), std::int64_t{own} * kHoursPerDay);
  }
  return years;
}

// Reads the records until the targets are full or the pass ends.
void take_records(InputChannel& plot, std::span<SeriesTarget> targets, std::int64_t first_receptor,
                  int days, float factor, const UnformReading& reading, ScanOutcome& outcome,
                  UnformStream& stream) {
  const std::int32_t width = reading.shape.value_bytes;
  const std::size_t values_at = static_cast<std::size_t>(kUnformHeadBytes + first_receptor * width);
  std::vector<YearFill> years = year_fills(targets, days, reading);
  std::size_t open = years.size();
  bool hours_checked = false;
  std::int64_t taken = 0;
  for (bool first = true; open > 0; first = false) {
    const UnformStream::Next next = stream.next();
    if (next != UnformStream::Next::record) {
      outcome.complete = false;
      outcome.failure =
          next == UnformStream::Next::end ? end_of_input(plot) : unform_fault(plot, stream, next);
      if (next == UnformStream::Next::end) outcome.failure->line = 0;
      break;
    }
    const UnformHead head = unform_head(stream.body());
    const std::int32_t hour = head.date % 100;
    if (first) hours_checked = hour == 1;
    if ((taken & 255) == 0) note_scan_offset(plot.source.file_position());
    if (head.period != 1 || head.group != reading.group) continue;
    const std::int32_t place = year_place(reading.year, reading.years, unform_year(head.date));
    if (place < 0) continue;
    outcome.years_found |= std::uint64_t{1} << place;
    YearFill& year = years[static_cast<std::size_t>(place)];
    if (!year.open()) continue;
    if (hours_checked && hour != year.k % kHoursPerDay + 1) {
      outcome.complete = false;
      const bool leap = year.needed > std::int64_t{365} * kHoursPerDay;
      year.refusal = wrong_hour(plot, stream, hour, year.k, leap);
      --open;
      // One year's pass ends here; a range's other years read on.
      if (years.size() == 1) break;
      continue;
    }
    convert_values(stream.body().data() + values_at, width, factor, year.row.next_hour());
    year.row.take(head.date / 100 % 10000);
    ++taken;
    if (++year.k == year.needed) --open;
  }
  for (YearFill& year : years) year.row.flush();
  if (years.size() == 1 && years.front().refusal) {
    outcome.failure = years.front().refusal;
    return;
  }
  // A year that met a wrong hour ends for each of its targets, in target order.
  for (std::size_t place = 0; place < years.size(); ++place) {
    if (!years[place].refusal) continue;
    const std::size_t n = years[place].targets.size();
    for (std::size_t i = 0; i < n; ++i) {
      outcome.target_failures.push_back({place * n + i, *years[place].refusal});
    }
  }
}

}  // namespace

ScanOutcome unform_scan(InputChannel& plot, std::span<SeriesTarget> targets,
                        std::int64_t first_receptor, int days, float factor,
                        const UnformReading& reading) {
  ScanOutcome outcome;
  const std::int64_t needed = std::int64_t{days} * kHoursPerDay;
  for (SeriesTarget& t : targets) t.found = 0;
  if (targets.empty() || needed <= 0) return outcome;
  rewind_input(plot);
  try {
    UnformStream stream(plot.source, reading.body_bytes);
    take_records(plot, targets, first_receptor, days, factor, reading, outcome, stream);
    note_scan_offset(plot.source.file_position());
    // No value from a compressed file is taken before the members that supplied the
    // records read have passed their checks.
    if (!plot.source.text_sound(stream.consumed(), ended_by_source(plot, outcome))) {
      throw RecordFailure(read_fault(plot, plot.source.fault(), 0));
    }
  } catch (const std::bad_alloc&) {
    throw RecordFailure(out_of_memory_reading(plot, false));
  }
  return outcome;
}

}  // namespace tolvane
