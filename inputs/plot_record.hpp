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
#include <vector>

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

// The POSTFILE cards of a file with a FORMAT list, each an 8-line header block that
// names its averaging period and source group on its line 4. A file of several cards
// holds their records interleaved: only the chosen card's are taken, the others
// passed over by their AVE and GRP columns alone. A header block among the records
// (yearly files joined one after the other) is passed over when it repeats the
// header's card; a header line that names another card stops the reading.
struct PlotCards {
  bool filtered = false;  // several cards: the records are taken by these two columns
  std::string period;     // the chosen card's AVE and GRP, compared with blanks trimmed
  std::string group;
  // The lines of the header that a block among the records must repeat (each block's
  // lines 4, 5 and 6, trailing blanks cut); empty when a line beginning with '*' is read
  // as any other record.
  std::vector<std::string> repeated;
};

// How the data records are read: where they begin and their fields stand, and which
// records are taken. A file of several years is read for one of them: its other
// records are passed over by their date alone.
inline constexpr std::int32_t kEveryYear = -1;
inline constexpr std::int64_t kPlotHeaderLines = 8;
// The most years one reading takes, each into grids of its own.
inline constexpr std::int32_t kMaxReadingYears = 50;
struct PlotReading {
  PlotLayout layout;
  std::int32_t year = kEveryYear;  // two-digit year of the records taken (a range's first)
  // Every record's ZFLAG (layout.flagpole) is read, and a record feeds only the
  // targets at its position on that flagpole height.
  bool flagpoles = false;
  std::int64_t header_lines = kPlotHeaderLines;
  PlotCards cards = {};
  // A range of consecutive years from `year` on: the records of its y-th year (from 0)
  // go to the y-th year's targets, and which have 366 days is bit y of `leap_years`.
  std::int32_t years = 1;
  std::uint64_t leap_years = 0;
};

// The columns a reading converts and keeps of a line: as plot_reach and
// plot_line_reach, and the flagpole height's when it is read.
std::size_t plot_reach(const PlotReading& reading);
std::size_t plot_line_reach(const PlotReading& reading);

// A record is taken, passed over (of another year, of another card, a header line
// among the records that repeats the header), or has a bad field.
enum class PlotConversion { taken, other_year, bad_field, other_card, header_line };
inline bool passed_over(PlotConversion read) {
  return read == PlotConversion::other_year || read == PlotConversion::other_card ||
         read == PlotConversion::header_line;
}

// The place in the reading's years (from 0) of a record whose date holds the two-digit
// year `two_digits`, or -1 when the reading passes over it: of a reading of `years`
// years from `first` (two digits, or kEveryYear), here and for the binary form. Fifty
// years at most, so that two digits name one year of a range.
inline std::int32_t year_place(std::int32_t first, std::int32_t years, std::int32_t two_digits) {
  if (first == kEveryYear) return 0;
  const std::int32_t place = ((two_digits - first) % 100 + 100) % 100;
  return place < years ? place : -1;
}
inline std::int32_t year_place(const PlotReading& reading, std::int32_t two_digits) {
  return year_place(reading.year, reading.years, two_digits);
}

// Whether the grid of a scan's `target` (of `stride` targets a year) has 366 days:
// `leap`, the grids' calendar, for a reading of one year.
inline bool target_leap(const PlotReading& reading, std::size_t target, std::size_t stride,
                        bool leap) {
  if (reading.years <= 1) return leap;
  return (reading.leap_years >> (target / stride) & 1) != 0;
}

// Converts the fields of one data record in their order (easting, northing,
// concentration, the flagpole height when it is read, MMDD): `taken`, or `bad_field`
// with the first bad field in `fault`. A reading of one year first reads the date's
// year: a record of another year is passed over (`other_year`) without its other
// fields being read. A reading of cards first reads a header line as such
// (header_line_verdict), then the record's card (`other_card`). Every conversion of a
// record gives what this one gives.
PlotConversion plot_convert(std::string_view record, const PlotReading& reading, PlotRecord& r,
                            FieldFault& fault);

// Whether a record's AVE and GRP columns hold the chosen card's period and group,
// blanks trimmed and case kept.
bool of_chosen_card(std::string_view record, const PlotLayout& layout, const PlotCards& cards);

// A line beginning with '*' among the records of a reading of cards: `header_line`
// when it repeats a line of the header or names no card (its lines 1-3, 7 and 8), or
// `bad_field` with a foreign_header fault when it names a card, a receptor count or a
// FORMAT list (from column 11: "POST", "PLOT FILE OF", "FOR A TOTAL OF", "FORMAT:")
// that the header does not hold. The line is compared as far as a record is read, its
// first `reach` columns (the model's records reach further than its header lines).
PlotConversion header_line_verdict(std::string_view line, std::size_t reach, const PlotCards& cards,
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
  std::uint8_t year = 0;     // the year's place in the reading's years
  std::uint32_t offset = 0;  // from a first-year target to the year's (year x stride)
};

// The AVE and GRP columns (six and eight characters) of the record last read by the
// general reading, with whether they are the chosen card's: the records of one card
// and hour follow each other, so most records need neither compared again.
struct CardMemo {
  enum Verdict { unknown, chosen, other };
  std::uint64_t period = 0;
  std::uint64_t group = 0;
  Verdict known = unknown;

  static void load(const char* period_at, const char* group_at, std::uint64_t& period,
                   std::uint64_t& group) {
    period = 0;
    std::memcpy(&period, period_at, kPlotPeriodWidth);
    std::memcpy(&group, group_at, sizeof group);
  }
  Verdict verdict(const char* period_at, const char* group_at) const {
    std::uint64_t p;
    std::uint64_t g;
    load(period_at, group_at, p, g);
    return p == period && g == group ? known : unknown;
  }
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
  // `leap`: the grid's year has 366 days (of a range, the reading's leap years say).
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
    // A reading of cards: a header line is read in full, and a record of another card is
    // passed over by its AVE and GRP columns, those of a record met before.
    if (header_lines_ && line[0] == '*') return false;
    if (card_check_) {
      const CardMemo::Verdict card =
          card_.verdict(line.data() + period_first_, line.data() + group_first_);
      if (card == CardMemo::unknown) return false;
      if (card == CardMemo::other) {
        out.read = PlotConversion::other_card;
        out.hour = plot_hour(line, reading_.layout);
        return true;
      }
    }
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
    // The chain's target of the record's year: the index holds the first year's.
    if (date_.offset != 0 && out.position != PositionIndex::kNone) out.position += date_.offset;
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
  // The years of the records taken so far: bit y for the reading's year y. (The quick
  // reading takes a record only with the date of one that the general reading took.)
  std::uint64_t years_met() const { return years_met_; }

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
  std::uint64_t leap_years_;  // bit y: the reading's year y has 366 days
  std::size_t reach_;
  std::size_t line_reach_;
  std::size_t date_first_;   // from 0
  std::size_t value_first_;  // from 0
  std::size_t value_end_;    // the concentration's last column
  PositionMemo::Span text_;  // of the position
  PlainFixedShape value_shape_;
  std::size_t flagpole_first_ = 0;  // from 0
  PlainFixedShape flagpole_shape_;
  bool quick_shape_ = false;      // the layout's records can be read quickly
  bool header_lines_ = false;     // lines beginning with '*' are read as header lines
  bool card_check_ = false;       // records are taken by card, with the memo of their columns
  std::size_t period_first_ = 0;  // from 0
  std::size_t group_first_ = 0;
  PositionMemo positions_;
  DateMemo date_;
  CardMemo card_;
  std::int64_t general_reads_ = 0;
  std::uint64_t years_met_ = 0;
};

}  // namespace tolvane
