// The ISC plot file on its channel: the type tag on line 4, the receptor count on
// line 5, the record's format on line 6 and its value labels on line 7, the two-digit year on line
// 9 (also the first data record), and the data records, one per receptor and hour: easting,
// northing, concentration and the YYMMDDHH date, in the columns of the record's layout
// (plot_layout.hpp), read by the plot record reader (plot_record.hpp). Nothing else on
// any line is interpreted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// `why`, when given, tells what the file is instead. `line4`, when given, receives line
// 4 (its first card).
bool plotcheck(InputChannel& plot, PlotNotPost* why = nullptr, std::string* line4 = nullptr);
// Reads the next line (line 5) with (T26,I5); kCountInAsterisks when the five columns
// are asterisks, as the model writes a count of 100,000 receptors or more. `line5`,
// when given, receives the line.
inline constexpr std::int32_t kCountInAsterisks = -1;
std::int32_t plotcount(InputChannel& plot, std::string* line5 = nullptr);
// Reads the next two lines (6 and 7) and returns the layout line 6's FORMAT list
// states, its value the field line 7 labels the concentration; `types`, when given,
// receives line 7's value labels (plot_layout_from), and `line6` line 6.
PlotLayout read_plot_layout(InputChannel& plot, PlotValueTypes* types = nullptr,
                            std::string* line6 = nullptr);
// What the year check reads from the first data record.
struct PlotFirstRecord {
  std::int32_t year = 0;    // its two-digit year
  std::string period;       // its averaging period, blanks trimmed; empty when the layout has none
  std::string date;         // its YYMMDDHH columns
  std::string record = {};  // its columns as far as a record is read (plotheader only)
};
// Skips line 8 and reads line 9: the two digits in the date's first columns (I2),
// and the averaging period (A6) when the layout has one.
PlotFirstRecord plotyear(InputChannel& plot, const PlotLayout& layout);

// A header block of one POSTFILE card: its lines 4, 5 and 6, and the averaging period
// and source group that line 4 names ("...  1-HR VALUES FOR SOURCE GROUP: ALL"), blanks
// trimmed, empty when it names none.
struct PlotBlock {
  std::int64_t line = 4;  // the number of its line 4
  std::string card;
  std::string count;
  std::string format;
  std::string period;
  std::string group;
};
// The period and group of a line 4.
void name_card(PlotBlock& block);

// The header of a file with a FORMAT list: the run of '*' lines from line 1. When it is
// 16, 24, ... lines long and every 8-line block has "POST" in columns 11-14 of its line
// 4, the FORMAT line of the first and a period and group on its line 4, each block is
// one card. Otherwise the header is read as always, its first eight lines, and holds
// the first block alone.
struct PlotHeader {
  std::int64_t lines = kPlotHeaderLines;
  std::vector<PlotBlock> blocks;
  // The '*' lines run on past line 8 without making blocks: every line after the
  // eighth is read as a record, as always.
  bool runs_on = false;
};
// After read_plot_layout, for a file with a FORMAT list: reads line 8 and the blocks
// after it, and the first data record after the header as plotyear reads line 9. The
// first block's lines 4-6 are given, as plotcheck, plotcount and read_plot_layout read
// them. A header read as always has line 9 for its first record, wherever the reading
// of more blocks stopped.
PlotFirstRecord plotheader(InputChannel& plot, const PlotLayout& layout, PlotBlock first,
                           PlotHeader& header);
// The cards' reading of a file with a FORMAT list: a header block among the records
// may repeat the header's lines 4-6; with several cards, the records of `chosen` alone
// are taken. A header that runs on gives the reading of any other file.
PlotCards cards_of(const PlotHeader& header, const PlotBlock* chosen);
// The receptor count of a count line (line 5 of a block), as plotcount reads it;
// false with the bad field in `fault`.
bool count_of_line(std::string_view line, std::int32_t& count, FieldFault& fault);

// After plotyear or plotheader: the number of records of the first hour, the first
// record and the records after it whose date columns are the first record's, of those
// the records of the chosen card alone when the cards are filtered (the first record is
// then judged by its columns kept by plotheader). What stands after them is not read.
std::int64_t plot_first_hour_records(InputChannel& plot, const PlotLayout& layout,
                                     const PlotFirstRecord& first, const PlotCards& cards = {});
void plotrewind(InputChannel& plot);
// Skips the header lines (eight: one card's).
void plotskipheader(InputChannel& plot, std::int64_t lines = kPlotHeaderLines);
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
