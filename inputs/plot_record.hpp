// The plot file's data record, read in one place. Everything that knows where a
// record's fields stand and how they are converted is here: the columns of the
// layout (easting, northing, the first value, the YYMMDDHH date), the memos of texts
// met before, the quick reading of the common record and the general one, and what a
// scan takes from a line. Both scans (series.cpp, scan_pieces.cpp) and the header
// checks (plot.cpp) read records through it. Another record layout (a binary one,
// say) is a reader beside this one giving the same TakenRecord.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "inputs/plot_layout.hpp"
#include "inputs/position_index.hpp"
#include "inputs/position_memo.hpp"
#include "records/error.hpp"
#include "records/plain_fixed.hpp"

namespace tolvane {

// --- the columns ---------------------------------------------------------------------

// The date field is YYMMDDHH: the year takes its first two columns, the MMDD the next
// four and the hour the last two.
inline constexpr int kYearWidth = 2;
inline constexpr int kMmddWidth = 4;
inline constexpr int kPlotDateWidth = 8;
inline int mmdd_column(const PlotLayout& layout) {
  return layout.date + kYearWidth;
}
inline int hour_column(const PlotLayout& layout) {
  return layout.date + kYearWidth + kMmddWidth;
}

// The last column that converting a data record needs (the MMDD's, or a real field's):
// the rest of a longer line is never converted.
std::size_t plot_reach(const PlotLayout& layout);
// The columns of a line a scan keeps: the reach, and the hour after the MMDD.
std::size_t plot_line_reach(const PlotLayout& layout);

// The two ASCII digits of a record's hour columns as a number, or kNoHour when they
// are anything else (blanks, a line that ends before them).
inline constexpr std::int32_t kNoHour = -1;
std::int32_t plot_hour(std::string_view line, const PlotLayout& layout);

// --- converting a record -------------------------------------------------------------

struct PlotRecord {
  float easting = 0;
  float northing = 0;
  float concentration = 0;
  float flagpole = 0;     // the ZFLAG field, when the reading reads heights
  std::int32_t mmdd = 0;  // month times 100 plus day
};

// How the data records are read: where their fields stand, and which records are
// taken. A file of several years is read for one of them: its other records are
// passed over by their date alone.
inline constexpr std::int32_t kEveryYear = -1;
struct PlotReading {
  PlotLayout layout;
  std::int32_t year = kEveryYear;  // two-digit year of the records taken
  // Every record's ZFLAG (layout.flagpole) is read, and a record feeds only the
  // targets at its position on that flagpole height.
  bool flagpoles = false;
};

// The columns a reading converts and keeps of a line: as plot_reach and
// plot_line_reach, and the flagpole height's when it is read.
std::size_t plot_reach(const PlotReading& reading);
std::size_t plot_line_reach(const PlotReading& reading);

enum class PlotConversion { taken, other_year, bad_field };

// Converts the fields of one data record in their order (easting, northing,
// concentration, the flagpole height when it is read, MMDD): `taken`, or `bad_field`
// with the first bad field in `fault`. A reading of one year first reads the date's
// year: a record of another year is passed over (`other_year`) without its other
// fields being read. Every conversion of a record gives what this one gives.
PlotConversion plot_convert(std::string_view record, const PlotReading& reading, PlotRecord& r,
                            FieldFault& fault);

// The first data record as the header checks read it: the two digits in the date's
// first columns (I2), and the averaging period (A6, blanks trimmed) when the layout
// has one (period_column). False, with the bad year in `fault`, when the year cannot be converted.
bool plot_first_year(std::string_view record, const PlotLayout& layout, std::int32_t& year,
                     std::string& period, FieldFault& fault);
// The columns the first record is read to.
std::size_t plot_first_reach(const PlotLayout& layout);

// True when a line reads as a data record, as the first line of a file without a
// header does: no '*' in column 1, and numbers (not blanks alone) in the easting's and
// the northing's columns, which every layout has where the classic record has them.
bool reads_as_record(std::string_view line);
// The columns reads_as_record looks at.
std::size_t record_sign_reach();

// --- what a scan takes from a line -----------------------------------------------------

// A data record as a scan takes it. Later layouts give the record's source group,
// averaging period and flagpole height beside these.
struct TakenRecord {
  PlotConversion read = PlotConversion::taken;
  std::uint32_t position = PositionIndex::kNone;  // the first target at its position
  float concentration = 0;
  std::int32_t mmdd = 0;
  std::int32_t hour = kNoHour;  // the two digits of its hour columns
  std::int32_t slot = -1;       // the hour of the year its MMDDHH names, from 0; or -1
  bool ends_day = false;        // that hour is the 24th of its day
  bool cut = false;             // the line ends before the last column of the concentration
};

// Whether a record taken for a receptor's k-th slot (from 0) may fill it. A record
// whose line ends before its value does never may. In a file whose first record holds
// hour 01, one whose hour columns hold two digits must hold the slot's hour (k mod 24,
// plus 1): a record written twice, a missing hour or two receptors at one position
// would otherwise shift every later hour. Hour columns that hold anything else are
// taken as they are.
inline bool fits_slot(std::int32_t hour, bool cut, std::int64_t k, bool hours_checked) {
  if (cut) return false;
  return !hours_checked || hour == kNoHour || hour == k % 24 + 1;
}

// The date columns (YYMMDDHH) last converted, with what they gave: the records of one
// hour share them, so most records need none of them converted again.
struct DateMemo {
  std::uint64_t text = 0;
  bool known = false;
  bool other_year = false;  // the record is passed over by its year
  std::int32_t mmdd = 0;
  std::int32_t hour = kNoHour;
  std::int32_t slot = -1;
  bool ends_day = false;
};

// The hour of the year (from 0) that the MMDDHH of eight date characters names, by
// the calendar of a leap year or of another; -1 when they name none.
std::int32_t hour_of_year(const char* date, bool leap);

// The reader of one scan's records, on one thread: it finds each record's position
// among the scan's targets and keeps what it has met. The common record (its
// position's text met before, its date columns those of the record before, its value
// in the plain fixed shape) is read straight from its columns; any other by the
// general reading, with the same result.
class PlotRecordReader {
 public:
  // `leap`: the grid's year has 366 days.
  PlotRecordReader(const PlotReading& reading, const PositionIndex& index, std::size_t targets,
                   bool leap);

  // The columns of a line to keep for take().
  std::size_t line_reach() const { return line_reach_; }

  // Takes the record of a line, as far as line_reach(): `taken`, `other_year`, or
  // `bad_field` with the first bad field in `fault`.
  [[gnu::always_inline]] PlotConversion take(std::string_view line, TakenRecord& out,
                                             FieldFault& fault) {
    if (quick(line, out)) return out.read;
    return general(line, out, fault);
  }

  // The quick reading alone: false when the line is not the common record (nothing
  // is then read); otherwise what the general reading gives.
  [[gnu::always_inline]] bool quick(std::string_view line, TakenRecord& out) {
    if (!quick_shape_ || line.size() < line_reach_) return false;
    std::uint64_t date;
    std::memcpy(&date, line.data() + date_first_, sizeof date);
    if (!date_.known || date != date_.text) return false;
    out.hour = date_.hour;
    if (date_.other_year) {
      out.read = PlotConversion::other_year;
      return true;
    }
    PositionMemo::Text text;
    PositionMemo::load(line.data() + text_.first, text_.length, text);
    if (!positions_.find(text, out.position)) return false;
    float concentration;
    if (!value_shape_.read(line.data() + value_first_, concentration)) return false;
    if (reading_.flagpoles && !quick_flagpole(line, out.position)) return false;
    out.read = PlotConversion::taken;
    out.concentration = concentration;
    out.mmdd = date_.mmdd;
    out.slot = date_.slot;
    out.ends_day = date_.ends_day;
    out.cut = false;
    return true;
  }

  // The general reading alone, which also learns what the quick one needs.
  PlotConversion general(std::string_view line, TakenRecord& out, FieldFault& fault);

  // How many records the general reading took.
  std::int64_t general_reads() const { return general_reads_; }

 private:
  // The flagpole height of a common record, in the plain fixed shape: the position's
  // first target becomes the first on that height. False for any other shape.
  [[gnu::always_inline]] bool quick_flagpole(std::string_view line, std::uint32_t& position) {
    float height;
    if (!flagpole_shape_.read(line.data() + flagpole_first_, height)) return false;
    position = index_->at_height(position, height);
    return true;
  }
  // The general reading of the flagpole height, when the reading reads it: false, with
  // the fault, when it cannot be converted.
  bool flagpole_of(std::string_view record, PlotRecord& r, FieldFault& fault) const;

  PlotReading reading_;
  const PositionIndex* index_;
  bool leap_;
  std::size_t reach_;
  std::size_t line_reach_;
  std::size_t date_first_;   // from 0
  std::size_t value_first_;  // from 0
  std::size_t value_end_;    // the concentration's last column
  PositionMemo::Span text_;  // of the position
  PlainFixedShape value_shape_;
  std::size_t flagpole_first_ = 0;  // from 0
  PlainFixedShape flagpole_shape_;
  bool quick_shape_ = false;  // the layout's records can be read quickly
  PositionMemo positions_;
  DateMemo date_;
  std::int64_t general_reads_ = 0;
};

}  // namespace tolvane
