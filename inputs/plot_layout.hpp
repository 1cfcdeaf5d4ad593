// Where the fields of a plot file's data records stand. The model states its record's
// format on line 6 ("*         FORMAT: (3(1X,F13.5),...)"), and that list decides the
// columns of the easting, the northing, the first value and the YYMMDDHH date: one
// model writes the date in columns 72-79, a later one in 90-97, further right again
// with every extra output type. A line 6 that does not hold a complete list of that
// kind leaves the classic columns: 2-14, 16-28, 30-42 and the date from column 72.
// What the columns hold, and how a record is read from them, is the plot record
// reader's (plot_record.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A real field of the record: Fw.d or Ew.d from column `first`.
struct PlotRealField {
  int first = 0;
  int width = 0;
  int decimals = 0;
  bool operator==(const PlotRealField&) const = default;
};

struct PlotLayout {
  PlotRealField easting{2, 13, 5};
  PlotRealField northing{16, 13, 5};
  PlotRealField value{30, 13, 5};  // the concentration: the first value, or the one line 7 labels
  int date = 72;                   // first column of YYMMDDHH: YY, then MMDD, then HH
  int period = 0;            // first column of the averaging period (A6), 0 when the list has none
  PlotRealField flagpole{};  // the field line 7 labels ZFLAG; first column 0 when none
  bool operator==(const PlotLayout&) const = default;
};

inline constexpr int kPlotPeriodWidth = 6;

// The classic record, as every file without a usable FORMAT list is read.
inline constexpr PlotLayout kClassicLayout{};
// Where the classic record has its averaging period (A6), which only the header check
// reads: the scans never look at it.
inline constexpr int kClassicPeriodColumn = 54;

// True when the record's fields stand where the classic record has them, whatever
// the list says of the columns that are not read.
bool has_classic_columns(const PlotLayout& layout);

// The first column of the record's averaging period: the list's A6 field, the classic
// record's for the classic columns, 0 for a list without one.
int period_column(const PlotLayout& layout);

// The layout that line 6 states. It is used when the line is "*", blanks, "FORMAT:",
// blanks and a complete list of the edit descriptors nX, Fw.d, Ew.d, Aw, Iw and Iw.m
// with repeat counts and n(...) groups, in which the first three real fields are the
// easting, the northing and the first value and an I8.8 field after them is the
// date. Any other line, lower case included, gives the classic layout; so does a
// list whose fields stand in the classic columns, which is then read exactly as a
// file without a list.
PlotLayout plot_layout_from(std::string_view line6);

// The output types of the value fields that line 7 names: its labels "AVERAGE CONC",
// "TOTAL DEPO", "DRY DEPO" and "WET DEPO" in the order they stand, which is the order
// of the list's value fields (the real fields after the northing as wide as the
// first of them: the elevations after the values are narrower).
inline constexpr std::string_view kConcentrationLabel = "AVERAGE CONC";
inline constexpr std::string_view kFlagpoleLabel = "ZFLAG";
struct PlotValueTypes {
  std::vector<std::string> labels;  // empty when line 7 names none, or is not read
  bool has_concentration() const;   // no labels, or one of them is the concentration
};

// As above, and with a list that is read (a layout other than the classic one) the
// value is the field that line 7 labels "AVERAGE CONC", and the flagpole height the
// field it labels "ZFLAG": line 7 names the list's fields in their order, one label
// a field (the two words of a value label are one label), so the label's place among
// them is the field's place in the list. When line 7's labels are
// recognised, `types` (when given) receives them: a file of recognised labels without
// the concentration has none to read. A line 7 without them leaves the first value.
PlotLayout plot_layout_from(std::string_view line6, std::string_view line7,
                            PlotValueTypes* types = nullptr);

}  // namespace tolvane
