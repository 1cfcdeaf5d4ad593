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

[[noreturn]] void field_fault(const InputChannel& plot, FieldStatus status, std::string_view text,
                              int first, int width, bool integer) {
  Fault fault = Fault::invalid_character;
  if (status == FieldStatus::out_of_range) fault = integer ? Fault::integer_range : Fault::real_range;
  RecordError e = error_at(plot, fault);
  e.text = std::string(text);
  e.first_column = first;
  e.last_column = first + width - 1;
  throw RecordFailure(std::move(e));
}

float real_field(std::string_view record, const InputChannel& plot, int first) {
  std::string_view text = columns(record, static_cast<std::size_t>(first), 13);
  float value = 0;
  FieldStatus status = get_real(text, 5, value);
  if (status != FieldStatus::ok) field_fault(plot, status, text, first, 13, false);
  return value;
}

}  // namespace

PlotRecord plot_fields(std::string_view record, const InputChannel& plot) {
  PlotRecord r;
  r.easting = real_field(record, plot, 2);
  r.northing = real_field(record, plot, 16);
  r.concentration = real_field(record, plot, 30);
  std::string_view date = columns(record, 74, 4);
  FieldStatus status = get_integer(date, r.mmdd);
  if (status != FieldStatus::ok) field_fault(plot, status, date, 74, 4, true);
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

void plotrewind(InputChannel& plot) { rewind_input(plot); }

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

void plotclose(InputChannel& plot) { close_input(plot); }

}  // namespace tolvane
