#include "run/conversion.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "coords/utm.hpp"
#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "inputs/series.hpp"
#include "outputs/airquality.hpp"
#include "outputs/districts.hpp"
#include "records/cores.hpp"
#include "records/free.hpp"

namespace tolvane {

namespace {

std::int32_t saturate(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

void wait_for_enter(Console& console) {
  freewrite(console, {std::string_view("Please press enter to exit program")});
  freeskip(console.in);
}

// The end of the plot file before a receptor's grid is full usually means that its
// position is written differently in the two files: say which receptor it was.
void describe_shortfall(RecordError& e, std::int64_t number, const Receptor& r, std::int64_t found,
                        std::int64_t needed) {
  if (e.fault != Fault::end_of_file) return;
  std::string name = r.name.substr(0, r.name.find_last_not_of(' ') + 1);
  e.detail = "receptor " + std::to_string(number) + " '" + name + "' at easting " +
             freefloat(r.easting) + ", northing " + freefloat(r.northing) + ": " +
             std::to_string(found) + " of its " + std::to_string(needed) + " hourly values found";
}

// Everything the console and both files show for one receptor, once its scan has
// ended: a grid that did not fill ends the run with the fault its scan met.
void write_receptor(Channels& ch, const RunSettings& s, std::int64_t number, Receptor& r,
                    const SeriesTarget& target, const ScanOutcome& outcome,
                    const std::string& days_block) {
  const LatLong position = utmconvert(r.easting, r.northing, s.zone, ch.console);
  r.latitude = position.latitude;
  r.longitude = position.longitude;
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
  aq_write_days(ch.air, days_block, days);
  aqseparator(ch.air);
  plotreopen(ch.plot);
}

// Receptors whose day lines are built ahead of writing, side by side on the cores.
constexpr std::size_t kFormatWindow = 256;

// Starts building the day lines of the full grids among
// targets[first, first + blocks.size()) on the cores; the threads are joined when the
// returned vector is cleared or destroyed.
std::vector<std::jthread> start_day_blocks(std::span<const SeriesTarget> targets, std::size_t first,
                                           std::span<std::string> blocks, int days,
                                           std::int32_t year) {
  const std::int64_t needed = std::int64_t{days} * kHoursPerDay;
  const std::size_t threads =
      std::max<std::size_t>(1, std::min<std::size_t>(blocks.size(), worker_threads()));
  std::vector<std::jthread> builders;
  for (std::size_t k = 0; k < threads; ++k) {
    builders.emplace_back([=] {
      for (std::size_t i = k; i < blocks.size(); i += threads) {
        const SeriesTarget& t = targets[first + i];
        if (t.found == needed) aq_day_block(blocks[i], t.grid->hours, t.grid->date, days, year);
      }
    });
  }
  return builders;
}

}  // namespace

int run_conversion(Channels& ch, const RunSettings& s, std::size_t batch_capacity) {
  Console& console = ch.console;

  const std::int64_t lines = reccount(ch.receptors);
  freewrite(console, {std::string_view(" ")});
  freewrite(console,
            {std::string_view("Number of receptors in receptor file = "), saturate(lines)});
  recrewind(ch.receptors);

  const std::int32_t announced = plotcount(ch.plot);
  freewrite(console, {std::string_view("Number of receptors in ISC plot file = "), announced});
  if (announced != lines) {
    freewrite(
        console,
        {std::string_view("The number of receptors do not match - please check these files")});
    freewrite(console, {std::string_view("ISC Plot file "), std::string_view(s.plot_name)});
    freewrite(console, {std::string_view("Receptor file "), std::string_view(s.receptor_name)});
    wait_for_enter(console);
    return kInputsDisagree;
  }

  // The century comes from the entered year alone, never from the two digits.
  const std::int32_t plot_year = plotyear(ch.plot) + (s.year >= 2000 ? 2000 : 1900);
  if (plot_year != s.year) {
    freewrite(console, {std::string_view("The year entered ("), s.year,
                        std::string_view(") does not match the year on the ISC file ("), plot_year,
                        std::string_view(")")});
    wait_for_enter(console);
    return kInputsDisagree;
  }
  plotrewind(ch.plot);

  // Receptors are read ahead a batch at a time and served by one pass over the plot
  // file; their output is then written in receptor order exactly as a scan per
  // receptor would have written it.
  const int days = day_count(s);
  const std::size_t capacity = std::max<std::size_t>(1, batch_capacity);
  const std::int64_t total = announced;
  const auto grid_count = static_cast<std::size_t>(std::min<std::int64_t>(
      std::max<std::int64_t>(total, 0), static_cast<std::int64_t>(capacity)));
  const std::unique_ptr<HourlyGrid[]> grids(new HourlyGrid[grid_count]);  // left uncleared
  std::vector<Receptor> batch;
  std::vector<SeriesTarget> targets;
  // Two windows of day lines: one is written while the next is built.
  std::vector<std::string> blocks[2] = {
      std::vector<std::string>(std::min(kFormatWindow, grid_count)),
      std::vector<std::string>(std::min(kFormatWindow, grid_count))};
  Receptor current;  // a value read as null keeps the previous receptor's
  for (std::int64_t first = 1; first <= total;) {
    const auto size = static_cast<std::size_t>(
        std::min<std::int64_t>(total - first + 1, static_cast<std::int64_t>(capacity)));
    batch.clear();
    targets.clear();
    std::optional<RecordFailure> read_failure;
    for (std::size_t i = 0; i < size; ++i) {
      try {
        recread(ch.receptors, current);
      } catch (const RecordFailure& failure) {
        read_failure = failure;
        break;
      }
      batch.push_back(current);
      targets.push_back({current.easting, current.northing, &grids[i], 0});
    }

    ScanOutcome outcome;
    if (!targets.empty()) outcome = seriesscan(ch.plot, targets, days, s.factor);
    auto window = [&](std::size_t w) { return std::min(kFormatWindow, batch.size() - w); };
    std::vector<std::jthread> building;
    if (!batch.empty()) {
      building = start_day_blocks(targets, 0, std::span(blocks[0]).first(window(0)), days, s.year);
    }
    for (std::size_t w = 0, side = 0; w < batch.size(); w += kFormatWindow, side ^= 1) {
      building.clear();  // this window's lines are built
      const std::size_t later = w + kFormatWindow;
      if (later < batch.size()) {
        building = start_day_blocks(targets, later,
                                    std::span(blocks[side ^ 1]).first(window(later)), days, s.year);
      }
      for (std::size_t i = w; i < w + window(w); ++i) {
        write_receptor(ch, s, first + static_cast<std::int64_t>(i), batch[i], targets[i], outcome,
                       blocks[side][i - w]);
      }
    }
    if (read_failure) throw *read_failure;
    first += static_cast<std::int64_t>(size);
  }

  aqend(ch.air);
  distend(ch.districts);
  return 0;
}

}  // namespace tolvane
