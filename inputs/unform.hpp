// The binary POSTFILE (the model's POSTFILE ... UNFORM): Fortran unformatted
// sequential records, one per hour, source group and averaging period. A record is a
// 4-byte little-endian length, then its body, then the same length again; the body is
// the date KURDAT (4-byte integer YYMMDDHH), the averaging period in hours (4-byte
// integer), the source group's name (8 characters) and the values of every receptor
// for each output type in turn (8-byte reals, or 4-byte ones from model versions
// before 09292). Nothing names a receptor: receptor k of the run is value k of each
// type, and the receptor file lists them in the model's order. The length cannot tell
// receptors from types or widths, so the user states the types and the width.
//
// Precision: a value is taken as the nearest 32-bit float to its real (a 4-byte real
// as it is), then divided by the conversion factor in 32 bits, as a value read from
// text is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inputs/plot_record.hpp"
#include "inputs/plot_years.hpp"
#include "inputs/scan_types.hpp"
#include "records/channel.hpp"

namespace tolvane {

// KURDAT, the period and the group name, before the values.
inline constexpr std::int64_t kUnformHeadBytes = 16;
// The lengths around a body.
inline constexpr std::int64_t kUnformMarkBytes = 4;

// What the user says of a record's values: how many output types (the concentration
// first, as the model writes CONC first) and how wide each value is.
struct UnformShape {
  std::int32_t types = 1;
  std::int32_t value_bytes = 8;  // 8 or 4
};

// Whether the channel's file (its text, when compressed) begins with a record: a
// length of at least 16 bytes, a body whose KURDAT is a date, and that length again.
// The channel is left at its start either way.
bool unform_recognised(InputChannel& plot);

// The receptors a record of `body_bytes` holds for the shape: none when the values do
// not fill it exactly.
std::optional<std::int64_t> unform_receptors(std::int64_t body_bytes, const UnformShape& shape);

// What the checks read of the first hour's records (those with the first record's
// KURDAT).
struct UnformStart {
  std::int64_t body_bytes = 0;  // every record's length
  std::int32_t date = 0;        // the first record's KURDAT
  std::int32_t period = 0;      // the first record's averaging period, in hours
  bool hourly = false;          // a record of the first hour averages one hour
  // The group names of the first hour's hourly records, blanks trimmed, in the order met.
  std::vector<std::string> groups;
};
// Reads from the file's start; the channel is left at its start.
UnformStart unform_start(InputChannel& plot);

// The two-digit year of a KURDAT.
inline std::int32_t unform_year(std::int32_t date) {
  return date / 1000000;
}

// The year of the last record, read back from the end of a plain file (not readable
// for a compressed one, whose end is known only by decoding it all).
PlotEnd unform_end_year(const InputChannel& plot, std::int64_t body_bytes);
// The year of the last record by reading every record from the start (a compressed
// file's end); none when a read fails or the records do not hold together.
std::optional<std::int32_t> unform_last_year_read_through(InputChannel& plot,
                                                          std::int64_t body_bytes);

// The year check: the file's span from its first to its last record, as for a text
// file of several years; a file of one year takes its century from the entered year.
YearVerdict unform_year_verdict(std::int32_t first_year, const PlotEnd& end, std::int32_t entered);

// The verdict once the first pass has read the whole file without meeting a record of
// the entered year: the check fails, with the span of a compressed file read through.
YearVerdict unform_verdict_without_the_year(InputChannel& plot, const YearVerdict& checked,
                                            std::int64_t body_bytes, std::int32_t entered);

// How a pass reads the records: those of one group's hourly values of one year (or
// every year), each `body_bytes` long.
struct UnformReading {
  UnformShape shape;
  std::int64_t body_bytes = 0;
  std::string group;  // the chosen group, blanks trimmed (the checks: the first hour's only one)
  std::int32_t year = kEveryYear;  // two digits (a range's first)
  // A range of consecutive years from `year` on, as in PlotReading: the records of its
  // y-th year go to the y-th year's targets, and which have 366 days is bit y of
  // `leap_years`.
  std::int32_t years = 1;
  std::uint64_t leap_years = 0;
};

// One pass from the file's start for the targets, receptors `first_receptor` (from 0)
// on of the file, in order: every target takes value (first_receptor + i) of the
// concentration of each record read, until 24 x days values or the pass ends. A range's
// targets stand year after year, the same receptors in each: a record of its y-th year
// goes to the y-th year's targets, which take 24 x the days of their own year. A record
// cut short ends the pass with the end-of-file fault, one whose lengths disagree with
// the read fault naming its byte, one holding another hour than the one due (in a file
// whose first record is of hour 01) with the wrong-hour fault: for one year, the pass;
// for a range, that year's targets alone, as a run of that year would end.
ScanOutcome unform_scan(InputChannel& plot, std::span<SeriesTarget> targets,
                        std::int64_t first_receptor, int days, float factor,
                        const UnformReading& reading);

}  // namespace tolvane
