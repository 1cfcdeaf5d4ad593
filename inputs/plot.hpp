// The ISC plot file on its channel: the type tag on line 4, the receptor count on
// line 5, the record's format on line 6 and its value labels on line 7, the two-digit year on line
// 9 (also the first data record), and the data records, one per receptor and hour: easting,
// northing, concentration and the YYMMDDHH date, in the columns of the record's layout
// (plot_layout.hpp), read by the plot record reader (plot_record.hpp). Nothing else on
// any line is interpreted.
#pragma once

#include <cstdint>
#include <string>

#include "inputs/plot_layout.hpp"
#include "inputs/plot_record.hpp"
#include "records/channel.hpp"
#include "records/error.hpp"

namespace tolvane {

inline constexpr int kPlotChannel = 10;

// Connects the channel to the named existing file at line 1 (an earlier connection is
// closed first) and keeps the name for plotreopen.
void plotopen(InputChannel& plot, const std::string& name);
// What reports call a plot file read from standard input.
inline constexpr const char* kStandardInputName = "standard input";
// Connects the channel to a file already open (standard input), read once as a
// stream: a run over it makes one pass, and plotreopen leaves it as it is.
void plotopen_stream(InputChannel& plot, int file);
// What lines 1-4 of a file that fails the type check show it to be.
enum class PlotNotPost {
  other,
  no_header,    // line 1 is a data record (the model's NOHEADER option, or a stripped copy)
  high_values,  // line 4 has "PLOT FILE OF" in columns 11-22: the model's PLOTFILE
};
// Reads lines 1-4: true exactly when columns 11-14 of line 4 hold "POST". Otherwise
// `why`, when given, tells what the file is instead.
bool plotcheck(InputChannel& plot, PlotNotPost* why = nullptr);
// Reads the next line (line 5) with (T26,I5); kCountInAsterisks when the five columns
// are asterisks, as the model writes a count of 100,000 receptors or more.
inline constexpr std::int32_t kCountInAsterisks = -1;
std::int32_t plotcount(InputChannel& plot);
// Reads the next two lines (6 and 7) and returns the layout line 6's FORMAT list
// states, its value the field line 7 labels the concentration; `types`, when given,
// receives line 7's value labels (plot_layout_from).
PlotLayout read_plot_layout(InputChannel& plot, PlotValueTypes* types = nullptr);
// What the year check reads from the first data record.
struct PlotFirstRecord {
  std::int32_t year = 0;  // its two-digit year
  std::string period;     // its averaging period, blanks trimmed; empty when the layout has none
  std::string date;       // its YYMMDDHH columns
};
// Skips line 8 and reads line 9: the two digits in the date's first columns (I2),
// and the averaging period (A6) when the layout has one.
PlotFirstRecord plotyear(InputChannel& plot, const PlotLayout& layout);
// After plotyear: the number of records of the first hour, line 9 and the records
// after it whose date columns are the first record's. What stands after them is not
// read.
std::int64_t plot_first_hour_records(InputChannel& plot, const PlotLayout& layout,
                                     const PlotFirstRecord& first);
void plotrewind(InputChannel& plot);
// Skips the eight header lines.
void plotskipheader(InputChannel& plot);
// Closes the channel and opens the kept name again, at line 1 (a stream stays).
void plotreopen(InputChannel& plot);
void plotclose(InputChannel& plot);

// A record at the given line that does not fit the receptor's slot k (fits_slot): a
// cut record, or one whose hour is not the slot's, told with the day the slot is of
// in a year of 366 days when `leap`, of 365 otherwise.
RecordError plot_slot_fault(const InputChannel& plot, std::int64_t line, const PlotLayout& layout,
                            std::int32_t hour, bool cut, std::int64_t k, bool leap);

// A bad field as the error report tells it, at the given line of the channel's file.
RecordError plot_fault(const InputChannel& plot, std::int64_t line, const FieldFault& fault);

}  // namespace tolvane
