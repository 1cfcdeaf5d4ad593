// Reading the plot file record by record, as the tests of its records do: the
// program itself reads data records only through the scans.
#pragma once

#include <string_view>

#include "inputs/plot.hpp"
#include "inputs/plot_layout.hpp"

namespace tolvane {

// Reads the next data record by the layout (classic: (3(1X,F13.5),T74,I4)), of
// every year; a field that cannot be converted is reported at its line.
inline PlotRecord plotread(InputChannel& plot, const PlotLayout& layout) {
  const std::string_view record = read_record(plot, plot_reach(layout));
  PlotRecord r;
  FieldFault fault;
  if (plot_convert(record, {layout, kEveryYear}, r, fault) != PlotConversion::taken) {
    throw RecordFailure(plot_fault(plot, plot.reader.line_number(), fault));
  }
  return r;
}

}  // namespace tolvane
