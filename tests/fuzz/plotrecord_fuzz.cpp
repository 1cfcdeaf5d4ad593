// The plot file reader on arbitrary bytes: header, count, record layout, year and data records.
#include <unistd.h>

#include <cstdint>

#include "inputs/plot.hpp"
#include "memfile.hpp"
#include "tests/inputs/plot_read.hpp"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file(data, size);
  if (fd < 0) return 0;
  InputChannel plot;
  plot.number = kPlotChannel;
  plot.name = "fuzz";
  adopt_input(plot, fd);
  try {
    plotcheck(plot);
    plotcount(plot);
    const PlotLayout layout = read_plot_layout(plot);
    plotyear(plot, layout);
    plotrewind(plot);
    plotskipheader(plot);
    for (int i = 0; i < 1000; ++i) plotread(plot, layout);
  } catch (const RecordFailure&) {
  }
  ::close(fd);
  return 0;
}
