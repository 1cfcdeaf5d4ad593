// The ISC plot file on its channel: the type tag on line 4, the receptor count on
// line 5, the two-digit year on line 9 (also the first data record), and the data
// records, one per receptor and hour:
//   columns 2-14 easting, 16-28 northing, 30-42 concentration (F13.5), 74-77 MMDD (I4).
// Nothing else on any line is interpreted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/channel.hpp"
#include "records/error.hpp"

namespace tolvane {

inline constexpr int kPlotChannel = 10;

struct PlotRecord {
  float easting = 0;
  float northing = 0;
  float concentration = 0;
  std::int32_t mmdd = 0;  // month times 100 plus day
};

// Columns a data record is read up to: the rest of a longer line is never stored.
inline constexpr std::size_t kPlotRecordReach = 77;

// Connects the channel to the named existing file at line 1 (an earlier connection is
// closed first) and keeps the name for plotreopen.
void plotopen(InputChannel& plot, const std::string& name);
// Skips lines 1-3 and reads line 4: true exactly when columns 11-14 hold "POST".
bool plotcheck(InputChannel& plot);
// Reads the next line (line 5) with (T26,I5).
std::int32_t plotcount(InputChannel& plot);
// Skips lines 6-8 and reads line 9 with (T72,I2).
std::int32_t plotyear(InputChannel& plot);
void plotrewind(InputChannel& plot);
// Skips the eight header lines.
void plotskipheader(InputChannel& plot);
// Reads the next data record with (3(1X,F13.5),T74,I4).
PlotRecord plotread(InputChannel& plot);
// Closes the channel and opens the kept name again, at line 1.
void plotreopen(InputChannel& plot);
void plotclose(InputChannel& plot);

// Converts the fields of one data record in their order (easting, northing,
// concentration, MMDD); false, with the first bad field in `fault`, when one cannot
// be converted.
bool plot_convert(std::string_view record, PlotRecord& r, FieldFault& fault);

// A bad field as the error report tells it, at the given line of the channel's file.
RecordError plot_fault(const InputChannel& plot, std::int64_t line, const FieldFault& fault);

// The fields of one data record already read from the channel; a field that cannot
// be converted is reported at the channel's current line.
PlotRecord plot_fields(std::string_view record, const InputChannel& plot);

}  // namespace tolvane
