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
#include "inputs/unform.hpp"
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
  std::optional<UnformReading> unform;  // how a binary POSTFILE's records are read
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

// With --flagpoles, the plot file's ZFLAG field and every receptor's flagpole height
// (its line's fourth value) are needed before anything is written: false, after the
// refusal's message, when either is missing. Leaves the receptor file at line 1.
bool flagpoles_found(Channels& ch, const PlotLayout& layout, Progress& progress) {
  const std::string plot = "channel " + std::to_string(kPlotChannel) + ", " + ch.plot.name;
  if (layout.flagpole.first == 0) {
    freewrite(ch.console, {std::string_view("--flagpoles: the plot file has no ZFLAG column")});
    progress.note(has_classic_columns(layout)
                      ? "tolvane-2: --flagpoles: the plot file is read by the ISC columns, which "
                        "hold no flagpole height (" +
                            plot + ", line 6)"
                      : "tolvane-2: --flagpoles: no real field of the plot file's FORMAT list is "
                        "labelled ZFLAG on line 7 (" +
                            plot + ", line 7)");
    return false;
  }
  Receptor receptor;
  const std::int64_t number = first_without_flagpole(ch.receptors, receptor);
  recrewind(ch.receptors);
  if (number == 0) return true;
  const std::string shown = "receptor " + std::to_string(number) + " '" +
                            receptor.name.substr(0, receptor.name.find_last_not_of(' ') + 1) + "'";
  freewrite(ch.console, {std::string_view("--flagpoles: " + shown +
                                          " has no flagpole height (a fourth value)")});
  progress.note("tolvane-2: --flagpoles: " + shown +
                " has no flagpole height, a fourth value after its northing (channel " +
                std::to_string(kReceptorChannel) + ", " + ch.receptors.name + ", line " +
                std::to_string(number) + ")");
  return false;
}

// The count check's failure: `held` is the plot file's count ("24"), `why` what
// follows its mention, if anything.
void show_count_mismatch(Console& console, int err_fd, const RunSettings& s, std::int64_t lines,
                         const std::string& held, const std::string& why = {}) {
  freewrite(console,
            {std::string_view("The number of receptors do not match - please check these files")});
  freewrite(console, {std::string_view("ISC Plot file "), std::string_view(s.plot_name)});
  freewrite(console, {std::string_view("Receptor file "), std::string_view(s.receptor_name)});
  tell_disagreement(console, err_fd,
                    "the number of receptors does not match: " + std::to_string(lines) +
                        " in the receptor file (channel 11, " + file_name(s.receptor_name) + "), " +
                        held + " in the plot file (channel 10, " + file_name(s.plot_name) + ")" +
                        why);
}

std::optional<CheckedInputs> checked_unform_inputs(Channels& ch, const RunSettings& s, int err_fd);

std::optional<CheckedInputs> checked_inputs(Channels& ch, const RunSettings& s, int err_fd,
                                            Progress& progress) {
  if (s.unform) return checked_unform_inputs(ch, s, err_fd);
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
    show_count_mismatch(console, err_fd, s, lines, std::to_string(announced));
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
  if (s.flagpoles && !flagpoles_found(ch, layout, progress)) return std::nullopt;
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
  CheckedInputs checked{static_cast<std::int32_t>(lines), years, std::nullopt};
  checked.years.reading.flagpoles = s.flagpoles;
  return checked;
}

// The checks of a binary POSTFILE, as for a text file: the receptor count that the
// record length implies for the stated types and width, the averaging period and the
// source group of the first hour's records, and the years of the first and the last.
std::optional<CheckedInputs> checked_unform_inputs(Channels& ch, const RunSettings& s, int err_fd) {
  Console& console = ch.console;
  const std::string where = " (channel 10, " + file_name(s.plot_name) + ")";
  if (s.subset) {
    freewrite(console, {std::string_view("The ISC plot file is a binary POSTFILE, whose "
                                         "receptors are known only by their order")});
    tell_disagreement(console, err_fd,
                      "--subset cannot choose receptors of a binary POSTFILE" + where +
                          ": its receptors are known only by their order, so the receptor "
                          "file must list every one of them in the model's order");
    return std::nullopt;
  }
  if (s.flagpoles) {
    freewrite(console, {std::string_view("--flagpoles: the plot file has no ZFLAG column")});
    tell_disagreement(console, err_fd,
                      "--flagpoles: a binary POSTFILE" + where +
                          " holds no flagpole heights: its records hold values alone");
    return std::nullopt;
  }
  const std::int64_t lines = reccount(ch.receptors);
  freewrite(console,
            {std::string_view("Number of receptors in receptor file = "), saturate(lines)});
  recrewind(ch.receptors);

  const UnformStart start = unform_start(ch.plot);
  const UnformShape shape{s.unform_types, s.unform_value_bytes};
  const std::optional<std::int64_t> held = unform_receptors(start.body_bytes, shape);
  constexpr std::string_view kCountLabel = "Number of receptors in ISC plot file = ";
  if (held) {
    freewrite(console, {kCountLabel, saturate(*held)});
  } else {
    freewrite(console, {kCountLabel, std::string_view(" *****")});
  }
  if (!held || *held != lines) {
    const std::string values = std::to_string(shape.types) + " type" +
                               (shape.types == 1 ? "" : "s") + " of " +
                               std::to_string(shape.value_bytes) + "-byte values";
    const std::string records = ": its records of " + std::to_string(start.body_bytes) + " bytes ";
    show_count_mismatch(
        console, err_fd, s, lines, held ? std::to_string(*held) : "none",
        held ? records + "hold " + values + " for " + std::to_string(*held) + " receptors"
             : records + "fit no count of receptors with " + values);
    return std::nullopt;
  }
  if (!start.hourly) {
    const std::string period = std::to_string(start.period) + "-HR";
    freewrite(console, {std::string_view("The ISC plot file holds " + period +
                                         " values; hourly (1-HR) values are needed")});
    tell_disagreement(
        console, err_fd,
        "the plot file holds " + period + " values; hourly (1-HR) values are needed" + where);
    return std::nullopt;
  }
  // One source group is read: a first hour of several groups is refused, here alone.
  if (start.groups.size() > 1) {
    const std::string groups = listed(start.groups);
    freewrite(console, {std::string_view("The ISC plot file holds the source groups " + groups +
                                         "; one group is needed")});
    tell_disagreement(
        console, err_fd,
        "the plot file holds the source groups " + groups + where + "; one group is needed");
    return std::nullopt;
  }
  UnformReading reading;
  reading.shape = shape;
  reading.body_bytes = start.body_bytes;
  reading.group = start.groups.front();

  const std::int32_t first_year = unform_year(start.date);
  const PlotEnd end = unform_end_year(ch.plot, start.body_bytes);
  YearVerdict years = unform_year_verdict(first_year, end, s.year);
  if (!years.passes && !end.readable) {
    years = unform_verdict_without_the_year(ch.plot, years, start.body_bytes, s.year);
  }
  if (!years.passes) {
    show_year_mismatch(console, err_fd, s, years);
    return std::nullopt;
  }
  reading.year = years.reading.year;
  return CheckedInputs{static_cast<std::int32_t>(lines), years, reading};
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
// batch: a value read as null keeps the previous receptor's. With flagpole heights,
// every line was found to give one before the run began.
void read_batch(InputChannel& receptors, std::size_t size, bool flagpoles, Receptor& current,
                Batch& batch) {
  batch.receptors.clear();
  batch.targets.clear();
  batch.read_failure.reset();
  for (std::size_t i = 0; i < size; ++i) {
    try {
      if (flagpoles) {
        recread_with_flagpole(receptors, current);
      } else {
        recread(receptors, current);
      }
    } catch (const RecordFailure& failure) {
      batch.read_failure = failure;
      return;
    }
    batch.receptors.push_back(current);
    batch.targets.push_back(
        {current.easting, current.northing, &batch.grids[i], 0, current.flagpole});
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

// One pass over the plot file for the batch's receptors, the first of them receptor
// number `first`.
ScanOutcome scan_batch(Channels& ch, const RunSettings& s, const CheckedInputs& checked,
                       std::int64_t first, Batch& batch, unsigned threads, Progress& progress) {
  if (batch.targets.empty()) return {};
  progress.pass_begins();
  ScanTuning tuning;
  tuning.thread_limit = threads;
  ScanOutcome outcome = checked.unform ? unform_scan(ch.plot, batch.targets, first - 1,
                                                     day_count(s), s.factor, *checked.unform)
                                       : series_scan(ch.plot, batch.targets, day_count(s), s.factor,
                                                     checked.years.reading, tuning);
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
               s.flagpoles, current, batch);
    const ScanOutcome outcome = scan_batch(ch, s, *checked, first, batch, plan.threads, progress);
    if (first == 1 && confirm) {
      if (year_absent(batch, outcome)) {
        progress.finish();  // the mismatch's lines on standard error stand on their own
        const YearVerdict years =
            checked->unform ? unform_verdict_without_the_year(ch.plot, checked->years,
                                                              checked->unform->body_bytes, s.year)
                            : verdict_without_the_year(ch.plot, checked->years, s.year);
        show_year_mismatch(ch.console, err_fd, s, years);
        if (years.absent) progress.note(absent_year_note(s, years));
        return kInputsDisagree;
      }
      outputs.list().begin();
    }
    if (s.subset) {
      refuse_receptor_not_held(first, batch.receptors, batch.targets, outcome, day_count(s),
                               s.flagpoles);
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
