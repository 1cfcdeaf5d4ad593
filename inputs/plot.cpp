#include "inputs/plot.hpp"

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

bool real_field(std::string_view record, int first, float& value, FieldFault& fault) {
  std::string_view text = columns(record, static_cast<std::size_t>(first), 13);
  FieldStatus status = get_real(text, 5, value);
  if (status == FieldStatus::ok) return true;
  fault.fault = status == FieldStatus::out_of_range ? Fault::real_range : Fault::invalid_character;
  fault.first_column = first;
  fault.last_column = first + 12;
  fault.text = text;
  return false;
}

}  // namespace

bool plot_convert(std::string_view record, PlotRecord& r, FieldFault& fault) {
  if (!real_field(record, 2, r.easting, fault) || !real_field(record, 16, r.northing, fault) ||
      !real_field(record, 30, r.concentration, fault)) {
    return false;
  }
  std::string_view date = columns(record, 74, 4);
  FieldStatus status = get_integer(date, r.mmdd);
  if (status == FieldStatus::ok) return true;
  fault.fault =
      status == FieldStatus::out_of_range ? Fault::integer_range : Fault::invalid_character;
  fault.first_column = 74;
  fault.last_column = 77;
  fault.text = date;
  return false;
}

RecordError plot_fault(const InputChannel& plot, std::int64_t line, const FieldFault& fault) {
  RecordError where = error_at(plot, fault.fault);
  where.line = line;
  return field_error(std::move(where), fault);
}

PlotRecord plot_fields(std::string_view record, const InputChannel& plot) {
  PlotRecord r;
  FieldFault fault;
  if (!plot_convert(record, r, fault)) {
    throw RecordFailure(plot_fault(plot, plot.reader.line_number(), fault));
  }
  return r;
}

void plotopen(InputChannel& plot, const std::string& name) {
  plot.number = kPlotChannel;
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

std::int32_t plotyear(InputChannel& plot) {
  static const Layout year_layout = parse_layout("(T72,I2)");
  for (int i = 0; i < 3; ++i) freeskip(plot);
  std::int32_t year = 0;
  fixedread(plot, year_layout, {&year});
  return year;
}

void plotrewind(InputChannel& plot) {
  rewind_input(plot);
}

void plotskipheader(InputChannel& plot) {
  for (int i = 0; i < 8; ++i) freeskip(plot);
}

PlotRecord plotread(InputChannel& plot) {
  return plot_fields(read_record(plot, kPlotRecordReach), plot);
}

void plotreopen(InputChannel& plot) {
  std::string name = plot.name;
  close_input(plot);
  open_input(plot, name);
}

void plotclose(InputChannel& plot) {
  close_input(plot);
}

}  // namespace tolvane
