/*
 * Converts the fixed columns of a plot file's data line into numbers and reports the first field
 * that fails, with its columns. real_field and integer_field each cut one field out and convert
 * it, and plot_convert chains them behind the year check. PlotRecordReader::general follows the
 * same steps for a scan, but remembers the position texts and the last date it met, so that later
 * lines sharing them skip that work. The header's quick reading succeeds only with what general
 * has stored in those memos, so one reader's calls share state and belong on one thread.
 */
#include "inputs/plot_record.hpp"

#include <algorithm>

#include "records/fields.hpp"

namespace tolvane {

namespace {

// The characters of columns first..first+width-1 that the record holds.
std::string_view columns(std::string_view record, std::size_t first, std::size_t width) {
  // Columns count from 1, so `first` must be at least 1. A field wholly past the end gives an
  // empty text, and one the line ends inside gives the part that is there.
  if (first > record.size()) return {};
  return record.substr(first - 1, width);
}

bool real_field(std::string_view record, const PlotRealField& field, float& value,
                FieldFault& fault) {
  std::string_view text =
      columns(record, static_cast<std::size_t>(field.first), static_cast<std::size_t>(field.width));
  FieldStatus status = get_real(text, field.decimals, value);
  if (status == FieldStatus::ok) return true;
  // The fault names the field's full columns even when the line ends inside them; only `text`
  // shows what was there.
  fault.fault = status == FieldStatus::out_of_range ? Fault::real_range : Fault::invalid_character;
  fault.first_column = field.first;
  fault.last_column = field.first + field.width - 1;
  fault.text = text;
  return false;
}

bool integer_field(std::string_view record, int first, int width, std::int32_t& value,
                   FieldFault& fault) {
  std::string_view text =
      columns(record, static_cast<std::size_t>(first), static_cast<std::size_t>(width));
  FieldStatus status = get_integer(text, value);
  if (status == FieldStatus::ok) return true;
  fault.fault =
      status == FieldStatus::out_of_range ? Fault::integer_range : Fault::invalid_character;
  fault.first_column = first;
  fault.last_column = first + width - 1;
  fault.text = text;
  return false;
}

// A reading of one year reads the date's year first: `taken` when the record is of
// the year read (or every year is), `other_year`, or `bad_field`.
PlotConversion year_of(std::string_view record, const PlotReading& reading, FieldFault& fault) {
  // Without a year to select, the date's year is not converted here, so bad characters in it are
  // no fault of the record.
  if (reading.year == kEveryYear) return PlotConversion::taken;
  std::int32_t year = 0;
  if (!integer_field(record, reading.layout.date, kYearWidth, year, fault)) {
    return PlotConversion::bad_field;
  }
  return year == reading.year ? PlotConversion::taken : PlotConversion::other_year;
}

}  // namespace

std::size_t plot_reach(const PlotLayout& layout) {
  const auto last = [](const PlotRealField& f) { return f.first + f.width - 1; };
  // The classic layout gives 77: the easting ends at 14, the northing at 28, the value at 42 and
  // the MMDD at 74 + 4 - 1.
  const int reach = std::max({last(layout.easting), last(layout.northing), last(layout.value),
                              mmdd_column(layout) + kMmddWidth - 1});
  return static_cast<std::size_t>(reach);
}

std::size_t plot_line_reach(const PlotLayout& layout) {
  // The hour's second column; 79 for the classic layout, whose hour begins at 78.
  return std::max(plot_reach(layout), static_cast<std::size_t>(hour_column(layout) + 1));
}

std::size_t plot_reach(const PlotReading& reading) {
  const PlotRealField& flagpole = reading.layout.flagpole;
  // 0 when heights are not read, so that the maximum below ignores the flagpole.
  const int flagpole_end = reading.flagpoles ? flagpole.first + flagpole.width - 1 : 0;
  return std::max(plot_reach(reading.layout), static_cast<std::size_t>(flagpole_end));
}

std::size_t plot_line_reach(const PlotReading& reading) {
  return std::max(plot_reach(reading), plot_line_reach(reading.layout));
}

std::int32_t plot_hour(std::string_view line, const PlotLayout& layout) {
  const auto first = static_cast<std::size_t>(hour_column(layout) - 1);
  if (line.size() < first + 2) return kNoHour;
  // The difference is unsigned: a character below '0' wraps to a huge number, so the one test
  // against 9 rejects both sides of the digits.
  const unsigned tens = static_cast<unsigned char>(line[first]) - '0';
  const unsigned ones = static_cast<unsigned char>(line[first + 1]) - '0';
  if (tens > 9 || ones > 9) return kNoHour;
  return static_cast<std::int32_t>(tens * 10 + ones);
}

PlotConversion plot_convert(std::string_view record, const PlotReading& reading, PlotRecord& r,
                            FieldFault& fault) {
  const PlotLayout& layout = reading.layout;
  const PlotConversion year = year_of(record, reading, fault);
  if (year != PlotConversion::taken) return year;
  // The chain stops at the first failure, so `fault` describes that field alone; `r` then already
  // holds the fields converted before it.
  if (!real_field(record, layout.easting, r.easting, fault) ||
      !real_field(record, layout.northing, r.northing, fault) ||
      !real_field(record, layout.value, r.concentration, fault) ||
      (reading.flagpoles && !real_field(record, layout.flagpole, r.flagpole, fault)) ||
      !integer_field(record, mmdd_column(layout), kMmddWidth, r.mmdd, fault)) {
    return PlotConversion::bad_field;
  }
  return PlotConversion::taken;
}

std::size_t plot_first_reach(const PlotLayout& layout) {
  const int year_end = layout.date + kYearWidth - 1;
  const int period = period_column(layout);
  if (period == 0) return static_cast<std::size_t>(year_end);
  // The period may stand on either side of the date, so the farther end counts: for the classic
  // layout max(73, 59) = 73.
  return static_cast<std::size_t>(std::max(year_end, period + kPlotPeriodWidth - 1));
}

bool plot_first_year(std::string_view record, const PlotLayout& layout, std::int32_t& year,
                     std::string& period, FieldFault& fault) {
  if (!integer_field(record, layout.date, kYearWidth, year, fault)) return false;
  // Cleared before the layout is asked for a period, so that a caller's earlier text does not
  // survive when there is none. A bad year returns before this and leaves `period` as it was.
  period.clear();
  const int period_first = period_column(layout);
  if (period_first == 0) return true;
  std::string text;
  get_text(columns(record, static_cast<std::size_t>(period_first), kPlotPeriodWidth),
           kPlotPeriodWidth, kPlotPeriodWidth, text);
  const std::size_t begin = text.find_first_not_of(' ');
  // An all-blank field leaves the period empty. Otherwise the blanks are cut at both ends: "
  // 1-HR" begins at 2 and ends at 5, giving 4 characters.
  if (begin != std::string::npos) {
    period = text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
  }
  return true;
}

std::size_t record_sign_reach() {
  const PlotRealField& northing = kClassicLayout.northing;
  return static_cast<std::size_t>(northing.first + northing.width - 1);
}

bool reads_as_record(std::string_view line) {
  if (!line.empty() && line[0] == '*') return false;
  for (const PlotRealField& field : {kClassicLayout.easting, kClassicLayout.northing}) {
    const std::string_view text =
        columns(line, static_cast<std::size_t>(field.first), static_cast<std::size_t>(field.width));
    float value = 0;
    FieldFault fault;
    // Blanks are refused before the conversion can give them a value. A line that ends before the
    // field has an empty text and is refused here too.
    if (text.find_first_not_of(' ') == std::string_view::npos ||
        !real_field(line, field, value, fault)) {
      return false;
    }
  }
  return true;
}

// `date` points at the YY and must have eight readable characters. The year digits are not looked
// at; `leap` alone chooses the calendar. With `leap`, "24022903" gives (31 + 29 - 1) * 24 + 3 - 1
// = 1418.
std::int32_t hour_of_year(const char* date, bool leap) {
  static constexpr std::int32_t kDaysBefore[2][12] = {
      {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
      {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
  auto two = [date](int at) {
    const unsigned a = static_cast<unsigned char>(date[at]) - '0';
    const unsigned b = static_cast<unsigned char>(date[at + 1]) - '0';
    return a < 10 && b < 10 ? static_cast<int>(a * 10 + b) : -1;
  };
  const int month = two(kYearWidth);
  const int day = two(kYearWidth + 2);
  const int hour = two(kYearWidth + kMmddWidth);
  // A pair that is not two digits came back as -1 and fails these ranges as well. Hours run from 1
  // to 24, so hour 24 is the last of its own day, and hour 00 names no slot.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 1 || hour > 24) return -1;
  return (kDaysBefore[leap ? 1 : 0][month - 1] + day - 1) * kHoursPerDay + hour - 1;
}

// The index is kept by pointer and must outlive the reader, while the reading is copied. The
// `_first_` offsets count from 0, the layout's columns from 1.
PlotRecordReader::PlotRecordReader(const PlotReading& reading, const PositionIndex& index,
                                   std::size_t targets, bool leap)
    : reading_(reading),
      index_(&index),
      leap_(leap),
      reach_(plot_reach(reading)),
      line_reach_(plot_line_reach(reading)),
      date_first_(static_cast<std::size_t>(reading.layout.date - 1)),
      value_first_(static_cast<std::size_t>(reading.layout.value.first - 1)),
      value_end_(
          static_cast<std::size_t>(reading.layout.value.first + reading.layout.value.width - 1)),
      text_(PositionMemo::span_of(reading.layout)),
      positions_(targets) {
  const PlotRealField& value = reading.layout.value;
  // The quick reading needs a position text of some length, a value format its shape accepts, and
  // enough characters ahead of the value for that shape's reach_before().
  quick_shape_ = text_.length != 0 && value_shape_.set(value.width, value.decimals) &&
                 value_first_ >= value_shape_.reach_before();
  if (reading.flagpoles) {
    const PlotRealField& flagpole = reading.layout.flagpole;
    flagpole_first_ = static_cast<std::size_t>(flagpole.first - 1);
    // With heights read, the flagpole must meet the same conditions, or every record goes to the
    // general reading.
    quick_shape_ = quick_shape_ && flagpole_shape_.set(flagpole.width, flagpole.decimals) &&
                   flagpole_first_ >= flagpole_shape_.reach_before();
  }
}

bool PlotRecordReader::flagpole_of(std::string_view record, PlotRecord& r,
                                   FieldFault& fault) const {
  // True, with `r.flagpole` untouched, when heights are not read, so that it can stand in a chain
  // of conversions.
  return !reading_.flagpoles || real_field(record, reading_.layout.flagpole, r.flagpole, fault);
}

PlotConversion PlotRecordReader::general(std::string_view line, TakenRecord& out,
                                         FieldFault& fault) {
  ++general_reads_;
  const std::string_view record = line.substr(0, reach_);
  // Reset first, so that nothing of the previous line remains when this one is passed over or
  // fails.
  out = TakenRecord{};
  // Read from the whole line, since `record` may end before the hour columns.
  out.hour = plot_hour(line, reading_.layout);
  out.cut = line.size() < value_end_;
  // The date's eight columns, when the line holds them all.
  const bool dated = line.size() >= date_first_ + kPlotDateWidth;
  std::uint64_t date = 0;
  // The eight characters are held as one integer, which is only compared for equality, so byte
  // order does not matter.
  if (dated) std::memcpy(&date, line.data() + date_first_, sizeof date);
  const bool date_known = dated && date_.known && date_.text == date;

  PlotRecord r;
  PositionMemo::Text text;
  const bool known_text = PositionMemo::text_of(record, reading_.layout, text);
  if (known_text && positions_.find(text, out.position)) {
    // The easting and northing converted before: the year, the value and the MMDD
    // alone are read, the date not at all when its columns are those last converted.
    if (date_known) {
      out.read = date_.other_year ? PlotConversion::other_year : PlotConversion::taken;
      if (out.read == PlotConversion::taken &&
          (!real_field(record, reading_.layout.value, r.concentration, fault) ||
           !flagpole_of(record, r, fault))) {
        out.read = PlotConversion::bad_field;
      }
      r.mmdd = date_.mmdd;
    } else {
      // The year comes first, as in plot_convert, so that a record of another year is passed over
      // before its other fields can fail.
      out.read = year_of(record, reading_, fault);
      if (out.read == PlotConversion::taken &&
          (!real_field(record, reading_.layout.value, r.concentration, fault) ||
           !flagpole_of(record, r, fault) ||
           !integer_field(record, mmdd_column(reading_.layout), kMmddWidth, r.mmdd, fault))) {
        out.read = PlotConversion::bad_field;
      }
    }
    if (out.read == PlotConversion::taken && reading_.flagpoles) {
      // The memo gives the position's first target whatever the height; the record's own height
      // then selects among the targets there.
      out.position = index_->at_height(out.position, r.flagpole);
    }
  } else {
    out.read = plot_convert(record, reading_, r, fault);
    if (out.read == PlotConversion::taken) {
      out.position = index_->first(r.easting, r.northing);
      // Remembered before the height is applied, so that the entry serves records of other heights
      // at the same position. Only a taken record is stored, as one of another year never had its
      // easting and northing converted.
      if (known_text) positions_.remember(text, out.position);
      if (reading_.flagpoles) out.position = index_->at_height(out.position, r.flagpole);
    }
  }
  // A bad record returns before the date memo is changed.
  if (out.read == PlotConversion::bad_field) return out.read;
  if (dated && !date_known) {
    const bool other_year = out.read == PlotConversion::other_year;
    // A record of another year has no MMDD converted and gets no slot. A slot of -1 also leaves
    // the day's end false, since -1 % 24 is -1, not 23.
    const std::int32_t slot = other_year ? -1 : hour_of_year(line.data() + date_first_, leap_);
    date_ = {
        date, true, other_year, r.mmdd, out.hour, slot, slot % kHoursPerDay == kHoursPerDay - 1};
  }
  out.concentration = r.concentration;
  out.mmdd = r.mmdd;
  // By now the memo holds this line's date, either matched above or just stored. A line too short
  // for the whole date keeps slot -1.
  if (dated) {
    out.slot = date_.slot;
    out.ends_day = date_.ends_day;
  }
  return out.read;
}

}  // namespace tolvane
