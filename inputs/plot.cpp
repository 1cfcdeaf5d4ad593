#include "inputs/plot.hpp"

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

bool plotcheck(InputChannel& plot) {
  static const Layout tag_layout = parse_layout("(T11,A4)");
  for (int i = 0; i < 3; ++i) freeskip(plot);
  std::string tag(4, ' ');
  fixedread(plot, tag_layout, {TextDest{&tag, 4}});
  return tag == "POST";
}

std::int32_t plotcount(InputChannel& plot) {
  static const Layout count_layout = parse_layout("(T26,I5)");
  std::int32_t count = 0;
  fixedread(plot, count_layout, {&count});
  return count;
}

PlotLayout read_plot_layout(InputChannel& plot) {
  // A FORMAT list longer than this is not the model's: the rest of the line is passed over.
  constexpr std::size_t kListReach = 1024;
  return plot_layout_from(read_record(plot, kListReach));
}

PlotFirstRecord plotyear(InputChannel& plot, const PlotLayout& layout) {
  for (int i = 0; i < 2; ++i) freeskip(plot);
  const std::string_view record = read_record(plot, plot_first_reach(layout));
  PlotFirstRecord first;
  FieldFault fault;
  if (!plot_first_year(record, layout, first.year, first.period, fault)) {
    throw RecordFailure(plot_fault(plot, plot.reader.line_number(), fault));
  }
  return first;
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
