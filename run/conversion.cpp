#include "run/conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inputs/plot.hpp"
#include "inputs/plot_years.hpp"
#include "inputs/receptor.hpp"
#include "inputs/series.hpp"
#include "records/free.hpp"
#include "run/answers.hpp"
#include "run/checks.hpp"
#include "run/write_receptors.hpp"
#include "system/cores.hpp"
#include "system/platform.hpp"

namespace tolvane {

namespace {

std::int32_t saturate(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

// What the checks establish: how many receptors there are and which years the plot
// file holds, so how to read its records.
struct CheckedInputs {
  std::int32_t receptors = 0;
  YearVerdict years;
};

// A check that fails says so on standard error too, in one line, after its lines on
// the console: a script that sends standard output away still learns why.
void tell_disagreement(Console& console, int err_fd, const std::string& what) {
  console_finish(console);
  tell(err_fd, "tolvane-2: " + what);
}

void show_year_mismatch(Console& console, int err_fd, const RunSettings& s,
                        const YearVerdict& years) {
  constexpr std::string_view kEntered = "The year entered (";
  constexpr std::string_view kOnFile = ") does not match the year on the ISC file (";
  const std::int32_t entered = s.year;
  std::string held = std::to_string(years.first);
  if (years.first == years.last) {
    freewrite(console, {kEntered, entered, kOnFile, years.first, std::string_view(")")});
  } else {
    freewrite(console, {kEntered, entered, kOnFile, years.first, std::string_view("-"), years.last,
                        std::string_view(")")});
    held += " - " + std::to_string(years.last);
  }
  tell_disagreement(console, err_fd,
                    "the year entered (" + std::to_string(entered) + ") does not match the " +
                        "year on the plot file (" + held + ", channel 10, " +
                        file_name(s.plot_name) + ")");
}

// A year inside the file's span that it holds no record of: the message alone would
// read as a slip of the user's.
std::string absent_year_note(const RunSettings& s, const YearVerdict& years) {
  return "tolvane-2: the year " + std::to_string(s.year) + " is absent from the ISC file " +
         file_name(s.plot_name) + ", whose records run from " + std::to_string(years.first) +
         " to " + std::to_string(years.last);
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

std::optional<CheckedInputs> checked_inputs(Channels& ch, const RunSettings& s, int err_fd,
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
  // A subset may leave out any of the plot file's receptors, but lists no more of them.
  if (s.subset ? lines > announced : lines != announced) {
    freewrite(
        console,
        {std::string_view("The number of receptors do not match - please check these files")});
    freewrite(console, {std::string_view("ISC Plot file "), std::string_view(s.plot_name)});
    freewrite(console, {std::string_view("Receptor file "), std::string_view(s.receptor_name)});
    tell_disagreement(console, err_fd,
                      "the number of receptors does not match: " + std::to_string(lines) +
                          " in the receptor file (channel 11, " + file_name(s.receptor_name) +
                          "), " + std::to_string(announced) + " in the plot file (channel 10, " +
                          file_name(s.plot_name) + ")");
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
    tell_disagreement(console, err_fd,
                      "the plot file holds " + first.period +
                          " values; hourly (1-HR) values are needed (channel 10, " +
                          file_name(s.plot_name) + ", line 9)");
    return std::nullopt;
  }
  const YearVerdict years = check_plot_years(ch.plot, layout, first.year, s.year);
  if (!years.passes) {
    show_year_mismatch(console, err_fd, s, years);
    return std::nullopt;
  }
  plotrewind(ch.plot);
  return CheckedInputs{static_cast<std::int32_t>(lines), years};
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

// The receptors of a batch and the threads of its pass: as many as asked (0: as many
// as the memory holds), fitted into what a limit of the address space leaves.
BatchPlan run_batch_plan(const Channels& ch, const RunSettings& s, const PlotReading& reading,
                         std::int64_t total, const Progress& progress, std::size_t batch_capacity) {
  const BatchNeeds needs{total,          day_count(s),     ch.plot.source.compression(),
                         reading.layout, worker_threads(), progress.shown()};
  return plan_batches(needs, {platform::memory_for_data(), platform::address_space_left()},
                      batch_capacity);
}

// One pass over the plot file for the batch's receptors.
ScanOutcome scan_batch(Channels& ch, const RunSettings& s, const PlotReading& reading, Batch& batch,
                       unsigned threads, Progress& progress) {
  if (batch.targets.empty()) return {};
  progress.pass_begins();
  ScanTuning tuning;
  tuning.thread_limit = threads;
  ScanOutcome outcome =
      series_scan(ch.plot, batch.targets, day_count(s), s.factor, reading, tuning);
  progress.pass_ends();
  return outcome;
}

// A first pass that read to the end without a record of the year shows that the year
// does not match; one that stopped at a bad record reports it as usual.
bool year_absent(const Batch& batch, const ScanOutcome& outcome) {
  return !batch.targets.empty() && (outcome.years_found & 1) == 0 && outcome.failure &&
         outcome.failure->fault == Fault::end_of_file;
}

}  // namespace

int run_conversion(Channels& ch, const RunSettings& s, Progress& progress, int err_fd,
                   std::size_t batch_capacity) {
  const std::optional<CheckedInputs> checked = checked_inputs(ch, s, err_fd, progress);
  if (!checked) return kInputsDisagree;
  const std::int64_t total = checked->receptors;
  // From here on each output only ever holds a prefix of this run's lines, however
  // the run ends. A plot file whose end could not be read passed the year check on its
  // first year alone: the outputs are begun once the first pass has found the year.
  const bool confirm = checked->years.confirm_in_pass;
  RunOutputs outputs(ch, s);
  if (!confirm) outputs.list().begin();

  // Receptors are read ahead a batch at a time and served by one pass over the plot
  // file; their output is then written in receptor order exactly as a scan per
  // receptor would have written it.
  const BatchPlan plan =
      run_batch_plan(ch, s, checked->years.reading, total, progress, batch_capacity);
  // A plot file read from standard input is read once: one batch holds every receptor.
  const std::int64_t capacity = rereadable(ch.plot) ? plan.size : std::max<std::int64_t>(total, 1);
  Batch batch(static_cast<std::size_t>(std::clamp<std::int64_t>(total, 0, capacity)));
  Receptor current;
  OutsideUtm outside;
  progress.start(ch.plot, total, (total + capacity - 1) / capacity);
  for (std::int64_t first = 1; first <= total; first += capacity) {
    read_batch(ch.receptors, static_cast<std::size_t>(std::min(total - first + 1, capacity)),
               current, batch);
    const ScanOutcome outcome =
        scan_batch(ch, s, checked->years.reading, batch, plan.threads, progress);
    if (first == 1 && confirm) {
      if (year_absent(batch, outcome)) {
        progress.finish();  // the mismatch's lines on standard error stand on their own
        const YearVerdict years = verdict_without_the_year(ch.plot, checked->years, s.year);
        show_year_mismatch(ch.console, err_fd, s, years);
        if (years.absent) progress.note(absent_year_note(s, years));
        return kInputsDisagree;
      }
      outputs.list().begin();
    }
    if (s.subset) {
      refuse_receptor_not_held(first, batch.receptors, batch.targets, outcome, day_count(s));
    }
    try {
      write_receptors(ch, s, outputs.list(), first, batch.receptors, batch.targets, outcome,
                      progress);
    } catch (const std::bad_alloc&) {
      RecordError e;
      e.fault = Fault::out_of_memory;
      e.detail = "while writing receptors " + std::to_string(first) + "-" +
                 std::to_string(first + static_cast<std::int64_t>(batch.receptors.size()) - 1);
      throw RecordFailure(std::move(e));
    }
    for (std::size_t i = 0; i < batch.receptors.size(); ++i) {
      note_outside_utm(outside, first + static_cast<std::int64_t>(i), batch.receptors[i]);
    }
    if (batch.read_failure) throw *batch.read_failure;
  }

  if (confirm && total < 1) outputs.list().begin();
  outputs.list().end();
  if (outside.count > 0) {
    progress.finish();
    console_finish(ch.console);
    tell(err_fd, outside_utm_warning(outside));
  }
  return 0;
}

}  // namespace tolvane
