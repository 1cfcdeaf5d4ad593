#include "inputs/plot.hpp"

#include <string>

#include "records/fixed.hpp"
#include "records/free.hpp"

namespace tolvane {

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

void plotreopen(InputChannel& plot) {
  std::string name = plot.name;
  close_input(plot);
  open_input(plot, name);
}

void plotclose(InputChannel& plot) {
  close_input(plot);
}

}  // namespace tolvane
