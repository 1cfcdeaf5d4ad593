#include "inputs/plot_years.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "system/platform.hpp"

namespace tolvane {

namespace {

// The file's end is read backwards in blocks of this size.
constexpr std::int64_t kBlockBytes = 64 << 10;

constexpr int kDateWidth = 8;

std::int32_t saturate(std::int64_t n) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

std::int32_t two_digits_of(std::int32_t year) {
  return static_cast<std::int32_t>((year % 100 + 100) % 100);
}

// The columns of a line that decide whether it is a data record: up to its date's end.
std::size_t deciding_columns(const PlotLayout& layout) {
  return static_cast<std::size_t>(layout.date) - 1 + kDateWidth;
}

// The two-digit year of a line that is a data record: its date field holds eight
// digits. `line` holds the line reader's characters of it (up to its first CR).
std::optional<std::int32_t> record_year(std::string_view line, const PlotLayout& layout,
                                        const PlotCards& cards) {
  if (line.size() < deciding_columns(layout)) return std::nullopt;
  if (cards.filtered && !of_chosen_card(line, layout, cards)) return std::nullopt;
  const std::string_view date = line.substr(static_cast<std::size_t>(layout.date) - 1, kDateWidth);
  if (!std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return (date[0] - '0') * 10 + (date[1] - '0');
}

// Only a plain file can be read from its end; a compressed file or a stream (a pipe)
// would have to be read whole first.
bool end_readable(const InputChannel& plot) {
  return plot.source.positional() && platform::is_regular_file(plot.source.file());
}

// The end of a compressed file by reading its text through from line 1: none when it
// cannot be read again (a stream is read once) or a read fails.
std::optional<PlotEnd> read_through(InputChannel& plot, const PlotLayout& layout,
                                    const PlotCards& cards) {
  if (!platform::is_regular_file(plot.source.file())) return std::nullopt;
  try {
    plotrewind(plot);
  } catch (const RecordFailure&) {
    return std::nullopt;
  }
  PlotEnd end;
  std::string_view line;
  const std::size_t keep = std::max(deciding_columns(layout), plot_reach(layout));
  for (std::int64_t number = 1; plot.reader.next(line, keep); ++number) {
    if (number <= 9) continue;  // the header and the first record
    if (const std::optional<std::int32_t> year = record_year(line, layout, cards)) end.year = year;
  }
  if (plot.reader.failed()) return std::nullopt;
  return end;
}

// A verdict that turned out to fail: the year may lie inside the span all the same.
YearVerdict failed(YearVerdict v, std::int32_t entered) {
  v.passes = false;
  v.absent = v.first <= entered && entered <= v.last;
  return v;
}

}  // namespace

std::optional<std::int32_t> last_record_year(std::string_view text, bool starts_line,
                                             const PlotLayout& layout, const PlotCards& cards) {
  std::size_t end = text.size();  // one past the current line's characters
  for (;;) {
    const std::size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    if (lf == std::string_view::npos && !starts_line) return std::nullopt;  // begun before
    const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = text.substr(begin, end - begin);
    line = line.substr(0, line.find('\r'));  // the line reader's characters of it
    if (const std::optional<std::int32_t> year = record_year(line, layout, cards)) return year;
    if (lf == std::string_view::npos) return std::nullopt;
    end = lf;
  }
}

PlotEnd plot_end_year(const InputChannel& plot, const PlotLayout& layout, const PlotCards& cards) {
  PlotEnd end;
  if (!end_readable(plot)) {
    end.readable = false;
    return end;
  }
  std::int64_t size = 0;
  int error = 0;
  if (!plot.source.size(size, error)) return end;  // no record after the first is seen
  const std::int64_t floor = plot.reader.offset();
  // The first columns of the line that runs on past the block read last: all that
  // decides whether it is a data record.
  std::string carry;
  std::string block;
  for (std::int64_t to = size; to > floor;) {
    const std::int64_t from = std::max(floor, to - kBlockBytes);
    block.resize(static_cast<std::size_t>(to - from));
    const std::size_t got = plot.source.read_at(block.data(), block.size(), from, error);
    if (error != 0 || got != block.size()) return end;
    block += carry;
    end.year = last_record_year(block, from == floor, layout, cards);
    if (end.year) return end;
    carry = block.substr(
        0, std::min(block.find('\n'), std::max(deciding_columns(layout), plot_reach(layout))));
    to = from;
  }
  return end;
}

std::int32_t widened_year(std::int32_t two_digits, std::int32_t entered) {
  std::int64_t d = ((std::int64_t{two_digits} - entered) % 100 + 100) % 100;
  if (d >= 50) d -= 100;
  return saturate(std::int64_t{entered} + d);
}

YearVerdict year_verdict(const PlotLayout& layout, std::int32_t first_year, const PlotEnd& end,
                         std::int32_t entered) {
  YearVerdict v;
  const bool one_year =
      has_classic_columns(layout) || (end.readable && (!end.year || *end.year == first_year));
  if (one_year) {
    // The century comes from the entered year alone, never from the two digits.
    v.first = v.last = first_year + (entered >= 2000 ? 2000 : 1900);
    v.passes = v.first == entered;
    v.reading = {layout, kEveryYear};
    return v;
  }
  v.first = widened_year(first_year, entered);
  v.reading = {layout, two_digits_of(entered)};
  // A year inside the span may still be missing from the file.
  v.confirm_in_pass = true;
  if (!end.readable) {
    v.last = v.first;
    v.passes = entered >= v.first;
    return v;
  }
  v.last = widened_year(*end.year, entered);
  v.passes = v.first <= entered && entered <= v.last;
  return v;
}

YearVerdict check_plot_years(InputChannel& plot, const PlotLayout& layout, std::int32_t first_year,
                             std::int32_t entered, const PlotCards& cards) {
  if (has_classic_columns(layout)) return year_verdict(layout, first_year, {}, entered);
  const PlotEnd end = plot_end_year(plot, layout, cards);
  const YearVerdict v = year_verdict(layout, first_year, end, entered);
  if (v.passes || end.readable) return v;
  const std::optional<PlotEnd> read = read_through(plot, layout, cards);
  return read ? failed(year_verdict(layout, first_year, *read, entered), entered) : v;
}

YearVerdict verdict_without_the_year(InputChannel& plot, const YearVerdict& checked,
                                     std::int32_t entered) {
  if (end_readable(plot)) return failed(checked, entered);
  // The two digits of the first record are those of its widened year.
  const PlotLayout& layout = checked.reading.layout;
  const std::optional<PlotEnd> read = read_through(plot, layout, checked.reading.cards);
  if (!read) return failed(checked, entered);  // the span's end unknown: its first year shown
  return failed(year_verdict(layout, two_digits_of(checked.first), *read, entered), entered);
}

namespace {

// A period the model names other than the hour: n-HR for n other than 1, MONTH, PERIOD,
// ANNUAL.
bool names_longer_period(std::string_view period) {
  if (period == "MONTH" || period == "PERIOD" || period == "ANNUAL") return true;
  constexpr std::string_view kHours = "-HR";
  if (!period.ends_with(kHours) || period.size() == kHours.size()) return false;
  const std::string_view digits = period.substr(0, period.size() - kHours.size());
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::string_view significant =
      digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
  return !significant.empty() && significant != "1";
}

}  // namespace

bool hourly_period(const PlotLayout& layout, const PlotFirstRecord& first) {
  // The classic record's columns 54-59 hold other things in files of other layouts
  // read by those columns: only a period named there refuses the file.
  if (has_classic_columns(layout)) return !names_longer_period(first.period);
  return layout.period == 0 || first.period == "1-HR";
}

}  // namespace tolvane
