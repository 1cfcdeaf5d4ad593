#include "inputs/plot.hpp"

#include <algorithm>
#include <string>

#include "records/fixed.hpp"
#include "records/free.hpp"

namespace tolvane {

namespace {

// A header line longer than this is not the model's: the rest of the line is passed
// over.
constexpr std::size_t kHeaderReach = 1024;

// Keeps the last two digits alone: 7 gives "07" and 124 gives "24". The value must not be
// negative, or the characters are no digits.
std::string two_digits(std::int64_t n) {
  return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// "1 January" for day 0 of the year.
std::string day_of_year(std::int64_t day, bool leap) {
  static constexpr const char* kMonths[12] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  // Takes whole months off until the rest lies within one. Day 59 leaves 28 after January: in a
  // leap year that is 29 February, otherwise February goes too and it is 1 March. The bound of 11
  // keeps the index inside both tables, so days past the year's end count on in December.
  while (month < 11 && day >= kMonthDays[month] + (month == 1 && leap ? 1 : 0)) {
    day -= kMonthDays[month] + (month == 1 && leap ? 1 : 0);
    ++month;
  }
  return std::to_string(day + 1) + " " + kMonths[month];
}

// The date columns of a record, as far as the record reaches.
std::string columns_of(std::string_view record, const PlotLayout& layout) {
  // Layout columns count from 1, string positions from 0. The test below keeps substr from
  // throwing on a record that ends before the date; one that ends inside it gives a shorter text,
  // which plot_first_hour_records tells by its length.
  const auto first = static_cast<std::size_t>(layout.date - 1);
  if (first >= record.size()) return {};
  return std::string(record.substr(first, kPlotDateWidth));
}

}  // namespace

RecordError plot_slot_fault(const InputChannel& plot, std::int64_t line, const PlotLayout& layout,
                            std::int32_t hour, bool cut, std::int64_t k, bool leap) {
  // The line number is then taken from the argument, since the channel may stand at another line
  // than the record at fault.
  RecordError e = error_at(plot, cut ? Fault::cut_record : Fault::wrong_hour);
  e.line = line;
  if (cut) {
    e.first_column = layout.value.first;
    e.last_column = layout.value.first + layout.value.width - 1;
    e.detail = "its line ends before its concentration field does";
    return e;
  }
  // Slots count hours from 0, while the file's hours run from 1 to 24. Slot 25 is thus hour 02 of
  // day 1, "2 January".
  e.what = "hour " + two_digits(hour) + " where hour " + two_digits(k % 24 + 1) + " of " +
           day_of_year(k / 24, leap) + " was due";
  e.detail = "a record written twice, a missing hour, or two receptors at one position";
  return e;
}

RecordError plot_fault(const InputChannel& plot, std::int64_t line, const FieldFault& fault) {
  RecordError where = error_at(plot, fault.fault);
  where.line = line;
  if (fault.fault == Fault::foreign_header) {
    where.detail =
        "a header block among the records (yearly files joined) must repeat the header's "
        "card: its averaging period, source group, receptor count and FORMAT list";
  }
  return field_error(std::move(where), fault);
}

void plotopen(InputChannel& plot, const std::string& name) {
  plot.number = kPlotChannel;
  plot.role = "plot file";
  open_input(plot, name);
}

bool plotcheck(InputChannel& plot, PlotNotPost* why, std::string* line4) {
  static const Layout tag_layout = parse_layout("(T11,A12)");
  constexpr std::string_view kPlotFile = "PLOT FILE OF";  // the PLOTFILE's line 4
  const std::string line1(read_record(plot, record_sign_reach()));
  for (int i = 0; i < 2; ++i) freeskip(plot);
  std::string tag(kPlotFile.size(), ' ');
  const std::string_view record = read_record(plot, kHeaderReach);
  if (line4 != nullptr) line4->assign(record);
  const Dest dests[] = {TextDest{&tag, kPlotFile.size()}};
  FieldFault fault;
  read_fields(record, tag_layout, dests, fault);  // a text field always reads
  // Only the first four of the twelve columns decide, so "POST/PLOT FI" passes; the full width
  // serves the comparison with kPlotFile below. On success `why` is left untouched.
  if (tag.starts_with("POST")) return true;
  if (why != nullptr) {
    *why = reads_as_record(line1) ? PlotNotPost::no_header
           : tag == kPlotFile     ? PlotNotPost::high_values
                                  : PlotNotPost::other;
  }
  return false;
}

bool count_of_line(std::string_view record, std::int32_t& count, FieldFault& fault) {
  static const Layout count_layout = parse_layout("(T26,I5)");
  constexpr std::size_t kFirst = 26;
  constexpr std::string_view kAsterisks = "*****";
  // Asterisks are no integer, so they must be caught before the I5 read. The length test comes
  // first: columns 26 to 30 exist only when the record has at least 30 characters.
  if (record.size() >= kFirst - 1 + kAsterisks.size() &&
      record.substr(kFirst - 1, kAsterisks.size()) == kAsterisks) {
    count = kCountInAsterisks;
    return true;
  }
  count = 0;
  const Dest dests[] = {&count};
  return read_fields(record, count_layout, dests, fault);
}

std::int32_t plotcount(InputChannel& plot, std::string* line5) {
  const std::string_view record = read_record(plot, line5 != nullptr ? kHeaderReach : 30);
  if (line5 != nullptr) line5->assign(record);
  std::int32_t count = 0;
  FieldFault fault;
  // Cut to column 30, where the count field ends, so the count is read from the same text whether
  // or not the longer line was asked for.
  if (!count_of_line(record.substr(0, 30), count, fault)) {
    throw RecordFailure(field_error(error_at(plot, fault.fault), fault));
  }
  return count;
}

PlotLayout read_plot_layout(InputChannel& plot, PlotValueTypes* types, std::string* line6_text) {
  const std::string line6(read_record(plot, kHeaderReach));
  if (line6_text != nullptr) *line6_text = line6;
  return plot_layout_from(line6, read_record(plot, kHeaderReach), types);
}

void name_card(PlotBlock& block) {
  // "*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES FOR SOURCE GROUP: ALL"
  constexpr std::string_view kBefore = "CONCURRENT ";
  constexpr std::string_view kBetween = " VALUES FOR SOURCE GROUP:";
  const auto trimmed = [](std::string_view text) {
    const std::size_t begin = text.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::string();
    return std::string(text.substr(begin, text.find_last_not_of(' ') + 1 - begin));
  };
  block.period.clear();
  block.group.clear();
  const std::string_view line = block.card;
  const std::size_t before = line.find(kBefore);
  const std::size_t between = line.find(kBetween);
  // Both markers must be there, in this order, or period and group stay empty. From the card
  // above, the text between them gives "1-HR" and the text after the second gives "ALL".
  if (before == std::string_view::npos || between == std::string_view::npos || between < before) {
    return;
  }
  block.period = trimmed(line.substr(before + kBefore.size(), between - before - kBefore.size()));
  block.group = trimmed(line.substr(between + kBetween.size()));
  // Half a name counts as none, so a caller need test only one of the two, as plotheader does with
  // the period.
  if (block.period.empty() || block.group.empty()) {
    block.period.clear();
    block.group.clear();
  }
}

namespace {

// The columns of the first record that the year check reads.
std::size_t first_record_reach(const PlotLayout& layout) {
  // The last date column, counted from 1, is also the number of characters to read: a date of 8
  // columns starting at column 60 needs 67.
  const std::size_t date_end = static_cast<std::size_t>(layout.date + kPlotDateWidth - 1);
  return std::max(plot_first_reach(layout), date_end);
}

PlotFirstRecord first_record(const InputChannel& plot, std::string_view record, std::int64_t line,
                             const PlotLayout& layout) {
  PlotFirstRecord first;
  first.date = columns_of(record, layout);
  FieldFault fault;
  if (!plot_first_year(record, layout, first.year, first.period, fault)) {
    throw RecordFailure(plot_fault(plot, line, fault));
  }
  return first;
}

bool starts_header_line(std::string_view line) {
  return !line.empty() && line[0] == '*';
}

// An all-blank line gives an empty text. Leading blanks stay, since columns matter in these lines.
std::string without_trailing_blanks(std::string_view line) {
  const std::size_t end = line.find_last_not_of(' ');
  return std::string(line.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace

PlotFirstRecord plotyear(InputChannel& plot, const PlotLayout& layout) {
  freeskip(plot);
  const std::string_view record = read_record(plot, first_record_reach(layout));
  return first_record(plot, record, plot.reader.line_number(), layout);
}

PlotFirstRecord plotheader(InputChannel& plot, const PlotLayout& layout, PlotBlock first,
                           PlotHeader& header) {
  header = {};
  first.line = 4;
  name_card(first);
  // Taken before the block is moved into the header, as every later block is compared with it.
  const std::string format = without_trailing_blanks(first.format);
  header.blocks.push_back(std::move(first));
  freeskip(plot);  // line 8
  // Until a line has been looked at it may be a header line or the first record, so each is read
  // as far as the longest use needs.
  const std::size_t reach =
      std::max({first_record_reach(layout), plot_reach(layout), kHeaderReach});
  const std::string line9(read_record(plot, reach));
  const std::int64_t line9_number = plot.reader.line_number();
  std::string line = line9;
  std::vector<PlotBlock> more;
  bool blocks = true;
  while (blocks && starts_header_line(line)) {
    PlotBlock block;
    std::string_view next;
    for (int i = 2; i <= 8 && blocks; ++i) {
      blocks = try_read_record(plot, next, reach) && starts_header_line(next);
      if (!blocks) break;
      std::string* kept = i == 4   ? &block.card
                          : i == 5 ? &block.count
                          : i == 6 ? &block.format
                                   : nullptr;
      if (kept != nullptr) kept->assign(next);
      if (i == 4) block.line = plot.reader.line_number();
    }
    if (!blocks) break;
    name_card(block);
    // The length test must stand first, as compare throws when its start lies past the end of the
    // text. Position 10 is column 11.
    blocks = block.card.size() >= 14 && block.card.compare(10, 4, "POST") == 0 &&
             without_trailing_blanks(block.format) == format && !block.period.empty();
    if (!blocks) break;
    more.push_back(std::move(block));
    blocks = try_read_record(plot, next, reach);
    if (blocks) line.assign(next);
  }
  if (!blocks || more.empty()) {
    // The header as always: line 9 is the first record.
    header.lines = kPlotHeaderLines;
    header.runs_on = starts_header_line(line9);
    return first_record(plot, std::string_view(line9).substr(0, first_record_reach(layout)),
                        line9_number, layout);
  }
  for (PlotBlock& block : more) header.blocks.push_back(std::move(block));
  header.lines = kPlotHeaderLines * static_cast<std::int64_t>(header.blocks.size());
  PlotFirstRecord record =
      first_record(plot, std::string_view(line).substr(0, first_record_reach(layout)),
                   plot.reader.line_number(), layout);
  // Kept so that plot_first_hour_records can judge the first record by its card. The return above
  // leaves it empty, which does no harm: a header with a single block is not filtered.
  record.record = line.substr(0, plot_reach(layout));
  return record;
}

PlotCards cards_of(const PlotHeader& header, const PlotBlock* chosen) {
  PlotCards cards;
  if (header.runs_on) return cards;
  for (const PlotBlock& block : header.blocks) {
    // Each block adds three entries in the order card, count, format, so two blocks give six.
    for (const std::string* line : {&block.card, &block.count, &block.format}) {
      cards.repeated.push_back(without_trailing_blanks(*line));
    }
  }
  if (header.blocks.size() > 1 && chosen != nullptr) {
    cards.filtered = true;
    cards.period = chosen->period;
    cards.group = chosen->group;
  }
  return cards;
}

std::int64_t plot_first_hour_records(InputChannel& plot, const PlotLayout& layout,
                                     const PlotFirstRecord& first, const PlotCards& cards) {
  const std::size_t date_end = static_cast<std::size_t>(layout.date + kPlotDateWidth - 1);
  const auto counts = [&](std::string_view record) {
    return !cards.filtered || of_chosen_card(record, layout, cards);
  };
  std::int64_t records = counts(first.record) ? 1 : 0;
  // A date cut short would also equal other cut dates, so nothing more is read and the count stays
  // at 0 or 1.
  if (first.date.size() != kPlotDateWidth) return records;
  const std::size_t reach = cards.filtered ? std::max(date_end, plot_reach(layout)) : date_end;
  std::string_view record;
  // Records of other cards with the same date keep the loop going without being counted: three
  // cards of 100 records each, filtered, give 100. The first record with another date has been
  // consumed when the loop ends, so the channel must be rewound before the data are read.
  while (try_read_record(plot, record, reach) && columns_of(record, layout) == first.date) {
    if (counts(record)) ++records;
  }
  return records;
}

void plotrewind(InputChannel& plot) {
  rewind_input(plot);
}

// Skips from wherever the channel stands, so it belongs right after a rewind or an opening, with
// the header's own line count when it has several blocks.
void plotskipheader(InputChannel& plot, std::int64_t lines) {
  for (std::int64_t i = 0; i < lines; ++i) freeskip(plot);
}

void plotopen_stream(InputChannel& plot, int file) {
  plot.number = kPlotChannel;
  plot.role = "plot file";
  open_input_stream(plot, file, kStandardInputName);
}

void plotreopen(InputChannel& plot) {
  if (!rereadable(plot)) return;  // a stream is read once, and has no name to open again
  // A copy, so the name does not depend on the channel while that is closed and opened again.
  std::string name = plot.name;
  close_input(plot);
  open_input(plot, name);
}

void plotclose(InputChannel& plot) {
  close_input(plot);
}

}  // namespace tolvane
