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

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "inputs/plot.hpp"
#include "records/channel.hpp"
#include "records/error.hpp"

namespace tolvane {

inline constexpr int kMaxDays = 366;
inline constexpr int kHoursPerDay = 24;

// Slots are written before they are read (a scan fills a receptor's rows in order,
// and only filled rows are written out), so a grid is left uninitialised: a batch
// of thousands of grids costs no clearing. A pass that ends before a grid is full
// may also have written slots past its last value (from records after where it
// ended); like the rest past the count, they are never read.
struct HourlyGrid {
  std::array<std::int32_t, kMaxDays> date;           // MMDD of each day row
  std::array<float, kMaxDays * kHoursPerDay> hours;  // day-major, hour 1 first
};

// Puts a receptor's k-th matching value (k from 0) into its grid: row k / 24, hour
// k mod 24; the 24th value of a row labels the row with its record's MMDD.
inline void store_match(HourlyGrid& grid, std::int64_t k, float value, std::int32_t mmdd) {
  // Unsigned: a division by a constant, not a divide instruction.
  const auto slot = static_cast<std::size_t>(k);
  grid.hours[slot] = value;
  if (slot % kHoursPerDay == kHoursPerDay - 1) grid.date[slot / kHoursPerDay] = mmdd;
}

// One receptor of a scan.
struct SeriesTarget {
  float easting = 0;
  float northing = 0;
  HourlyGrid* grid = nullptr;
  std::int64_t found = 0;  // matches placed so far
};

// How a pass ended: complete when every target's grid is full; otherwise the fault
// that stopped it (a record that cannot be read, or the end of the file), which is
// what the first target that is not full meets in its own scan.
struct ScanOutcome {
  bool complete = true;
  std::optional<RecordError> failure;
  bool year_found = false;  // a record of the reading's year (of any, for every year) was taken
};

// How a batch's pass is shared: by default among the cores the process may use (at
// most 14), in pieces of 256 KiB. Tests shrink the pieces, vary the threads and choose
// how values are placed, to cross every boundary; the result never depends on any.
struct ScanTuning {
  unsigned threads = 0;  // 0: the machine's cores
  std::int64_t piece_bytes = 256 << 10;
  // The pass in pieces places each value straight at the slot of its record's hour,
  // and checks afterwards that this is the slot reading in order gives; a file where
  // it is not is passed over again placing the values in order. Off: in order at once.
  bool place_by_hour = true;
  // A plain file is mapped, not read, where the system maps files.
  bool map_file = true;
  // Record after record on this thread, as one receptor's own scan reads: the
  // reference that the other passes are held against.
  bool in_order = false;
  // At most this many threads, whatever the cores (0: no bound): what the memory left
  // to the run holds (see pass_memory).
  unsigned thread_limit = 0;
};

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
