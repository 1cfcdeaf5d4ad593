#include "run/write_receptors.hpp"

#include <string>
#include <vector>

#include "coords/utm.hpp"
#include "inputs/plot.hpp"
#include "outputs/day_blocks.hpp"
#include "records/free.hpp"

namespace tolvane {

namespace {

// The end of the plot file before a receptor's grid is full usually means that its
// position is written differently in the two files, and a record its scan refused
// is the receptor's own: say which receptor it was.
void describe_shortfall(RecordError& e, std::int64_t number, const Receptor& r, bool flagpoles,
                        std::int64_t found, std::int64_t needed) {
  if (e.fault != Fault::end_of_file && e.fault != Fault::wrong_hour &&
      e.fault != Fault::cut_record) {
    return;
  }
  std::string name = r.name.substr(0, r.name.find_last_not_of(' ') + 1);
  // A receptor of a flagpole run finds nothing on a height that no record holds too.
  const std::string receptor =
      "receptor " + std::to_string(number) + " '" + name + "' at easting " + free_float(r.easting) +
      ", northing " + free_float(r.northing) +
      (flagpoles ? ", flagpole height " + free_float(r.flagpole) : std::string());
  if (e.fault != Fault::end_of_file) {
    e.detail = receptor + "; " + e.detail;
    return;
  }
  // A compressed file that ends early says so first.
  e.detail = (e.detail.empty() ? std::string() : e.detail + "; ") + receptor + ": " +
             std::to_string(found) + " of its " + std::to_string(needed) + " hourly values found";
}

}  // namespace

RunOutputs::RunOutputs(Channels& ch, const RunSettings& s)
    : console_(ch.console),
      districts_(ch.districts, s.year),
      air_(ch.air, s.year, day_count(s), s.hemisphere == Hemisphere::south) {
  list_.add(console_);
  list_.add(districts_);
  list_.add(air_);
}

void refuse_receptor_not_held(std::int64_t first, std::span<const Receptor> receptors,
                              std::span<const SeriesTarget> targets, const ScanOutcome& outcome,
                              int days, bool flagpoles) {
  if (!outcome.failure || outcome.failure->fault != Fault::end_of_file) return;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].found != 0) continue;
    RecordError e = *outcome.failure;
    describe_shortfall(e, first + static_cast<std::int64_t>(i), receptors[i], flagpoles, 0,
                       std::int64_t{days} * kHoursPerDay);
    throw RecordFailure(std::move(e));
  }
}

void write_receptors(Channels& ch, const RunSettings& s, OutputList& outputs, std::int64_t first,
                     std::span<Receptor> receptors, std::span<const SeriesTarget> targets,
                     const ScanOutcome& outcome, Progress& progress) {
  const int days = day_count(s);
  const std::int64_t needed = std::int64_t{days} * kHoursPerDay;
  std::vector<DayRows> rows(targets.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SeriesTarget& t = targets[i];
    if (t.found == needed) {
      rows[i] = {std::span(t.grid->hours).first(static_cast<std::size_t>(needed)),
                 std::span(t.grid->date).first(static_cast<std::size_t>(days))};
    }
  }
  DayBlocks blocks(rows, days, s.year);
  for (std::size_t i = 0; i < receptors.size(); ++i) {
    const std::int64_t number = first + static_cast<std::int64_t>(i);
    Receptor& r = receptors[i];
    const std::string_view day_lines = blocks.next();
    const UtmConversion converted = utmconvert(r.easting, r.northing, s.zone, s.hemisphere);
    r.latitude = converted.position.latitude;
    r.longitude = converted.position.longitude;
    const bool filled = targets[i].found == needed;
    progress.before_console();
    outputs.receptor({number, r.name, r.easting, r.northing, r.latitude, r.longitude,
                      converted.zone_invalid, filled, day_lines});
    if (!filled) {
      RecordError e = *outcome.failure_of(i);
      describe_shortfall(e, number, r, s.flagpoles, targets[i].found, needed);
      throw RecordFailure(std::move(e));
    }
    // The batch's scan is done, yet the plot file is still closed and opened again by
    // name after every receptor, the last one too, as a scan per receptor does: a plot
    // file removed or replaced during the run then ends it after the same receptor,
    // with the same lines in every output, and the next batch reads the file the name
    // now names.
    plotreopen(ch.plot);
    progress.receptor_done(number);
  }
}

}  // namespace tolvane
