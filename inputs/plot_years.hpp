// The years a plot file covers, and the year check against the year entered.
//
// The classic record holds one year, and its two digits are widened by the century of
// the entered year alone. A file of a later layout (a FORMAT list whose columns differ
// from the classic ones) may hold several consecutive years hour after hour: its span
// runs from the year of the first record to the year of the last data record (the
// last line whose date field holds eight digits: lines after it that are blank, cut,
// or hold a Ctrl-Z or NUL bytes are passed over), and the entered year selects that
// year's records. Its first record's averaging period must be hourly.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "inputs/plot.hpp"
#include "inputs/plot_layout.hpp"
#include "records/channel.hpp"

namespace tolvane {

// The two-digit year of the plot file's last data record after the first one, read
// from the file's end backwards without scanning the file. The channel stands after
// the first record (where the year check reads it); nothing before that is looked at.
struct PlotEnd {
  bool readable = true;              // false: the source has no end that can be read
  std::optional<std::int32_t> year;  // none when no data record follows the first
};
// In a file of several cards, the last data record of the chosen card.
PlotEnd plot_end_year(const InputChannel& plot, const PlotLayout& layout,
                      const PlotCards& cards = {});

// The same from bytes of a file: the year of the last line in `text` that is a data
// record (of the chosen card, when the cards are filtered), of the lines that begin in
// it (its first byte begins one when `starts_line`).
std::optional<std::int32_t> last_record_year(std::string_view text, bool starts_line,
                                             const PlotLayout& layout, const PlotCards& cards = {});

// The year a two-digit year stands for in a file of several years: the one within
// 50 of the entered year (from 50 before it to 49 after it).
std::int32_t widened_year(std::int32_t two_digits, std::int32_t entered);

// The verdict of the year check.
struct YearVerdict {
  bool passes = false;
  std::int32_t first = 0;  // the file's years as the mismatch message shows them; equal
  std::int32_t last = 0;   // for a file of one year
  PlotReading reading;     // how the scans read the records when the check passes
  // A file of several years, or one whose end could not be read: the first pass must
  // find records of the year, or the year does not match after all.
  bool confirm_in_pass = false;
  // The check failed on a year that lies inside the span, of which the file holds no
  // record.
  bool absent = false;
};

// `first_year` is the two digits of line 9; `end` matters only for a layout other
// than the classic one.
YearVerdict year_verdict(const PlotLayout& layout, std::int32_t first_year, const PlotEnd& end,
                         std::int32_t entered);

// The year check on the channel, which stands after the first record: the end of the
// file is read only for a layout other than the classic one. A compressed file's end
// cannot be read without decoding it all; when its check fails, the file is read
// through for its last record, so that the message shows its span as for a plain file.
YearVerdict check_plot_years(InputChannel& plot, const PlotLayout& layout, std::int32_t first_year,
                             std::int32_t entered, const PlotCards& cards = {});

// The verdict once the first pass has read the whole file without meeting a record of
// the entered year: the check fails. A compressed file is read through for its last
// record (of the cards of the verdict's reading), as above.
YearVerdict verdict_without_the_year(InputChannel& plot, const YearVerdict& checked,
                                     std::int32_t entered);

// An averaging period the hourly grid can take: a file whose first record's period
// is "1-HR"; for the classic layout, any text there but a period the model names
// (n-HR for n other than 1, MONTH, PERIOD, ANNUAL). (A layout without a period field
// says nothing against it.)
bool hourly_period(const PlotLayout& layout, const PlotFirstRecord& first);

}  // namespace tolvane
