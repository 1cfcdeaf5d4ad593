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

const PlotLayout kAermod = plot_layout_from(kAermodFormatLine);

TEST(PlotYears, TheLastNonEmptyLineGivesTheFileItsLastYear) {
  const std::string a = aermod_record("1", "2", "3", "02010101");
  const std::string b = aermod_record("1", "2", "3", "06123124");
  struct Case {
    const char* what;
    std::string tail;
    bool whole;
    std::optional<std::int32_t> year;
  };
  const Case cases[] = {
      {"LF", a + "\n" + b + "\n", true, 6},
      {"CR LF", a + "\r\n" + b + "\r\n", true, 6},
      {"no terminator", a + "\n" + b, true, 6},
      {"empty and blank lines after it", a + "\n" + b + "\r\n\n   \r\n\n", true, 6},
      {"a carriage return hides the rest", a + "\n" + b.substr(0, 50) + "\r" + b + "\n", true,
       std::nullopt},
      {"the only line", b, true, 6},
      {"its start lies before the bytes read", b.substr(10) + "\n", false, std::nullopt},
      {"a line begins after the first line feed", "tail of a line\n" + b + "\n", false, 6},
      {"ends inside the date", a + "\n" + b.substr(0, 95) + "\n", true, std::nullopt},
      {"a blank in the date", a + "\n" + aermod_record("1", "2", "3", "06 23124") + "\n", true,
       std::nullopt},
      {"a letter in the date", a + "\n" + aermod_record("1", "2", "3", "0612312x") + "\n", true,
       std::nullopt},
      {"nothing but blank lines", "\n \n\r\n", true, std::nullopt},
      {"empty", "", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_line_year(c.tail, c.whole, kAermod), c.year) << c.what;
  }
}

TEST(PlotYears, TheEndOfAFileIsReadButNotTheEndOfAStream) {
  ScratchDir dir;
  std::vector<std::string> lines = header();
  lines[5] = std::string(kAermodFormatLine);
  lines.push_back(aermod_record("1", "2", "3", "99010101"));
  lines.push_back(aermod_record("1", "2", "3", "01123124"));
  write_bytes(dir.file("plot.txt"), joined(lines) + std::string(70000, ' ') + "\n");
  InputChannel plot;
  plotopen(plot, dir.file("plot.txt"));
  PlotEnd end = plot_end_year(plot, kAermod);
  EXPECT_TRUE(end.readable);
  EXPECT_FALSE(end.year.has_value());  // the last record lies beyond the bytes looked at

  write_bytes(dir.file("plot.txt"), joined(lines));
  plotreopen(plot);
  end = plot_end_year(plot, kAermod);
  EXPECT_TRUE(end.readable);
  EXPECT_EQ(end.year, 1);
  EXPECT_EQ(plot.reader.line_number(), 0);  // the channel has not moved
  plotclose(plot);

  int fds[2];
#ifdef _WIN32
  ASSERT_EQ(::_pipe(fds, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(::pipe(fds), 0);
#endif
  InputChannel stream;
  stream.source.adopt(fds[0]);
  EXPECT_FALSE(plot_end_year(stream, kAermod).readable);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PlotYears, TwoDigitsWidenToTheYearWithin50OfTheEnteredYear) {
  struct Case {
    std::int32_t digits, entered, year;
  };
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
    std::int32_t take;  // two-digit year of the records read
    bool confirm;
  };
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
      {"first year", kAermod, 2, {true, 6}, 2002, true, 2002, 2006, 2, false},
      {"middle year", kAermod, 2, {true, 6}, 2004, true, 2002, 2006, 4, false},
      {"last year", kAermod, 2, {true, 6}, 2006, true, 2002, 2006, 6, false},
      {"year before", kAermod, 2, {true, 6}, 2001, false, 2002, 2006, 1, false},
      {"year after", kAermod, 2, {true, 6}, 2007, false, 2002, 2006, 7, false},
      {"across the century, 2000", kAermod, 99, {true, 1}, 2000, true, 1999, 2001, 0, false},
      {"across the century, 1999", kAermod, 99, {true, 1}, 1999, true, 1999, 2001, 99, false},
      {"across the century, 2001", kAermod, 99, {true, 1}, 2001, true, 1999, 2001, 1, false},
      {"a century earlier: the same two digits",
       kAermod,
       99,
       {true, 1},
       1900,
       true,
       1899,
       1901,
       0,
       false},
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
  const PlotLayout no_period = plot_layout_from("* FORMAT: (3(1X,F13.5),2X,I8.8)");
  struct Case {
    PlotLayout layout;
    const char* period;
    bool hourly;
  };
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
