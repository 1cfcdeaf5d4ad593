#include "inputs/plot.hpp"

#include <algorithm>
#include <string>

#include "records/fixed.hpp"
#include "records/free.hpp"

namespace tolvane {

namespace {

std::string two_digits(std::int64_t n) {
  return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// "1 January" for day 0 of the year.
std::string day_of_year(std::int64_t day, bool leap) {
  static constexpr const char* kMonths[12] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (month < 11 && day >= kMonthDays[month] + (month == 1 && leap ? 1 : 0)) {
    day -= kMonthDays[month] + (month == 1 && leap ? 1 : 0);
    ++month;
  }
  return std::to_string(day + 1) + " " + kMonths[month];
}

// The date columns of a record, as far as the record reaches.
std::string columns_of(std::string_view record, const PlotLayout& layout) {
  const auto first = static_cast<std::size_t>(layout.date - 1);
  if (first >= record.size()) return {};
  return std::string(record.substr(first, kPlotDateWidth));
}

}  // namespace

RecordError plot_slot_fault(const InputChannel& plot, std::int64_t line, const PlotLayout& layout,
                            std::int32_t hour, bool cut, std::int64_t k, bool leap) {
  RecordError e = error_at(plot, cut ? Fault::cut_record : Fault::wrong_hour);
  e.line = line;
  if (cut) {
    e.first_column = layout.value.first;
    e.last_column = layout.value.first + layout.value.width - 1;
    e.detail = "its line ends before its concentration field does";
    return e;
  }
  e.what = "hour " + two_digits(hour) + " where hour " + two_digits(k % 24 + 1) + " of " +
           day_of_year(k / 24, leap) + " was due";
  e.detail = "a record written twice, a missing hour, or two receptors at one position";
  return e;
}

RecordError plot_fault(const InputChannel& plot, std::int64_t line, const FieldFault& fault) {
  RecordError where = error_at(plot, fault.fault);
  where.line = line;
  return field_error(std::move(where), fault);
}

void plotopen(InputChannel& plot, const std::string& name) {
  plot.number = kPlotChannel;
  plot.role = "plot file";
  open_input(plot, name);
}

bool plotcheck(InputChannel& plot, PlotNotPost* why) {
  static const Layout tag_layout = parse_layout("(T11,A12)");
  constexpr std::string_view kPlotFile = "PLOT FILE OF";  // the PLOTFILE's line 4
  const std::string line1(read_record(plot, record_sign_reach()));
  for (int i = 0; i < 2; ++i) freeskip(plot);
  std::string tag(kPlotFile.size(), ' ');
  fixedread(plot, tag_layout, {TextDest{&tag, kPlotFile.size()}});
  if (tag.starts_with("POST")) return true;
  if (why != nullptr) {
    *why = reads_as_record(line1) ? PlotNotPost::no_header
           : tag == kPlotFile     ? PlotNotPost::high_values
                                  : PlotNotPost::other;
  }
  return false;
}

std::int32_t plotcount(InputChannel& plot) {
  static const Layout count_layout = parse_layout("(T26,I5)");
  constexpr std::size_t kFirst = 26;
  constexpr std::string_view kAsterisks = "*****";
  const std::string_view record = read_record(plot, layout_reach(count_layout));
  if (record.size() >= kFirst - 1 + kAsterisks.size() &&
      record.substr(kFirst - 1, kAsterisks.size()) == kAsterisks) {
    return kCountInAsterisks;
  }
  std::int32_t count = 0;
  const Dest dests[] = {&count};
  FieldFault fault;
  if (!read_fields(record, count_layout, dests, fault)) {
    throw RecordFailure(field_error(error_at(plot, fault.fault), fault));
  }
  return count;
}

PlotLayout read_plot_layout(InputChannel& plot, PlotValueTypes* types) {
  // A FORMAT list or a line of titles longer than this is not the model's: the rest of
  // the line is passed over.
  constexpr std::size_t kListReach = 1024;
  const std::string line6(read_record(plot, kListReach));
  return plot_layout_from(line6, read_record(plot, kListReach), types);
}

PlotFirstRecord plotyear(InputChannel& plot, const PlotLayout& layout) {
  freeskip(plot);
  const std::size_t date_end = static_cast<std::size_t>(layout.date + kPlotDateWidth - 1);
  const std::string_view record = read_record(plot, std::max(plot_first_reach(layout), date_end));
  PlotFirstRecord first;
  first.date = columns_of(record, layout);
  FieldFault fault;
  if (!plot_first_year(record, layout, first.year, first.period, fault)) {
    throw RecordFailure(plot_fault(plot, plot.reader.line_number(), fault));
  }
  return first;
}

std::int64_t plot_first_hour_records(InputChannel& plot, const PlotLayout& layout,
                                     const PlotFirstRecord& first) {
  const std::size_t date_end = static_cast<std::size_t>(layout.date + kPlotDateWidth - 1);
  std::int64_t records = 1;
  if (first.date.size() != kPlotDateWidth) return records;
  std::string_view record;
  while (try_read_record(plot, record, date_end) && columns_of(record, layout) == first.date) {
    ++records;
  }
  return records;
}

void plotrewind(InputChannel& plot) {
  rewind_input(plot);
}

void plotskipheader(InputChannel& plot) {
  for (int i = 0; i < 8; ++i) freeskip(plot);
}

void plotopen_stream(InputChannel& plot, int file) {
  plot.number = kPlotChannel;
  plot.role = "plot file";
  open_input_stream(plot, file, kStandardInputName);
}

void plotreopen(InputChannel& plot) {
  if (!rereadable(plot)) return;  // a stream is read once, and has no name to open again
  std::string name = plot.name;
  close_input(plot);
  open_input(plot, name);
}

void plotclose(InputChannel& plot) {
  close_input(plot);
}

}  // namespace tolvane
