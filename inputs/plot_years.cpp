#include "inputs/plot_years.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "records/platform.hpp"

namespace tolvane {

namespace {

// The last line is looked for in this much of the file's end: a model's record is a
// few hundred columns at most, and a file that ends in more blank space than this
// counts as one whose last date cannot be read.
constexpr std::int64_t kEndBytes = 64 << 10;

constexpr int kDateWidth = 8;

std::int32_t saturate(std::int64_t n) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

std::int32_t two_digits_of(std::int32_t year) {
  return static_cast<std::int32_t>((year % 100 + 100) % 100);
}

}  // namespace

std::optional<std::int32_t> last_line_year(std::string_view tail, bool whole,
                                           const PlotLayout& layout) {
  std::size_t end = tail.size();  // one past the current line's characters
  for (;;) {
    const std::size_t lf = end == 0 ? std::string_view::npos : tail.rfind('\n', end - 1);
    if (lf == std::string_view::npos && !whole) return std::nullopt;  // its start is not here
    const std::size_t begin = lf == std::string_view::npos ? 0 : lf + 1;
    std::string_view line = tail.substr(begin, end - begin);
    line = line.substr(0, line.find('\r'));  // the line reader's characters of it
    if (line.find_first_not_of(' ') != std::string_view::npos) {
      const auto first = static_cast<std::size_t>(layout.date);
      if (line.size() < first - 1 + kDateWidth) return std::nullopt;
      const std::string_view date = line.substr(first - 1, kDateWidth);
      if (!std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      return (date[0] - '0') * 10 + (date[1] - '0');
    }
    if (lf == std::string_view::npos) return std::nullopt;  // nothing but blank lines
    end = lf;
  }
}

PlotEnd plot_end_year(const InputChannel& plot, const PlotLayout& layout) {
  PlotEnd end;
  // Only a plain file can be read from its end; a compressed file or a stream (a pipe)
  // would have to be read whole first.
  if (!plot.source.positional() || !platform::is_regular_file(plot.source.file())) {
    end.readable = false;
    return end;
  }
  std::int64_t size = 0;
  int error = 0;
  if (!plot.source.size(size, error)) return end;  // a date that cannot be read
  const std::int64_t from = std::max<std::int64_t>(0, size - kEndBytes);
  std::vector<char> bytes(static_cast<std::size_t>(size - from));
  const std::size_t got = plot.source.read_at(bytes.data(), bytes.size(), from, error);
  if (error != 0 || got != bytes.size()) return end;
  end.year = last_line_year({bytes.data(), got}, from == 0, layout);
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
  if (!end.readable) {
    v.last = v.first;
    v.passes = entered >= v.first;
    v.confirm_in_pass = true;
    return v;
  }
  v.last = widened_year(*end.year, entered);
  v.passes = v.first <= entered && entered <= v.last;
  return v;
}

YearVerdict check_plot_years(const InputChannel& plot, const PlotLayout& layout,
                             std::int32_t first_year, std::int32_t entered) {
  const PlotEnd end = has_classic_columns(layout) ? PlotEnd{} : plot_end_year(plot, layout);
  return year_verdict(layout, first_year, end, entered);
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
