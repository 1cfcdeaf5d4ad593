// The years a plot file covers: the last line's year read from the file's end, the
// widening of two digits around the entered year, and the verdict of the year check.
#include "inputs/plot_years.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace tolvane {
namespace {

using testing::aermod_record;
using testing::header;
using testing::joined;
using testing::kAermodFormatLine;
using testing::ScratchDir;
using testing::write_bytes;

// These tests pin down how a plot file's years are found and judged. A two-digit year is read from
// the last usable record at the file's end, widened to a full year near the entered one, and
// weighed with the first record's year into a verdict. That verdict says whether the entered year
// passes, which records to read and whether the reading pass must still confirm the year. A last
// check settles which averaging periods count as hourly. Most cases run against this one layout,
// built from the format line that the fixture supplies.
const PlotLayout kAermod = plot_layout_from(kAermodFormatLine);

TEST(PlotYears, TheLastDataRecordGivesTheFileItsLastYear) {
  // The two records differ in their year, 02 against 06, so a result of 2 in the table shows that
  // the second was passed over and the search went back to this one.
  const std::string a = aermod_record("1", "2", "3", "02010101");
  const std::string b = aermod_record("1", "2", "3", "06123124");
  struct Case {
    const char* what;
    std::string tail;
    // Tells whether the tail's first byte begins a line. When false, the bytes before the first
    // line feed may be the rest of a longer line and cannot be taken as a record.
    bool starts_line;
    std::optional<std::int32_t> year;
  };
  const Case cases[] = {
      {"LF", a + "\n" + b + "\n", true, 6},
      {"CR LF", a + "\r\n" + b + "\r\n", true, 6},
      {"no terminator", a + "\n" + b, true, 6},
      {"empty and blank lines after it", a + "\n" + b + "\r\n\n   \r\n\n", true, 6},
      {"the only line", b, true, 6},
      {"its start lies before the bytes read", b.substr(10) + "\n", false, std::nullopt},
      {"a line begins after the first line feed", "tail of a line\n" + b + "\n", false, 6},
      // Lines that are no data record are passed over back to the last one that is.
      {"a carriage return hides the date", a + "\n" + b.substr(0, 50) + "\r" + b + "\n", true, 2},
      {"a Ctrl-Z after the last line", a + "\r\n" + b + "\r\n\x1a", true, 6},
      {"a Ctrl-Z line of its own", a + "\r\n" + b + "\r\n\x1a\r\n", true, 6},
      {"NUL bytes after the last line", a + "\n" + b + "\n" + std::string(300, '\0'), true, 6},
      {"cut inside the date", a + "\n" + b.substr(0, 95) + "\n", true, 2},
      {"cut before the date", a + "\n" + b.substr(0, 40), true, 2},
      {"a blank in the date", a + "\n" + aermod_record("1", "2", "3", "06 23124") + "\n", true, 2},
      {"a letter in the date", a + "\n" + aermod_record("1", "2", "3", "0612312x") + "\n", true, 2},
      {"nothing but blank lines", "\n \n\r\n", true, std::nullopt},
      {"nothing but a Ctrl-Z", "\x1a", true, std::nullopt},
      {"empty", "", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_record_year(c.tail, c.starts_line, kAermod), c.year) << c.what;
  }

  // A file of several cards ends at the chosen card's last record: later records of
  // other groups or periods are passed over.
  const PlotCards g2{true, "1-HR", "G2", {}};
  std::string chosen = aermod_record("1", "2", "3", "05123124");
  // The name is padded to eight characters so that the record keeps its length and the date behind
  // it stays in its columns.
  chosen.replace(79, 8, "G2      ");
  std::string daily = aermod_record("1", "2", "3", "06123124", "24-HR");
  daily.replace(79, 8, "G2      ");
  const std::string other_group = aermod_record("1", "2", "3", "06123124");
  // The last line is of year 6 but of another group, so the chosen card ends at 5. The same text
  // read without cards, in the last check below, gives 6.
  EXPECT_EQ(last_record_year(chosen + "\n" + other_group + "\n", true, kAermod, g2), 5);
  EXPECT_EQ(last_record_year(chosen + "\n" + daily + "\n", true, kAermod, g2), 5);
  EXPECT_EQ(last_record_year(other_group + "\n" + chosen + "\n", true, kAermod, g2), 5);
  // With no record of the chosen card in the tail there is no year at all, rather than the year of
  // some other card.
  EXPECT_EQ(last_record_year(other_group + "\n", true, kAermod, g2), std::nullopt);
  EXPECT_EQ(last_record_year(chosen + "\n" + other_group + "\n", true, kAermod), 6);
}

// The file's end is read back block by block, however much follows the last record,
// and never before the first record, where the channel stands.
TEST(PlotYears, TheEndOfAFileIsReadButNotTheEndOfAStream) {
  ScratchDir dir;
  // The first record is dated 99 and the last one 01, so a year taken from the wrong end of the
  // file would show at once.
  std::vector<std::string> lines = header();
  lines[5] = std::string(kAermodFormatLine);
  lines.push_back(aermod_record("1", "2", "3", "99010101"));
  const std::string first = joined(lines);
  const std::string last = aermod_record("1", "2", "3", "01123124") + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::int32_t> year;
  };
  // The long paddings put the last record far ahead of the file's end, or stretch its own line, so
  // its start is found only by reading back a long way. Where nothing follows the first record the
  // year is empty, not 99.
  const Case cases[] = {
      {"the last line", first + last, 1},
      {"70000 blanks after it", first + last + std::string(70000, ' ') + "\n", 1},
      {"blank lines across blocks", first + last + std::string(200000, '\n'), 1},
      {"200000 NUL bytes after it", first + last + std::string(200000, '\0'), 1},
      {"a line of 100000 blanks before a Ctrl-Z",
       first + last + std::string(100000, ' ') + "\r\n\x1a", 1},
      {"a last record whose line runs on for 100000 bytes",
       first + last.substr(0, last.size() - 2) + std::string(100000, ' ') + "\r\n", 1},
      {"only the first record", first + "\x1a", std::nullopt},
      {"only the first record, then blanks", first + std::string(70000, ' '), std::nullopt},
  };
  for (const Case& c : cases) {
    write_bytes(dir.file("plot.txt"), c.text);
    InputChannel plot;
    plotopen(plot, dir.file("plot.txt"));
    plotcheck(plot);
    plotcount(plot);
    plotyear(plot, read_plot_layout(plot));
    // Taken after the first record's year has been read, because the look at the end must leave
    // the channel where the later reading goes on.
    const std::int64_t line = plot.reader.line_number();
    const PlotEnd end = plot_end_year(plot, kAermod);
    EXPECT_TRUE(end.readable) << c.what;
    EXPECT_EQ(end.year, c.year) << c.what;
    EXPECT_EQ(plot.reader.line_number(), line) << c.what;  // the channel has not moved
    plotclose(plot);
  }

  int fds[2];
#ifdef _WIN32
  // A failed pipe ends the test here, since the descriptors below would be unset.
  ASSERT_EQ(::_pipe(fds, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(::pipe(fds), 0);
#endif
  InputChannel stream;
  stream.source.adopt(fds[0]);
  // Nothing has been written and the write end is still open, so an attempt to read the pipe would
  // block. The answer has to come without consuming stream data.
  EXPECT_FALSE(plot_end_year(stream, kAermod).readable);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PlotYears, TwoDigitsWidenToTheYearWithin50OfTheEnteredYear) {
  struct Case {
    std::int32_t digits, entered, year;
  };
  // The window runs from 50 years before the entered year to 49 after it: for 2000, 49 gives 2049
  // but 50 gives 1950. Around 0 the result may be negative. For 2147483647 the window's upper end
  // no longer fits in 32 bits, yet the result 2147483600 does.
  const Case cases[] = {
      {99, 2000, 1999}, {0, 2000, 2000},  {1, 2000, 2001},   {49, 2000, 2049},
      {50, 2000, 1950}, {51, 2000, 1951}, {3, 1999, 2003},   {97, 2003, 1997},
      {0, 0, 0},        {99, 0, -1},      {5, 12345, 12305}, {0, 2147483647, 2147483600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(widened_year(c.digits, c.entered), c.year) << c.digits << " for " << c.entered;
  }
}

TEST(PlotYears, TheVerdictOfTheYearCheck) {
  // Both lack a last year but lead to different verdicts: a readable end without a date is treated
  // as a file of one year, while a stream leaves the last year open.
  const PlotEnd unreadable_date{true, std::nullopt};
  const PlotEnd stream{false, std::nullopt};
  struct Case {
    const char* what;
    PlotLayout layout;
    std::int32_t first;
    PlotEnd end;
    std::int32_t entered;
    bool passes;
    std::int32_t span_first, span_last;
    // Either kEveryYear, when no records are picked out by year, or the entered year's last two
    // digits, as 2004 gives 4. In this table the second kind goes with confirm being true, even
    // where the verdict fails.
    std::int32_t take;  // two-digit year of the records read
    bool confirm;
  };
  // Files of one year take the entered year's century, so 99 for 2000 is 2099 and fails. Files of
  // several years widen both ends instead: 99 and 1 around 2000 become 1999 and 2001, and 2000
  // passes. A stream reports its first year as both ends of the span, yet passes any entered year
  // from there on.
  const Case cases[] = {
      // The classic layout: the century of the entered year, whatever the file's end says.
      {"classic, same year",
       kClassicLayout,
       3,
       {true, 5},
       2003,
       true,
       2003,
       2003,
       kEveryYear,
       false},
      {"classic, 99 for 2099",
       kClassicLayout,
       99,
       {true, 1},
       2099,
       true,
       2099,
       2099,
       kEveryYear,
       false},
      {"classic, 02 for 2003",
       kClassicLayout,
       2,
       {true, 3},
       2003,
       false,
       2002,
       2002,
       kEveryYear,
       false},
      {"classic stream", kClassicLayout, 3, stream, 2003, true, 2003, 2003, kEveryYear, false},
      // A later layout of one year reads as the classic one.
      {"one year", kAermod, 3, {true, 3}, 2003, true, 2003, 2003, kEveryYear, false},
      {"one year, 99 for 2000",
       kAermod,
       99,
       {true, 99},
       2000,
       false,
       2099,
       2099,
       kEveryYear,
       false},
      {"last date unreadable", kAermod, 2, unreadable_date, 2003, false, 2002, 2002, kEveryYear,
       false},
      // Several years: the span, and the entered year's records.
      {"first year", kAermod, 2, {true, 6}, 2002, true, 2002, 2006, 2, true},
      {"middle year", kAermod, 2, {true, 6}, 2004, true, 2002, 2006, 4, true},
      {"last year", kAermod, 2, {true, 6}, 2006, true, 2002, 2006, 6, true},
      {"year before", kAermod, 2, {true, 6}, 2001, false, 2002, 2006, 1, true},
      {"year after", kAermod, 2, {true, 6}, 2007, false, 2002, 2006, 7, true},
      {"across the century, 2000", kAermod, 99, {true, 1}, 2000, true, 1999, 2001, 0, true},
      {"across the century, 1999", kAermod, 99, {true, 1}, 1999, true, 1999, 2001, 99, true},
      {"across the century, 2001", kAermod, 99, {true, 1}, 2001, true, 1999, 2001, 1, true},
      {"a century earlier: the same two digits",
       kAermod,
       99,
       {true, 1},
       1900,
       true,
       1899,
       1901,
       0,
       true},
      // A stream: not before the first year, and the first pass must find the year.
      {"stream, first year", kAermod, 2, stream, 2002, true, 2002, 2002, 2, true},
      {"stream, later year", kAermod, 2, stream, 2005, true, 2002, 2002, 5, true},
      {"stream, year before", kAermod, 2, stream, 2001, false, 2002, 2002, 1, true},
  };
  for (const Case& c : cases) {
    const YearVerdict v = year_verdict(c.layout, c.first, c.end, c.entered);
    EXPECT_EQ(v.passes, c.passes) << c.what;
    EXPECT_EQ(v.first, c.span_first) << c.what;
    EXPECT_EQ(v.last, c.span_last) << c.what;
    EXPECT_EQ(v.reading.layout, c.layout) << c.what;
    EXPECT_EQ(v.reading.year, c.take) << c.what;
    EXPECT_EQ(v.confirm_in_pass, c.confirm) << c.what;
  }
}

TEST(PlotYears, OnlyHourlyValuesFillTheGrid) {
  // This format has no text column for a period, so an empty period is accepted here but refused
  // under the layout that has one.
  const PlotLayout no_period = plot_layout_from("* FORMAT: (3(1X,F13.5),2X,I8.8)");
  struct Case {
    PlotLayout layout;
    const char* period;
    bool hourly;
  };
  // The later layout accepts only the exact text 1-HR. The classic one compares the hour count as
  // a number, so 012-HR is refused as 12 hours and 01-HR passes, while text that is not exactly a
  // named period, such as 24-hr or MONTHS, passes too.
  const Case cases[] = {
      {kAermod, "1-HR", true},
      {kAermod, "24-HR", false},
      {kAermod, "MONTH", false},
      {kAermod, "1-hr", false},
      {kAermod, "", false},
      {no_period, "", true},
      // The classic columns 54-59 refuse only a period the model names.
      {kClassicLayout, "24-HR", false},
      {kClassicLayout, "3-HR", false},
      {kClassicLayout, "MONTH", false},
      {kClassicLayout, "PERIOD", false},
      {kClassicLayout, "ANNUAL", false},
      {kClassicLayout, "012-HR", false},
      {kClassicLayout, "1-HR", true},
      {kClassicLayout, "01-HR", true},
      {kClassicLayout, "", true},
      {kClassicLayout, "0-HR", true},
      {kClassicLayout, "-HR", true},
      {kClassicLayout, "24-hr", true},
      {kClassicLayout, "24 HR", true},
      {kClassicLayout, "204.37", true},
      {kClassicLayout, "MONTHS", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hourly_period(c.layout, {0, c.period, {}}), c.hourly) << c.period;
  }
}

}  // namespace
}  // namespace tolvane
