// Hourly series extraction: the plot file holds every receptor's hours mixed
// together; a receptor's series is the run of records whose easting and northing
// are exactly its own (32-bit equality: minus zero equals plus zero, NaN equals
// nothing), placed purely in the order met, 24 to a day, each concentration divided
// by the conversion factor. The MMDD of each day's 24th match labels its row.
//
// One pass over the file can serve many receptors at once: every receptor keeps
// its own grid and count, and a record feeds every receptor at its coordinates. A
// receptor's grid fills exactly as its own scan from line 1 would fill it, so a
// batch of one is the receptor-by-receptor scan itself.
#pragma once

#include <span>

#include "inputs/plot_record.hpp"
#include "inputs/scan_types.hpp"
#include "records/channel.hpp"

namespace tolvane {

// The most memory a batch's pass of `targets` receptors on up to `threads` threads
// takes besides the receptors' grids (its pieces, counts, buffers and index; not the
// threads' stacks), for a plain or a compressed plot file of the layout.
std::uint64_t pass_memory(std::size_t targets, unsigned threads, bool compressed,
                          const PlotLayout& layout, const ScanTuning& tuning = {});

// Skips the header and reads data records by `reading` until every target has
// 24 x days values or the pass ends. The channel must stand at line 1.
ScanOutcome series_scan(InputChannel& plot, std::span<SeriesTarget> targets, int days, float factor,
                        const PlotReading& reading, const ScanTuning& tuning = {});

// One receptor's series; a pass that ends before the grid is full throws its fault.
// The run itself scans batches: this scan of one receptor, read record after record,
// is kept as the simple reference that the tests hold the batch scans against.
void seriesextract(InputChannel& plot, float easting, float northing, int days, float factor,
                   HourlyGrid& grid, const PlotReading& reading);

}  // namespace tolvane
