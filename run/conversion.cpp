#include "run/conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "coords/utm.hpp"
#include "inputs/plot.hpp"
#include "inputs/plot_years.hpp"
#include "inputs/receptor.hpp"
#include "inputs/series.hpp"
#include "outputs/airquality.hpp"
#include "outputs/districts.hpp"
#include "records/free.hpp"
#include "records/platform.hpp"

namespace tolvane {

namespace {

std::int32_t saturate(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

// The end of the plot file before a receptor's grid is full usually means that its
// position is written differently in the two files: say which receptor it was.
void describe_shortfall(RecordError& e, std::int64_t number, const Receptor& r, std::int64_t found,
                        std::int64_t needed) {
  if (e.fault != Fault::end_of_file) return;
  std::string name = r.name.substr(0, r.name.find_last_not_of(' ') + 1);
  // A compressed file that ends early says so first.
  e.detail = (e.detail.empty() ? std::string() : e.detail + "; ") + "receptor " +
             std::to_string(number) + " '" + name + "' at easting " + free_float(r.easting) +
             ", northing " + free_float(r.northing) + ": " + std::to_string(found) + " of its " +
             std::to_string(needed) + " hourly values found";
}

// What the checks establish: how many receptors there are and which years the plot
// file holds, so how to read its records.
struct CheckedInputs {
  std::int32_t receptors = 0;
  YearVerdict years;
};

void show_year_mismatch(Console& console, std::int32_t entered, const YearVerdict& years) {
  constexpr std::string_view kEntered = "The year entered (";
  constexpr std::string_view kOnFile = ") does not match the year on the ISC file (";
  if (years.first == years.last) {
    freewrite(console, {kEntered, entered, kOnFile, years.first, std::string_view(")")});
  } else {
    freewrite(console, {kEntered, entered, kOnFile, years.first, std::string_view("-"), years.last,
                        std::string_view(")")});
  }
}

// The count check and the year check: the plot file's receptor count and reading
// when both pass; otherwise the check's message is shown, and nothing.
// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

std::optional<CheckedInputs> checked_inputs(Channels& ch, const RunSettings& s,
                                            Progress& progress) {
  Console& console = ch.console;
  const std::int64_t lines = reccount(ch.receptors);
  freewrite(console,
            {std::string_view("Number of receptors in receptor file = "), saturate(lines)});
  recrewind(ch.receptors);

  std::int32_t announced = plotcount(ch.plot);
  // A count too large for its five columns is counted: the records of the first hour.
  // Today's files are checked in the order they always were.
  PlotValueTypes types;
  PlotLayout layout;
  PlotFirstRecord first;
  const bool counted = announced == kCountInAsterisks;
  if (counted) {
    layout = read_plot_layout(ch.plot, &types);
    first = plotyear(ch.plot, layout);
    announced = saturate(plot_first_hour_records(ch.plot, layout, first));
    progress.note("tolvane-2: the plot file's receptor count is ***** (channel " +
                  std::to_string(kPlotChannel) + ", " + ch.plot.name + ", line 5): counted " +
                  std::to_string(announced) + ", the records of the first hour (" + first.date +
                  ")");
  }
  freewrite(console, {std::string_view("Number of receptors in ISC plot file = "), announced});
  if (announced != lines) {
    freewrite(
        console,
        {std::string_view("The number of receptors do not match - please check these files")});
    freewrite(console, {std::string_view("ISC Plot file "), std::string_view(s.plot_name)});
    freewrite(console, {std::string_view("Receptor file "), std::string_view(s.receptor_name)});
    return std::nullopt;
  }

  if (!counted) layout = read_plot_layout(ch.plot, &types);
  if (!types.has_concentration()) {
    const std::string held = listed(types.labels);
    freewrite(console, {std::string_view("The ISC plot file holds " + held +
                                         " values; concentrations (CONC) are needed")});
    progress.note("tolvane-2: no concentration field in the plot file (channel " +
                  std::to_string(kPlotChannel) + ", " + ch.plot.name +
                  ", line 7): its value fields are labelled " + held);
    return std::nullopt;
  }
  if (!counted) first = plotyear(ch.plot, layout);
  if (!hourly_period(layout, first)) {
    freewrite(console, {std::string_view("The ISC plot file holds " + first.period +
                                         " values; hourly (1-HR) values are needed")});
    return std::nullopt;
  }
  const YearVerdict years = check_plot_years(ch.plot, layout, first.year, s.year);
  if (!years.passes) {
    show_year_mismatch(console, s.year, years);
    return std::nullopt;
  }
  plotrewind(ch.plot);
  return CheckedInputs{announced, years};
}

// The receptors of one batch, each with the grid its scan fills.
struct Batch {
  explicit Batch(std::size_t capacity) : grids(new HourlyGrid[capacity]) {  // left uncleared
    platform::prefer_large_pages(grids.get(), capacity * sizeof(HourlyGrid));
  }

  std::unique_ptr<HourlyGrid[]> grids;
  std::vector<Receptor> receptors;
  std::vector<SeriesTarget> targets;
  // A receptor that could not be read ends the batch before it; its fault is raised
  // once the receptors before it are written.
  std::optional<RecordFailure> read_failure;
};

// Reads up to `size` receptors into the batch. `current` carries over from batch to
// batch: a value read as null keeps the previous receptor's.
void read_batch(InputChannel& receptors, std::size_t size, Receptor& current, Batch& batch) {
  batch.receptors.clear();
  batch.targets.clear();
  batch.read_failure.reset();
  for (std::size_t i = 0; i < size; ++i) {
    try {
      recread(receptors, current);
    } catch (const RecordFailure& failure) {
      batch.read_failure = failure;
      return;
    }
    batch.receptors.push_back(current);
    batch.targets.push_back({current.easting, current.northing, &batch.grids[i], 0});
  }
}

// Everything the console and both files show for one receptor, once its scan has
// ended: a grid that did not fill ends the run with the fault its scan met.
void write_receptor(Channels& ch, const RunSettings& s, std::int64_t number, Receptor& r,
                    const SeriesTarget& target, const ScanOutcome& outcome,
                    std::string_view day_lines) {
  const UtmConversion converted = utmconvert(r.easting, r.northing, s.zone);
  if (converted.zone_invalid) freewrite(ch.console, {std::string_view("INVALID GRID ZONE")});
  r.latitude = converted.position.latitude;
  r.longitude = converted.position.longitude;
  freewrite(ch.console, {saturate(number), std::string_view(" LAT= "), r.latitude,
                         std::string_view(" LONG= "), r.longitude});
  distline(ch.districts, r.name, r.latitude, r.longitude, s.year);
  aqheader(ch.air, {r.name, r.easting, r.northing, r.latitude, r.longitude}, s.year);

  const int days = day_count(s);
  const std::int64_t needed = std::int64_t{days} * kHoursPerDay;
  if (target.found < needed) {
    RecordError e = *outcome.failure;
    describe_shortfall(e, number, r, target.found, needed);
    throw RecordFailure(std::move(e));
  }
  aq_write_days(ch.air, day_lines, days);
  aqseparator(ch.air);
  // The batch's scan is done, yet the plot file is still closed and opened again by
  // name after every receptor, the last one too, as a scan per receptor does: a plot
  // file removed or replaced during the run then ends it after the same receptor, with
  // the same lines in both files, and the next batch reads the file the name now names.
  plotreopen(ch.plot);
}

// Writes the receptors of a batch in receptor order, from receptor number `first` on.
void write_batch(Channels& ch, const RunSettings& s, std::int64_t first, Batch& batch,
                 const ScanOutcome& outcome, Progress& progress) {
  const int days = day_count(s);
  const std::int64_t needed = std::int64_t{days} * kHoursPerDay;
  std::vector<DayRows> rows(batch.targets.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SeriesTarget& t = batch.targets[i];
    if (t.found == needed) {
      rows[i] = {std::span(t.grid->hours).first(static_cast<std::size_t>(needed)),
                 std::span(t.grid->date).first(static_cast<std::size_t>(days))};
    }
  }
  aq_batch_days(rows, days, s.year, [&](std::size_t i, std::string_view day_lines) {
    const std::int64_t number = first + static_cast<std::int64_t>(i);
    progress.before_console();
    write_receptor(ch, s, number, batch.receptors[i], batch.targets[i], outcome, day_lines);
    progress.receptor_done(number);
  });
}

void begin_outputs(Channels& ch, const RunSettings& s) {
  aq_begin(ch.air, day_count(s));
  dist_begin(ch.districts);
}

// The receptors of a batch: as many as asked (0: as many as the memory holds), shared
// evenly among the passes. No batch is larger than the receptor count, which is a
// 32-bit value.
std::int64_t run_batch_capacity(std::int64_t total, std::size_t batch_capacity) {
  const std::size_t asked = batch_capacity == 0 ? memory_batch_capacity() : batch_capacity;
  return batch_size(total, static_cast<std::int64_t>(std::clamp<std::size_t>(asked, 1, INT32_MAX)));
}

// One pass over the plot file for the batch's receptors.
ScanOutcome scan_batch(Channels& ch, const RunSettings& s, const PlotReading& reading, Batch& batch,
                       Progress& progress) {
  if (batch.targets.empty()) return {};
  progress.pass_begins();
  ScanOutcome outcome = series_scan(ch.plot, batch.targets, day_count(s), s.factor, reading);
  progress.pass_ends();
  return outcome;
}

// A first pass that read to the end without a record of the year shows that the year
// does not match; one that stopped at a bad record reports it as usual.
bool year_absent(const Batch& batch, const ScanOutcome& outcome) {
  return !batch.targets.empty() && !outcome.year_found && outcome.failure &&
         outcome.failure->fault == Fault::end_of_file;
}

}  // namespace

std::size_t memory_batch_capacity() {
  // A receptor's grid, its receptor and target, its share of the index and of the
  // pass's per-piece counts.
  constexpr std::uint64_t kPerReceptor = sizeof(HourlyGrid) + sizeof(Receptor) + 1024;
  const std::uint64_t capacity = platform::memory_for_data() / kPerReceptor;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(capacity, 1, INT32_MAX));
}

std::int64_t batch_size(std::int64_t total, std::int64_t capacity) {
  if (total <= 0) return capacity;
  const std::int64_t passes = (total + capacity - 1) / capacity;
  return (total + passes - 1) / passes;
}

int run_conversion(Channels& ch, const RunSettings& s, Progress& progress,
                   std::size_t batch_capacity) {
  const std::optional<CheckedInputs> checked = checked_inputs(ch, s, progress);
  if (!checked) return kInputsDisagree;
  const std::int64_t total = checked->receptors;
  // From here on each output only ever holds a prefix of this run's lines, however
  // the run ends. A plot file whose end could not be read passed the year check on its
  // first year alone: the outputs are begun once the first pass has found the year.
  const bool confirm = checked->years.confirm_in_pass;
  if (!confirm) begin_outputs(ch, s);

  // Receptors are read ahead a batch at a time and served by one pass over the plot
  // file; their output is then written in receptor order exactly as a scan per
  // receptor would have written it.
  const std::int64_t capacity = run_batch_capacity(total, batch_capacity);
  Batch batch(static_cast<std::size_t>(std::clamp<std::int64_t>(total, 0, capacity)));
  Receptor current;
  progress.start(ch.plot, total, (total + capacity - 1) / capacity);
  for (std::int64_t first = 1; first <= total; first += capacity) {
    read_batch(ch.receptors, static_cast<std::size_t>(std::min(total - first + 1, capacity)),
               current, batch);
    const ScanOutcome outcome = scan_batch(ch, s, checked->years.reading, batch, progress);
    if (first == 1 && confirm) {
      if (year_absent(batch, outcome)) {
        show_year_mismatch(ch.console, s.year, checked->years);
        return kInputsDisagree;
      }
      begin_outputs(ch, s);
    }
    try {
      write_batch(ch, s, first, batch, outcome, progress);
    } catch (const std::bad_alloc&) {
      RecordError e;
      e.fault = Fault::out_of_memory;
      e.detail = "while writing receptors " + std::to_string(first) + "-" +
                 std::to_string(first + static_cast<std::int64_t>(batch.receptors.size()) - 1);
      throw RecordFailure(std::move(e));
    }
    if (batch.read_failure) throw *batch.read_failure;
  }

  if (confirm && total < 1) begin_outputs(ch, s);
  aqend(ch.air);
  distend(ch.districts);
  return 0;
}

}  // namespace tolvane
