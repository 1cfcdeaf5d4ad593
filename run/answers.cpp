/*
 * Stores answers in the run's settings, checking the two input files on the way. Helpers pad names
 * to the fixed width and turn a bad file into a thrown RecordFailure, so a refusal leaves the
 * settings partly filled. take_answers runs the steps in order and opens the outputs last, after
 * both inputs have been accepted.
 */
#include "run/answers.hpp"

#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "run/checks.hpp"
#include "run/options.hpp"
#include "system/platform.hpp"

namespace tolvane {

namespace {

[[noreturn]] void refuse_input(int channel, const std::string& name, const std::string& reason) {
  throw RecordFailure(open_failure(channel, name, reason));
}

// A name as its setting holds it: 200 characters, blank padded. Options never give a
// longer one.
void set_name(std::string& setting, const std::string& name) {
  // The old content is replaced first, so the resize fills with blanks and no tail of a longer
  // earlier name remains.
  setting.assign(name);
  setting.resize(kNameLength, ' ');
}

}  // namespace

void take_plot_file(Channels& ch, RunSettings& s, const std::string& name) {
  set_name(s.plot_name, name);
  PlotVerdict verdict = PlotVerdict::accepted;
  try {
    // For standard input the plot channel takes over the console's input file, and only the type
    // is checked, as there is no name to open.
    if (name == kStandardInputOption) {
      plotopen_stream(ch.plot, ch.console.in.source.file());
      verdict = check_plot_type(ch.plot);
    } else {
      verdict = check_plot_file(ch.plot, name);
    }
  } catch (const RecordFailure& failure) {
    // The dialogue ends here through the error report; given as an option, a file this
    // short is simply not a plot file. A compressed one that ends early says so.
    if (failure.error().fault != Fault::end_of_file) throw;
    // A fault recorded by the source explains the early end better than the line count would, so
    // the original failure goes on.
    if (ch.plot.source.fault().kind != SourceFault::none) throw;
    refuse_input(kPlotChannel, name, "not a plot file: it has fewer than four lines");
  }
  if (verdict == PlotVerdict::missing) refuse_input(kPlotChannel, name, "it does not exist");
  // A binary file has a verdict other than accepted yet is no error: the flag must be set before
  // the test below, which lets it through.
  s.unform = verdict == PlotVerdict::unform;
  if (verdict != PlotVerdict::accepted && !s.unform) {
    refuse_input(kPlotChannel, name, wrong_type_reason(verdict, ch.plot));
  }
}

void take_receptor_file(Channels& ch, RunSettings& s, const std::string& name) {
  set_name(s.receptor_name, name);
  if (!check_receptor_file(ch.receptors, name)) {
    refuse_input(kReceptorChannel, name, "it does not exist");
  }
}

void take_conversion(RunSettings& s, std::optional<float> factor) {
  s.conversion = factor ? FactorAnswer::divide : FactorAnswer::none;
  // Without a factor the setting becomes 1, so no value from an earlier answer stays behind.
  s.factor = factor.value_or(1.0f);
}

void take_year(RunSettings& s, std::int32_t year) {
  s.year = year;
  // The leap flag is derived from the year, so the two must change together.
  s.leap = leap_year(year);
}

void take_zone(RunSettings& s, std::int32_t zone, Hemisphere hemisphere, int err_fd) {
  s.zone = zone;
  s.hemisphere = hemisphere;
  // An unusual zone is stored all the same; it brings a warning, not a refusal.
  if (!zone_usual(zone)) tell(err_fd, "Conversion from UTM to Lat/Long may not be correct");
}

void take_air_quality_name(RunSettings& s, const std::string& name) {
  set_name(s.air_name, name);
}

void take_districts_name(RunSettings& s, const std::string& name) {
  set_name(s.districts_name, name);
}

// The conversion factor alone may be absent: the other answers are dereferenced unchecked, so the
// caller must have made sure they are set.
void take_answers(Channels& ch, RunSettings& s, const GivenAnswers& given, int err_fd) {
  take_plot_file(ch, s, *given.plot);
  take_receptor_file(ch, s, *given.receptors);
  take_conversion(s, given.factor);
  take_year(s, *given.year);
  take_zone(s, *given.zone, given.zone_hemisphere, err_fd);
  take_air_quality_name(s, *given.air);
  take_districts_name(s, *given.districts);
  open_outputs(ch, s);
}

void tell(int err_fd, const std::string& line) {
  // Text and line end go out in one call, and its outcome, left in the two locals, is not looked
  // at.
  const std::string text = line + "\n";
  int ignored = 0;
  std::size_t left = 0;
  platform::write_all(err_fd, text.data(), text.size(), ignored, left);
}

}  // namespace tolvane
