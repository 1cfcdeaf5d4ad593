// What every scan of the plot file shares: the grid a receptor's series fills, the
// targets of a pass, how a pass ended and how it is shared among the cores. The
// in-order scan (series.cpp) and the shared pass (parallel_scan.cpp) both stand on
// this header, and neither on the other's.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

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

// A record's concentration divided by the conversion factor. A run without
// conversion divides by 1, and x / 1 is x itself, bit for bit, for every value a
// decimal text gives (NaN included, since no signalling one comes out of a text): the
// division, whose latency every record of a pass would wait for, is then left out.
inline float divided_by_factor(float concentration, float factor) {
  return factor == 1.0f ? concentration : concentration / factor;
}

// One receptor of a scan.
struct SeriesTarget {
  float easting = 0;
  float northing = 0;
  HourlyGrid* grid = nullptr;
  std::int64_t found = 0;  // matches placed so far
  float flagpole = 0;      // the height a record's ZFLAG must hold, when heights are read
};

// A target whose own scan refused one of its records (fits_slot in plot_record.hpp):
// its scan ends there, whatever the others go on to meet.
struct TargetFailure {
  std::size_t target = 0;
  RecordError error;
};

// How a pass ended: complete when every target's grid is full; otherwise the fault
// that stopped it (a record that cannot be read, or the end of the file), which is
// what a target that is not full meets in its own scan, unless that scan refused a
// record of its own before.
struct ScanOutcome {
  bool complete = true;
  std::optional<RecordError> failure;
  std::vector<TargetFailure> target_failures;  // in target order
  // Bit y: a record of the reading's year y (of its only one, of any for every year) was
  // taken; all of them for a pass that read to the file's end, which so tells a year
  // that the file lacks.
  std::uint64_t years_found = 0;

  // The fault a target that is not full met in its own scan.
  const RecordError* failure_of(std::size_t target) const {
    const auto own =
        std::lower_bound(target_failures.begin(), target_failures.end(), target,
                         [](const TargetFailure& f, std::size_t t) { return f.target < t; });
    if (own != target_failures.end() && own->target == target) return &own->error;
    return failure ? &*failure : nullptr;
  }
};

// How many records a pass read by the general reading rather than straight from
// their columns: the common record takes the quick reading, which the tests hold to.
struct ScanReads {
  std::int64_t general = 0;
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
  // Where the pass adds how its records were read, when given.
  ScanReads* reads = nullptr;
  // At most this many threads, whatever the cores (0: no bound): what the memory left
  // to the run holds (see pass_memory).
  unsigned thread_limit = 0;
};

}  // namespace tolvane
