#include "inputs/plot.hpp"

#include <cstring>
#include <string>

#include "records/fields.hpp"
#include "records/fixed.hpp"
#include "records/free.hpp"

namespace tolvane {

namespace {

// The characters of columns first..first+width-1 that the record holds.
std::string_view columns(std::string_view record, std::size_t first, std::size_t width) {
  if (first > record.size()) return {};
  return record.substr(first - 1, width);
}

bool real_field(std::string_view record, const PlotRealField& field, float& value,
                FieldFault& fault) {
  std::string_view text =
      columns(record, static_cast<std::size_t>(field.first), static_cast<std::size_t>(field.width));
  FieldStatus status = get_real(text, field.decimals, value);
  if (status == FieldStatus::ok) return true;
  fault.fault = status == FieldStatus::out_of_range ? Fault::real_range : Fault::invalid_character;
  fault.first_column = field.first;
  fault.last_column = field.first + field.width - 1;
  fault.text = text;
  return false;
}

bool integer_field(std::string_view record, int first, int width, std::int32_t& value,
                   FieldFault& fault) {
  std::string_view text =
      columns(record, static_cast<std::size_t>(first), static_cast<std::size_t>(width));
  FieldStatus status = get_integer(text, value);
  if (status == FieldStatus::ok) return true;
  fault.fault =
      status == FieldStatus::out_of_range ? Fault::integer_range : Fault::invalid_character;
  fault.first_column = first;
  fault.last_column = first + width - 1;
  fault.text = text;
  return false;
}

// A layout written as the record layer reads it: T<column>,I<width>.
Layout tab_integer(int column, int width) {
  return parse_layout("(T" + std::to_string(column) + ",I" + std::to_string(width) + ")");
}

}  // namespace

PlotConversion plot_convert(std::string_view record, const PlotReading& reading, PlotRecord& r,
                            FieldFault& fault) {
  const PlotLayout& layout = reading.layout;
  if (reading.year != kEveryYear) {
    std::int32_t year = 0;
    if (!integer_field(record, layout.date, kYearWidth, year, fault)) {
      return PlotConversion::bad_field;
    }
    if (year != reading.year) return PlotConversion::other_year;
  }
  if (!real_field(record, layout.easting, r.easting, fault) ||
      !real_field(record, layout.northing, r.northing, fault) ||
      !real_field(record, layout.value, r.concentration, fault) ||
      !integer_field(record, mmdd_column(layout), kMmddWidth, r.mmdd, fault)) {
    return PlotConversion::bad_field;
  }
  return PlotConversion::taken;
}

PlotConversion plot_convert_rest(std::string_view record, const PlotReading& reading, PlotRecord& r,
                                 FieldFault& fault, DateMemo& date) {
  const PlotLayout& layout = reading.layout;
  const auto first = static_cast<std::size_t>(layout.date - 1);
  const bool whole = record.size() >= first + date.text.size();
  if (whole && date.known &&
      std::memcmp(record.data() + first, date.text.data(), date.text.size()) == 0) {
    if (reading.year != kEveryYear && date.year != reading.year) return PlotConversion::other_year;
    if (!real_field(record, layout.value, r.concentration, fault)) return PlotConversion::bad_field;
    r.mmdd = date.mmdd;
    return PlotConversion::taken;
  }
  std::int32_t year = 0;
  if (reading.year != kEveryYear) {
    if (!integer_field(record, layout.date, kYearWidth, year, fault)) {
      return PlotConversion::bad_field;
    }
    if (year != reading.year) return PlotConversion::other_year;
  }
  if (!real_field(record, layout.value, r.concentration, fault) ||
      !integer_field(record, mmdd_column(layout), kMmddWidth, r.mmdd, fault)) {
    return PlotConversion::bad_field;
  }
  if (whole) {
    std::memcpy(date.text.data(), record.data() + first, date.text.size());
    date = {true, date.text, year, r.mmdd};
  }
  return PlotConversion::taken;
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
  PlotFirstRecord first;
  if (layout.period == 0) {
    fixedread(plot, tab_integer(layout.date, kYearWidth), {&first.year});
    return first;
  }
  const Layout both =
      parse_layout("(T" + std::to_string(layout.date) + ",I" + std::to_string(kYearWidth) + ",T" +
                   std::to_string(layout.period) + ",A" + std::to_string(kPlotPeriodWidth) + ")");
  std::string period(kPlotPeriodWidth, ' ');
  fixedread(plot, both, {&first.year, TextDest{&period, kPlotPeriodWidth}});
  const std::size_t begin = period.find_first_not_of(' ');
  if (begin != std::string::npos) {
    first.period = period.substr(begin, period.find_last_not_of(' ') + 1 - begin);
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
