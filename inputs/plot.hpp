// The ISC plot file on its channel: the type tag on line 4, the receptor count on
// line 5, the record's format on line 6, the two-digit year on line 9 (also the first
// data record), and the data records, one per receptor and hour: easting, northing,
// concentration and the YYMMDDHH date, in the columns of the record's layout
// (plot_layout.hpp). Nothing else on any line is interpreted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "inputs/plot_layout.hpp"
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

// How the data records are read: where their fields stand, and which records are
// taken. A file of several years is read for one of them: its other records are
// passed over by their date alone.
inline constexpr std::int32_t kEveryYear = -1;
struct PlotReading {
  PlotLayout layout;
  std::int32_t year = kEveryYear;  // two-digit year of the records taken
};

// Connects the channel to the named existing file at line 1 (an earlier connection is
// closed first) and keeps the name for plotreopen.
void plotopen(InputChannel& plot, const std::string& name);
// What reports call a plot file read from standard input.
inline constexpr const char* kStandardInputName = "standard input";
// Connects the channel to a file already open (standard input), read once as a
// stream: a run over it makes one pass, and plotreopen leaves it as it is.
void plotopen_stream(InputChannel& plot, int file);
// Skips lines 1-3 and reads line 4: true exactly when columns 11-14 hold "POST".
bool plotcheck(InputChannel& plot);
// Reads the next line (line 5) with (T26,I5).
std::int32_t plotcount(InputChannel& plot);
// Reads the next line (line 6) and returns the layout its FORMAT list states.
PlotLayout read_plot_layout(InputChannel& plot);
// What the year check reads from the first data record.
struct PlotFirstRecord {
  std::int32_t year = 0;  // its two-digit year
  std::string period;     // its averaging period, blanks trimmed; empty when the layout has none
};
// Skips lines 7-8 and reads line 9: the two digits in the date's first columns (I2),
// and the averaging period (A6) when the layout has one.
PlotFirstRecord plotyear(InputChannel& plot, const PlotLayout& layout);
void plotrewind(InputChannel& plot);
// Skips the eight header lines.
void plotskipheader(InputChannel& plot);
// Closes the channel and opens the kept name again, at line 1 (a stream stays).
void plotreopen(InputChannel& plot);
void plotclose(InputChannel& plot);

enum class PlotConversion { taken, other_year, bad_field };

// Converts the fields of one data record in their order (easting, northing,
// concentration, MMDD): `taken`, or `bad_field` with the first bad field in `fault`.
// A reading of one year first reads the date's year: a record of another year is
// passed over (`other_year`) without its other fields being read.
PlotConversion plot_convert(std::string_view record, const PlotReading& reading, PlotRecord& r,
                            FieldFault& fault);

// The date columns (year and MMDD) last converted, with what they gave: the records
// of one hour share them, so most records need neither converted again.
struct DateMemo {
  bool known = false;
  std::array<char, kYearWidth + kMmddWidth> text{};
  std::int32_t year = 0;
  std::int32_t mmdd = 0;
};

// As plot_convert, for a record whose easting and northing are already known (their
// text was met before): the year, the value and the date alone are read, the date
// not at all when its columns are those `date` holds.
PlotConversion plot_convert_rest(std::string_view record, const PlotReading& reading, PlotRecord& r,
                                 FieldFault& fault, DateMemo& date);

// A bad field as the error report tells it, at the given line of the channel's file.
RecordError plot_fault(const InputChannel& plot, std::int64_t line, const FieldFault& fault);

}  // namespace tolvane
