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
#include "run/answers.hpp"
#include "run/checked_inputs.hpp"
#include "run/checks.hpp"
#include "run/write_receptors.hpp"
#include "system/cores.hpp"
#include "system/platform.hpp"

namespace tolvane {

namespace {

// The days a pass collects for every grid: those of the longest year of the run. A
// grid of a shorter year holds its own days once it has that many.
int pass_days(const RunSettings& s) {
  int days = 0;
  for (std::int32_t place = 0; place < run_years(s); ++place) {
    days = std::max(days, day_count(year_settings(s, place)));
  }
  return days;
}

// The receptors of one batch, each with the grid its scan fills, of every year of a
// range: the targets stand year after year, each year's the batch's receptors in order.
struct Batch {
  Batch(std::size_t capacity, std::int32_t years, unsigned pass_threads)
      : capacity(capacity),
        years(static_cast<std::size_t>(years)),
        // Left uncleared, and in small pages: the first writes to a large page
        // wait while one thread clears all of it, and every worker of the pass writes
        // to every grid from its first records on.
        grids(new HourlyGrid[capacity * this->years]) {
    // A pass on one thread would stop at a page fault every few records until every
    // grid's pages are in: they are brought in at once (4 % of a one-core run). On
    // more threads the faults are shared among the cores, and doing them first on
    // one thread made the run slower.
    if (pass_threads == 1) {
      platform::populate_for_writing(grids.get(), capacity * this->years * sizeof(HourlyGrid));
    }
  }

  std::size_t capacity;  // receptors
  std::size_t years;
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

// The targets of the later years of a range, after the first year's.
void add_later_years(Batch& batch) {
  const std::size_t n = batch.receptors.size();
  for (std::size_t year = 1; year < batch.years; ++year) {
    for (std::size_t i = 0; i < n; ++i) {
      const SeriesTarget& t = batch.targets[i];
      batch.targets.push_back(
          {t.easting, t.northing, &batch.grids[year * batch.capacity + i], 0, t.flagpole});
    }
  }
}

// How the pass ended for the targets of one year of a range (those from `first` on,
// `count` of them), numbered from 0.
ScanOutcome outcome_of_year(const ScanOutcome& pass, std::size_t first, std::size_t count) {
  ScanOutcome year;
  year.complete = pass.complete;
  year.failure = pass.failure;
  year.years_found = pass.years_found;
  for (const TargetFailure& f : pass.target_failures) {
    if (f.target >= first && f.target - first < count) {
      year.target_failures.push_back({f.target - first, f.error});
    }
  }
  return year;
}

// The receptors of a batch and the threads of its pass: as many as asked (0: as many
// as the memory holds), fitted into what a limit of the address space leaves.
BatchPlan run_batch_plan(const Channels& ch, const RunSettings& s, const PlotReading& reading,
                         std::int64_t total, const Progress& progress, std::size_t batch_capacity) {
  const BatchNeeds needs{total,          pass_days(s),     ch.plot.source.compression(),
                         reading.layout, worker_threads(), progress.shown(),
                         run_years(s)};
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
                                                     pass_days(s), s.factor, *checked.unform)
                                       : series_scan(ch.plot, batch.targets, pass_days(s), s.factor,
                                                     checked.years.reading, tuning);
  progress.pass_ends();
  return outcome;
}

// A first pass that read to the end without a record of the year (the `place`-th of
// the run) shows that the year does not match; one that stopped at a bad record
// reports it as usual.
bool year_absent(const Batch& batch, const ScanOutcome& outcome, std::int32_t place) {
  return !batch.targets.empty() && (outcome.years_found >> place & 1) == 0 && outcome.failure &&
         outcome.failure->fault == Fault::end_of_file;
}

// The receptors of a batch written to the outputs of one year (its settings `year`),
// from a pass whose outcome for that year's targets is `outcome`.
void write_year(Channels& ch, const RunSettings& year, OutputList& outputs, std::int64_t first,
                Batch& batch, std::span<const SeriesTarget> targets, const ScanOutcome& outcome,
                Progress& progress) {
  if (year.subset) {
    refuse_receptor_not_held(first, batch.receptors, targets, outcome, day_count(year),
                             year.flagpoles);
  }
  try {
    write_receptors(ch, year, outputs, first, batch.receptors, targets, outcome, progress);
  } catch (const std::bad_alloc&) {
    RecordError e;
    e.fault = Fault::out_of_memory;
    e.detail = "while writing receptors " + std::to_string(first) + "-" +
               std::to_string(first + static_cast<std::int64_t>(batch.receptors.size()) - 1);
    throw RecordFailure(std::move(e));
  }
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
  // Each year of a range has outputs of its own. The first year's are begun as a run
  // of one year begins them; a later year's once its first receptor is due, so that a
  // run that stops before leaves its files uncreated (or as they were).
  const std::int32_t years = run_years(s);
  std::vector<RunSettings> year_runs;
  std::vector<std::unique_ptr<RunOutputs>> outputs;
  for (std::int32_t place = 0; place < years; ++place) {
    year_runs.push_back(year_settings(s, place));
    outputs.push_back(std::make_unique<RunOutputs>(ch.console, air_channel(ch, place),
                                                   districts_channel(ch, place), year_runs.back()));
  }
  std::vector<char> begun(static_cast<std::size_t>(years), 0);
  const auto begin_year = [&](std::int32_t place) {
    if (begun[static_cast<std::size_t>(place)]) return;
    outputs[static_cast<std::size_t>(place)]->list().begin();
    begun[static_cast<std::size_t>(place)] = 1;
  };
  if (!confirm) begin_year(0);

  // Receptors are read ahead a batch at a time and served by one pass over the plot
  // file; their output is then written in receptor order exactly as a scan per
  // receptor would have written it.
  const BatchPlan plan =
      run_batch_plan(ch, s, checked->years.reading, total, progress, batch_capacity);
  // A plot file read from standard input is read once: one batch holds every receptor.
  const std::int64_t capacity = rereadable(ch.plot) ? plan.size : std::max<std::int64_t>(total, 1);
  // The binary form's pass is one thread in file order.
  const unsigned pass_threads =
      checked->unform
          ? 1u
          : std::min(plan.threads == 0 ? worker_threads() : plan.threads, worker_threads());
  Batch batch(static_cast<std::size_t>(std::clamp<std::int64_t>(total, 0, capacity)), years,
              pass_threads);
  Receptor current;
  OutsideUtm outside;
  progress.start(ch.plot, total * years, (total + capacity - 1) / capacity);
  for (std::int64_t first = 1; first <= total; first += capacity) {
    read_batch(ch.receptors, static_cast<std::size_t>(std::min(total - first + 1, capacity)),
               s.flagpoles, current, batch);
    add_later_years(batch);
    const ScanOutcome outcome = scan_batch(ch, s, *checked, first, batch, plan.threads, progress);
    if (first == 1 && confirm) {
      for (std::int32_t place = 0; place < years; ++place) {
        if (!year_absent(batch, outcome, place)) continue;
        progress.finish();  // the mismatch's lines on standard error stand on their own
        const RunSettings& year = year_runs[static_cast<std::size_t>(place)];
        const YearVerdict& checked_year = checked->each_year[static_cast<std::size_t>(place)];
        const YearVerdict verdict =
            checked->unform ? unform_verdict_without_the_year(
                                  ch.plot, checked_year, checked->unform->body_bytes, year.year)
                            : verdict_without_the_year(ch.plot, checked_year, year.year);
        show_year_mismatch(ch.console, err_fd, year, verdict);
        if (verdict.absent) progress.note(absent_year_note(year, verdict));
        return kInputsDisagree;
      }
      begin_year(0);
    }
    // Year after year, each as its own run would write the batch: a failure ends the
    // run in the year that meets it.
    const std::size_t n = batch.receptors.size();
    for (std::int32_t place = 0; place < years; ++place) {
      begin_year(place);
      const auto at = static_cast<std::size_t>(place) * n;
      progress.count_from((first - 1) * (years - 1) + static_cast<std::int64_t>(at));
      const std::span<const SeriesTarget> targets = std::span(batch.targets).subspan(at, n);
      write_year(ch, year_runs[static_cast<std::size_t>(place)],
                 outputs[static_cast<std::size_t>(place)]->list(), first, batch, targets,
                 years == 1 ? outcome : outcome_of_year(outcome, at, n), progress);
      // A receptor that could not be read ends the run in the first year, as its own
      // run would have ended.
      if (batch.read_failure) throw *batch.read_failure;
    }
    for (std::size_t i = 0; i < n; ++i) {
      note_outside_utm(outside, first + static_cast<std::int64_t>(i), batch.receptors[i]);
    }
  }

  for (std::int32_t place = 0; place < years; ++place) {
    begin_year(place);  // a run without receptors
    outputs[static_cast<std::size_t>(place)]->list().end();
  }
  if (outside.count > 0) {
    progress.finish();
    console_finish(ch.console);
    tell(err_fd, outside_utm_warning(outside));
  }
  return 0;
}

}  // namespace tolvane
