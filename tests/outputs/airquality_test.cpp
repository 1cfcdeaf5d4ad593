// The air quality file byte for byte: the seven header lines, the 225-character day
// lines in their two layouts, the separator, and the end of the file after the last
// line of the run.
#include "outputs/airquality.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "end_cases.hpp"
#include "inputs/series.hpp"
#include "outputs/day_blocks.hpp"
#include "records/fixed.hpp"
#include "records/open_output.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Checks the bytes that header, day lines, separator and end of file leave on disk, and the day
// text built in memory before it. Tests of file output go through written(), which prepares a
// file, opens a channel on it, runs the given body, closes the channel and reads the result back.
// Tests of a single day line skip the file and compare the text from aq_day_line directly. The
// expected text comes from literal columns put together here, from the general record writer, or,
// for DayBlocks, from aq_day_block run alone.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The name may have at most 25 characters: the subtraction is unsigned, so a longer one would wrap
// to a huge count and the string constructor would throw. RECEPTOR 1 has 10 characters and gets 15
// blanks.
std::string padded25(const std::string& name) {
  return name + std::string(25 - name.size(), ' ');
}

// Binary mode keeps each CR LF as it stands on disk, which the comparisons depend on. A file that
// cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process id keeps test programs running side by side apart, and the counter keeps calls
// within one process apart, so two tests asking for the same word still get different files.
fs::path scratch_path(const char* what) {
  static int serial = 0;
  return fs::path(::testing::TempDir()) /
         ("airquality_" + std::string(what) + "_" + std::to_string(::getpid()) + "_" +
          std::to_string(++serial));
}

// Writes through a channel opened on a file that holds `before` (no file when
// absent) and returns what the file holds after the channel is closed.
std::string written(const std::optional<std::string>& before,
                    const std::function<void(OutputChannel&)>& body) {
  const fs::path path = scratch_path("file");
  // Clears a file left under the same name by an earlier process with the same id; without this
  // the case of no file at all would not be certain.
  fs::remove(path);
  // The stream is a temporary that closes at the end of the statement, so its bytes are on disk
  // before the channel opens the file. An empty string still creates an empty file, which is a
  // different start from no file.
  if (before) std::ofstream(path, std::ios::binary) << *before;
  OutputChannel channel;
  channel.number = kAirQualityChannel;
  open_output(channel, path.string());
  body(channel);
  aqclose(channel);
  // Read only after the channel is closed and before the file is removed, so the comparison sees
  // the final state.
  std::string bytes = read_file(path);
  fs::remove(path);
  return bytes;
}

// The last line gets its CR LF too, and an empty list gives an empty text, so results can be
// joined to make longer files.
std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The day lines of a grid, built and written as the run does.
void write_days(OutputChannel& ch, const HourlyGrid& grid, int days, std::int32_t year) {
  // The block must be built before it is written, and the same day count goes to both calls so
  // that they agree on the number of lines it holds.
  std::string block;
  aq_day_block(block, grid.hours, grid.date, days, year);
  aq_write_days(ch, block, days);
}

// --- header block ------------------------------------------------------------

TEST(Aqheader, WritesTheExampleBlockStart) {
  // The name goes in at 25 columns but comes out cut to twelve: RECEPTOR 1 and two of its blanks.
  const std::string name = padded25("RECEPTOR 1");
  EXPECT_EQ(written(std::nullopt,
                    [&](OutputChannel& ch) {
                      aqheader(ch, {name, 400000.0f, 4000000.0f, 36.1395531f, -82.1114807f}, 1998);
                    }),
            crlf_lines({" Name = RECEPTOR 1  ", " ISC Receptor  400000.00000, 4000000.00000",
                        " Units = ug/m3", " Start Date = 19980101", " End Date   = 19981231",
                        " Lat        = 36.140", " Long       =  -82.111"}));
}

// One receptor and the exact columns its header must show. The texts carry their full field width,
// padding included, because they are joined to the labels without any further alignment.
struct HeaderCase {
  const char* name;
  float easting, northing, latitude, longitude;
  std::int32_t year;
  const char* name_text;  // the twelve columns of A12
  const char* easting_text;
  const char* northing_text;
  const char* latitude_text;   // F6.3
  const char* longitude_text;  // F8.3
};

TEST(Aqheader, WritesEveryFieldByItsLayout) {
  // clang-format off
  const HeaderCase cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", 512345.03125f, 4512345.5f, -9.9994f, -122.432312f, 2004,
       "ABCDEFGHIJKL", " 512345.03100", "4512345.50000", "-9.999", "-122.432"},
      {"ABC", 10000000.0f, -1000000.0f, -10.0f, 8.5f, 1998,  //
       "ABC         ", "*************", "*************", "******", "   8.500"},
      {"ABCDEFGHIJKL", 9999999.0f, -999999.0f, -9.9996f, 99.9996f, 1900,  //
       "ABCDEFGHIJKL", "9999999.00000", "-999999.00000", "******", " 100.000"},
      {"Station 7", 1234567.125f, 0.0f, 0.5f, -0.0004f, 2099,  //
       "Station 7   ", "1234567.12000", "      0.00000", " 0.500", "   0.000"},
      {"R", -0.0f, 40.5f, -0.0006f, -105.25f, 2003,  //
       "R           ", "      0.00000", "     40.50000", "-0.001", "-105.250"},
      {"R", kNaN, -kInf, -kNaN, kInf, 2003,  //
       "R           ", "NaN          ", "-Inf         ", "-NaN  ", "Inf     "},
  };
  // clang-format on
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name_text);
    const std::string name = padded25(c.name);
    // The year is joined as plain digits with no width of its own, so the table keeps to years of
    // four digits.
    const std::string year = std::to_string(c.year);
    EXPECT_EQ(
        written(std::nullopt,
                [&](OutputChannel& ch) {
                  aqheader(ch, {name, c.easting, c.northing, c.latitude, c.longitude}, c.year);
                }),
        crlf_lines({std::string(" Name = ") + c.name_text,
                    std::string(" ISC Receptor ") + c.easting_text + ", " + c.northing_text,
                    " Units = ug/m3", " Start Date = " + year + "0101",
                    " End Date   = " + year + "1231",
                    std::string(" Lat        = ") + c.latitude_text,
                    std::string(" Long       = ") + c.longitude_text}));
  }
}

// --- day lines ---------------------------------------------------------------

// A day line from the texts of its first hours (the others hold zero), the year
// and the four MMDD columns.
std::string day_line(const std::vector<std::string>& first_hours, const std::string& year,
                     const std::string& mmdd) {
  // The width adds up to 225: 24 hours of one blank and eight columns make 216, then one blank,
  // four columns of year and four of date. Texts of another width would shift everything after
  // them.
  std::string line;
  for (std::size_t h = 0; h < 24; ++h) {
    line += " " + (h < first_hours.size() ? first_hours[h] : std::string("0.00E+00"));
  }
  return line + " " + year + mmdd;
}

// The buffer starts out full of question marks, so a column that aq_day_line leaves unwritten
// shows up in the comparison. At most 24 hours may be given, since the copy does not check the
// room in the target.
std::string day_line_of(const std::vector<float>& first_hours, std::int32_t mmdd,
                        std::int32_t year) {
  std::vector<float> hours(24, 0.0f);
  std::copy(first_hours.begin(), first_hours.end(), hours.begin());
  std::string line(kDayLineLength, '?');
  aq_day_line(line.data(), hours.data(), mmdd, year);
  return line;
}

// Reading the factor through a volatile keeps the compiler from working out the quotient itself,
// which matters for 0 divided by 0, where the sign of the NaN is part of the expected text.
float divided(float c, float factor) {
  volatile float f = factor;  // the division happens at run time, as in the extraction
  return c / f;
}

// Hours left out of a case count as zero on both sides, in the values and in the texts. Year and
// date are given as text because their columns can hold blanks or asterisks instead of plain
// digits.
struct DayCase {
  const char* what;
  std::vector<float> hours;
  std::int32_t mmdd;
  std::int32_t year;
  std::vector<std::string> hour_texts;
  const char* year_text;
  const char* mmdd_text;
};

// Exact ties go to the even digit: 1.125 gives 1.12 and 1.375 gives 1.38. Rounding can carry into
// the exponent, as 9.996 gives 1.00E+01. A negative hour needs nine columns, as in -1.00E+00, so
// it fills its eight with asterisks. Dates below 999 are a fixed 0 and three columns: 0 gives "0
// 0", and -100 does not fit and gives "0***". From 999 on the date takes all four columns, so 999
// starts with a blank.
TEST(AqDayLine, WritesHoursYearAndDate) {
  // The smallest and largest floats, 1.40E-45 and 3.40E+38, still have exponents of two digits, so
  // a finite hour that is not negative fits its eight columns.
  const float smallest = std::numeric_limits<float>::denorm_min();
  const float largest = std::numeric_limits<float>::max();
  // clang-format off
  const DayCase cases[] = {
      {"example", {0, 12.3456f, 1.125f, 0.000123f, 250, 0.001f}, 101, 1998,
       {"0.00E+00", "1.23E+01", "1.12E+00", "1.23E-04", "2.50E+02", "1.00E-03"}, "1998", "0101"},
      {"rounding", {1.375f, 9.996f, 0.00012345f, -0.0f, smallest, largest, divided(12345.6f, 1000)},
       930, 2004, {"1.38E+00", "1.00E+01", "1.23E-04", "0.00E+00", "1.40E-45", "3.40E+38", "1.23E+01"},
       "2004", "0930"},
      {"negative", {-1, -1e-30f, -largest, -smallest}, 1001, 2003,
       {"********", "********", "********", "********"}, "2003", "1001"},
      {"not finite", {kInf, -kInf, kNaN, -kNaN}, 1231, 1998,
       {"Inf     ", "-Inf    ", "NaN     ", "-NaN    "}, "1998", "1231"},
      // 0 divided by 0 gives the processor's default NaN, whose sign bit is set.
      {"factor 0", {divided(2.5f, 0), divided(0, 0), divided(-2.5f, 0)}, 229, 2004,
       {"Inf     ", "-NaN    ", "-Inf    "}, "2004", "0229"},
      {"MMDD 0", {}, 0, 1998, {}, "1998", "0  0"},
      {"MMDD 99", {}, 99, 1998, {}, "1998", "0 99"},
      {"MMDD 998", {}, 998, 1998, {}, "1998", "0998"},
      {"MMDD 999", {}, 999, 1998, {}, "1998", " 999"},
      {"MMDD 9999", {}, 9999, 1998, {}, "1998", "9999"},
      {"MMDD 10000", {}, 10000, 1998, {}, "1998", "****"},
      {"MMDD -5", {}, -5, 1998, {}, "1998", "0 -5"},
      {"MMDD -100", {}, -100, 1998, {}, "1998", "0***"},
      {"year 12345", {}, 101, 12345, {}, "****", "0101"},
      {"year -5", {}, 101, -5, {}, "  -5", "0101"},
  };
  // clang-format on
  for (const DayCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = day_line(c.hour_texts, c.year_text, c.mmdd_text);
    // Tests the table before the code: an expected text of the wrong width stops here and is not
    // mistaken for a wrong day line.
    ASSERT_EQ(expected.size(), kDayLineLength);
    EXPECT_EQ(day_line_of(c.hours, c.mmdd, c.year), expected);
  }
}

// The fast day line against the general record writer with the written layouts.
TEST(AqDayLine, MatchesTheWrittenLayoutsForRandomGrids) {
  // The outer brackets belong to the raw string and the inner ones to the layout. The two layouts
  // differ only in the date: a literal 0 with three columns, or four columns.
  const Layout short_date = parse_layout(R"((24(1X,ES8.2),1X,I4,"0",I3))");
  const Layout long_date = parse_layout(R"((24(1X,ES8.2),1X,I4,I4))");
  // A fixed seed gives the same sequence on each run, so the trial number in a failure leads back
  // to the same hours and date.
  std::mt19937_64 random(20240229);
  // These dates sit at the edges of the fields: -99 fits three columns and -100 does not, 998 and
  // 999 lie on either side of the change of layout, and 9999 is the last to fit four columns.
  const std::int32_t special_dates[] = {-1000, -100, -99, 0,    1,    99,   100,
                                        101,   998,  999, 1000, 1231, 9999, 10000};
  for (int trial = 0; trial < 2000; ++trial) {
    float hours[24];
    std::vector<Value> values;
    for (float& h : hours) {
      switch (random() % 4) {
        case 0:
          // The cast keeps the low 32 bits, so this branch can also give negative numbers,
          // subnormals, infinities and NaNs of either sign.
          h = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
          break;  // any bits
        case 1:
          h = static_cast<float>(random() % 100000) / 1000.0f;
          break;  // typical
        case 2:
          h = static_cast<float>(random() % 1000) * 1e-5f;
          break;  // small
        default:
          h = 0.0f;
      }
      values.emplace_back(h);
    }
    // One trial in three takes an edge date; the others spread from -1000 to 12999 and so reach
    // both layouts and both kinds of overflow.
    const std::int32_t mmdd = trial % 3 == 0 ? special_dates[random() % std::size(special_dates)]
                                             : static_cast<std::int32_t>(random() % 14000) - 1000;
    // Every fiftieth trial has a year of five digits, which must turn into asterisks; the others
    // stay between 1900 and 2099.
    const std::int32_t year =
        trial % 50 == 0 ? 10000 : 1900 + static_cast<std::int32_t>(random() % 200);
    // The values must follow the order of the layout: the 24 hours, then the year, then the date.
    // The 0 of the short form is text in the layout and takes no value.
    values.emplace_back(year);
    values.emplace_back(mmdd);
    std::string line(kDayLineLength, '?');
    aq_day_line(line.data(), hours, mmdd, year);
    ASSERT_EQ(line, format_record(mmdd < 999 ? short_date : long_date, values))
        << "trial " << trial;
  }
}

// --- whole blocks and the file -------------------------------------------------

TEST(AqDayBlock, WritesOneLinePerDayInDayOrder) {
  HourlyGrid grid{};
  for (int d = 0; d < kMaxDays; ++d) {
    grid.date[d] = 101 + d;  // only a label here
    // Day and hour can be read back from the number, and three digits hold it without rounding:
    // hour 5 of the first day is 105, printed as 1.05E+02. The leading digit repeats after nine
    // days, and there the date tells the lines apart.
    for (int h = 0; h < 24; ++h) grid.hours[d * 24 + h] = static_cast<float>((d % 9 + 1) * 100 + h);
  }
  // The grid is filled for kMaxDays each time, so the count of 1 also shows that days beyond the
  // asked number stay out.
  for (int days : {1, 365, 366}) {
    SCOPED_TRACE(days);
    std::vector<std::string> expected;
    for (int d = 0; d < days; ++d) {
      std::vector<std::string> texts;
      for (int h = 0; h < 24; ++h) {
        texts.push_back(std::to_string(d % 9 + 1) + "." + (h < 10 ? "0" : "") + std::to_string(h) +
                        "E+02");
      }
      // The labels run from 101 to at most 466, below 999, so the lines here carry the leading 0.
      const std::int32_t mmdd = 101 + d;
      const std::string date = mmdd < 999 ? "0" + std::to_string(mmdd) : std::to_string(mmdd);
      expected.push_back(day_line(texts, "2004", date));
    }
    EXPECT_EQ(written(std::nullopt, [&](OutputChannel& ch) { write_days(ch, grid, days, 2004); }),
              crlf_lines(expected));
  }
}

// The day lines of a batch come out in receptor order across the window boundaries,
// each as aq_day_block builds it alone; receptors without rows get no lines.
TEST(DayBlocks, HandsOutEachReceptorsLinesInReceptorOrder) {
  constexpr int kDays = 2;
  // No receptor, one, one fewer than a window, exactly one window, one more, and two full windows
  // with a part of a third: the places where handing over from one window to the next could lose
  // or repeat a receptor.
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, kDayLineWindow - 1, kDayLineWindow,
                            kDayLineWindow + 1, 2 * kDayLineWindow + 88}) {
    SCOPED_TRACE(count);
    std::vector<std::vector<float>> hours(count);
    const std::vector<std::int32_t> dates = {101, 1231};
    std::vector<DayRows> rows(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 7 == 3) continue;  // a receptor whose series did not fill
      // A receptor has the same value in all 48 hours, so receptor 4 prints 4.50E+00 throughout
      // and receptor 5 prints 5.50E+00, and a swap of the two shows in the text.
      hours[i].assign(kDays * 24, static_cast<float>(i) + 0.5f);
      rows[i] = {hours[i], dates};
    }
    DayBlocks blocks(rows, kDays, 1998);
    for (std::size_t i = 0; i < count; ++i) {
      // next() is called once for each receptor, also for one without rows. There it must return
      // an empty string and still move on, or the later receptors would get the wrong lines.
      std::string alone;
      if (!rows[i].hours.empty()) aq_day_block(alone, rows[i].hours, dates, kDays, 1998);
      EXPECT_EQ(blocks.next(), alone) << "receptor " << i;
    }
  }
}

// A run that ends inside a batch (a receptor whose series did not fill, a failed
// write) stops taking lines; the window being built is waited for, not left to write
// into memory that is gone.
TEST(DayBlocks, AnEarlyEndWaitsForTheWindowBeingBuilt) {
  const std::vector<float> hours(24, 1.0f);
  const std::vector<std::int32_t> dates = {101};
  std::string alone;
  aq_day_block(alone, hours, dates, 1, 1998);
  // Stops before the first line is taken, inside the first window, and inside the second. With
  // three windows of rows there are lines left over each time.
  for (std::size_t taken : {std::size_t{0}, std::size_t{1}, kDayLineWindow + 6}) {
    SCOPED_TRACE(taken);
    const std::vector<DayRows> rows(3 * kDayLineWindow, DayRows{hours, dates});
    // Declared after rows and therefore destroyed before it at the end of each round. That
    // destruction is the early end under test, and the rows are still there while it runs.
    DayBlocks blocks(rows, 1, 1998);
    for (std::size_t i = 0; i < taken; ++i) EXPECT_EQ(blocks.next(), alone);
  }
}

TEST(Aqseparator, IsThreeBlanks) {
  EXPECT_EQ(written(std::nullopt, [](OutputChannel& ch) { aqseparator(ch); }), "   \r\n");
}

// The block of one receptor with two days, as the run writes it.
void write_block(OutputChannel& ch, const std::string& name) {
  HourlyGrid grid{};
  grid.date[0] = 101;
  grid.date[1] = 102;
  grid.hours[0] = 1.5f;
  // Hours are stored day after day, so index 47 is 1 * 24 + 23, the last hour of the second day.
  // Together with index 0 this marks both ends of the block; the rest stays zero.
  grid.hours[47] = 250.0f;
  aqheader(ch, {name, 500000.0f, 4000000.0f, 36.1447105f, -81.0f}, 1998);
  write_days(ch, grid, 2, 1998);
  aqseparator(ch);
}

// The counterpart of write_block: its values are spelled out here as text, so a change in one
// needs the same change in the other. The name must come with exactly twelve columns.
std::string expected_block(const std::string& name12) {
  return crlf_lines(
      {" Name = " + name12, " ISC Receptor  500000.00000, 4000000.00000", " Units = ug/m3",
       " Start Date = 19980101", " End Date   = 19981231", " Lat        = 36.145",
       " Long       =  -81.000", day_line({"1.50E+00"}, "1998", "0101"),
       day_line({"0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00",
                 "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00",
                 "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00",
                 "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00", "0.00E+00", "2.50E+02"},
                "1998", "0102"),
       "   "});
}

TEST(Aqend, LeavesExactlyTheLinesOfThisRun) {
  // This one block serves twice, as the unit from which the earlier content is made and as the
  // unit of the expected result.
  const std::string block = expected_block("RECEPTOR 1  ");
  const std::string name = padded25("RECEPTOR 1");
  for (const testing::EndCase& c : testing::kEndCases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (int i = 0; i < c.units; ++i) expected += block;
    EXPECT_EQ(written(testing::file_before(c, block),
                      [&](OutputChannel& ch) {
                        // aqend comes after the last block of the run, since the place reached by
                        // then is where the file has to end.
                        for (int i = 0; i < c.units; ++i) write_block(ch, name);
                        aqend(ch);
                      }),
              expected);
  }
}

TEST(Aqend, SecondRunIntoTheSameFileKeepsOnlyItsLines) {
  // This path is kept across both runs, unlike the one in written(), which starts afresh and
  // removes its file on each call.
  const fs::path path = scratch_path("twice");
  fs::remove(path);
  auto run = [&](const std::string& name, int blocks) {
    OutputChannel ch;
    ch.number = kAirQualityChannel;
    open_output(ch, path.string());
    for (int i = 0; i < blocks; ++i) write_block(ch, padded25(name));
    aqend(ch);
    aqclose(ch);
  };
  run("FIRST RUN", 3);
  // Confirms that the second run begins on a file of three blocks. Its single block is shorter, so
  // two old blocks would remain behind it if the end were not set.
  EXPECT_EQ(read_file(path), expected_block("FIRST RUN   ") + expected_block("FIRST RUN   ") +
                                 expected_block("FIRST RUN   "));
  run("SECOND", 1);
  EXPECT_EQ(read_file(path), expected_block("SECOND      "));
  fs::remove(path);
}

}  // namespace
}  // namespace tolvane
