#include "run/checked_inputs.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "inputs/source_groups.hpp"
#include "records/free.hpp"
#include "run/answers.hpp"
#include "run/checks.hpp"

namespace tolvane {

namespace {

std::int32_t saturate(std::int64_t n) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
}

// Bit y: the run's y-th year has 366 days.
std::uint64_t leap_years(const RunSettings& s) {
  std::uint64_t leap = 0;
  for (std::int32_t place = 0; place < run_years(s); ++place) {
    if (year_settings(s, place).leap) leap |= std::uint64_t{1} << place;
  }
  return leap;
}

// The reading of a range: the first year's, taking every year of the range into grids
// of its own.
PlotReading range_reading(const RunSettings& s, PlotReading reading) {
  reading.years = run_years(s);
  reading.leap_years = leap_years(s);
  return reading;
}

// A check that fails says so on standard error too, in one line, after its lines on
// the console: a script that sends standard output away still learns why.
void tell_disagreement(Console& console, int err_fd, const std::string& what) {
  console_finish(console);
  tell(err_fd, "tolvane-2: " + what);
}

// "line 4" or "lines 4 and 12": where the header blocks say what a message tells.
std::string plot_lines(const RunSettings& s, const std::vector<std::string>& lines) {
  return "(channel " + std::to_string(kPlotChannel) + ", " + file_name(s.plot_name) +
         (lines.size() == 1 ? ", line " : ", lines ") + listed(lines) + ")";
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

// The header blocks' receptor counts: every block must give the first one's.
bool counts_agree(Console& console, int err_fd, const RunSettings& s, const PlotHeader& header,
                  const InputChannel& plot, std::int32_t first_count) {
  const auto shown = [](std::int32_t count) {
    return count == kCountInAsterisks ? std::string("*****") : std::to_string(count);
  };
  std::vector<std::string> counts{shown(first_count)};
  std::vector<std::string> lines{"5"};
  for (std::size_t b = 1; b < header.blocks.size(); ++b) {
    const PlotBlock& block = header.blocks[b];
    std::int32_t count = 0;
    FieldFault fault;
    if (!count_of_line(std::string_view(block.count).substr(0, 30), count, fault)) {
      throw RecordFailure(plot_fault(plot, block.line + 1, fault));
    }
    if (count == first_count) continue;
    counts.push_back(shown(count));
    lines.push_back(std::to_string(block.line + 1));
  }
  if (counts.size() == 1) return true;
  freewrite(
      console,
      {std::string_view("The ISC plot file's header blocks disagree on the number of receptors: " +
                        listed(counts))});
  tell_disagreement(console, err_fd,
                    "the plot file's header blocks disagree on the number of receptors: " +
                        listed(counts) + " " + plot_lines(s, lines));
  return false;
}

// The source group a run reads, among those the header blocks name, and of it the
// card of 1-HR values: the reading of the file's records, or nothing once a message
// has said why none can be read. A file read as always (one block, or the ISC columns)
// is read as it stands; only --group must name its group.
std::optional<PlotCards> chosen_cards(Console& console, int err_fd, const RunSettings& s,
                                      const PlotHeader& header, bool cards_read) {
  std::vector<std::string> groups;
  std::vector<std::string> lines;
  for (const PlotBlock& block : header.blocks) {
    lines.push_back(std::to_string(block.line));
    if (!block.group.empty() &&
        std::find(groups.begin(), groups.end(), block.group) == groups.end()) {
      groups.push_back(block.group);
    }
  }
  const GroupChoice choice = choose_source_group(groups, s.group);
  if (!choice.chosen) {
    freewrite(console, {std::string_view("The ISC plot file " + choice.refusal)});
    tell_disagreement(console, err_fd,
                      "the plot file " + choice.refusal + " " + plot_lines(s, lines));
    return std::nullopt;
  }
  if (header.blocks.size() < 2) return cards_read ? cards_of(header, nullptr) : PlotCards{};
  // The averaging period is the blocks' line 4, not the first record's.
  std::vector<std::string> periods;
  std::vector<std::string> period_lines;
  for (const PlotBlock& block : header.blocks) {
    if (block.group != choice.group) continue;
    if (block.period == "1-HR") return cards_of(header, &block);
    if (std::find(periods.begin(), periods.end(), block.period) == periods.end()) {
      periods.push_back(block.period);
    }
    period_lines.push_back(std::to_string(block.line));
  }
  const std::string of_group = groups.size() > 1 ? " of source group " + choice.group : "";
  freewrite(console, {std::string_view("The ISC plot file holds " + listed(periods) + " values" +
                                       of_group + "; hourly (1-HR) values are needed")});
  tell_disagreement(console, err_fd,
                    "the plot file holds " + listed(periods) + " values" + of_group +
                        "; hourly (1-HR) values are needed " + plot_lines(s, period_lines));
  return std::nullopt;
}

// The checks of a binary POSTFILE, as for a text file: the receptor count that the
// record length implies for the stated types and width, the averaging period and the
// source group of the first hour's records, and each year of the run against the
// years of the first and the last.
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
  // The source group is chosen among the first hour's as among a text file's cards.
  const GroupChoice choice = choose_source_group(start.groups, s.group);
  if (!choice.chosen) {
    freewrite(console, {std::string_view("The ISC plot file " + choice.refusal)});
    tell_disagreement(console, err_fd, "the plot file " + choice.refusal + where);
    return std::nullopt;
  }
  UnformReading reading;
  reading.shape = shape;
  reading.body_bytes = start.body_bytes;
  reading.group = choice.group;

  // Every year of a range lies in the file's span, or nothing is written.
  const std::int32_t first_year = unform_year(start.date);
  const PlotEnd end = unform_end_year(ch.plot, start.body_bytes);
  std::vector<YearVerdict> each_year;
  for (std::int32_t place = 0; place < run_years(s); ++place) {
    const RunSettings year = year_settings(s, place);
    YearVerdict verdict = unform_year_verdict(first_year, end, year.year);
    if (!verdict.passes && !end.readable) {
      verdict = unform_verdict_without_the_year(ch.plot, verdict, start.body_bytes, year.year);
    }
    if (!verdict.passes) {
      show_year_mismatch(console, err_fd, year, verdict);
      return std::nullopt;
    }
    each_year.push_back(verdict);
  }
  const YearVerdict years = each_year.front();
  reading.year = years.reading.year;
  reading.years = run_years(s);
  reading.leap_years = leap_years(s);
  return CheckedInputs{static_cast<std::int32_t>(lines), years, reading, std::move(each_year)};
}

}  // namespace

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
// when both pass; otherwise the check's message is shown, and nothing. A file with a
// FORMAT list has its header read block by block (plotheader), and the card read is
// chosen before its records are counted or read.
std::optional<CheckedInputs> checked_inputs(Channels& ch, const RunSettings& s, int err_fd,
                                            Progress& progress) {
  if (s.unform) return checked_unform_inputs(ch, s, err_fd);
  Console& console = ch.console;
  const std::int64_t lines = reccount(ch.receptors);
  freewrite(console,
            {std::string_view("Number of receptors in receptor file = "), saturate(lines)});
  recrewind(ch.receptors);

  PlotBlock first_block;
  first_block.card = ch.plot_line4;
  std::int32_t announced = plotcount(ch.plot, &first_block.count);
  const std::int32_t line5_count = announced;
  // A count too large for its five columns is counted: the records of the first hour.
  // Today's files are checked in the order they always were.
  PlotValueTypes types;
  PlotLayout layout;
  PlotFirstRecord first;
  PlotHeader header;
  std::optional<PlotCards> cards;
  const bool counted = announced == kCountInAsterisks;
  // Lines 6 and 7; then the rest of the header and the first record, and the card read.
  const auto read_layout = [&] { layout = read_plot_layout(ch.plot, &types, &first_block.format); };
  const auto read_first = [&] {
    if (has_classic_columns(layout)) {
      first = plotyear(ch.plot, layout);
      header.blocks = {first_block};
      name_card(header.blocks.front());
    } else {
      first = plotheader(ch.plot, layout, first_block, header);
    }
  };
  const auto choose = [&] {
    const bool cards_read = !has_classic_columns(layout);
    if (cards_read && !counts_agree(console, err_fd, s, header, ch.plot, line5_count)) {
      return false;
    }
    cards = chosen_cards(console, err_fd, s, header, cards_read);
    return cards.has_value();
  };
  if (counted) {
    read_layout();
    read_first();
    if (!choose()) return std::nullopt;
    announced = saturate(plot_first_hour_records(ch.plot, layout, first, *cards));
    progress.note("tolvane-2: the plot file's receptor count is ***** (channel " +
                  std::to_string(kPlotChannel) + ", " + ch.plot.name + ", line 5): counted " +
                  std::to_string(announced) + ", the records of the first hour (" + first.date +
                  ")" + (cards->filtered ? " of source group " + cards->group : std::string()));
  }
  freewrite(console, {std::string_view("Number of receptors in ISC plot file = "), announced});
  // A subset may leave out any of the plot file's receptors, but lists no more of them.
  if (s.subset ? lines > announced : lines != announced) {
    show_count_mismatch(console, err_fd, s, lines, std::to_string(announced));
    return std::nullopt;
  }

  if (!counted) read_layout();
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
  if (!counted) {
    read_first();
    if (!choose()) return std::nullopt;
  }
  if (!cards->filtered && !hourly_period(layout, first)) {
    freewrite(console, {std::string_view("The ISC plot file holds " + first.period +
                                         " values; hourly (1-HR) values are needed")});
    tell_disagreement(console, err_fd,
                      "the plot file holds " + first.period +
                          " values; hourly (1-HR) values are needed (channel 10, " +
                          file_name(s.plot_name) + ", line 9)");
    return std::nullopt;
  }
  // Every year of a range lies in the file's span, or nothing is written.
  std::vector<YearVerdict> each_year;
  for (std::int32_t place = 0; place < run_years(s); ++place) {
    const RunSettings year = year_settings(s, place);
    const YearVerdict verdict = check_plot_years(ch.plot, layout, first.year, year.year, *cards);
    if (!verdict.passes) {
      show_year_mismatch(console, err_fd, year, verdict);
      return std::nullopt;
    }
    each_year.push_back(verdict);
  }
  plotrewind(ch.plot);
  YearVerdict years = each_year.front();
  if (s.last_year != 0) years.reading = range_reading(s, years.reading);
  years.reading.header_lines = header.lines;
  years.reading.cards = std::move(*cards);
  years.reading.flagpoles = s.flagpoles;
  return CheckedInputs{static_cast<std::int32_t>(lines), years, std::nullopt, std::move(each_year)};
}

}  // namespace tolvane
