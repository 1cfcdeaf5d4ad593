// The sample generator, run as a program: the layout of what it writes, read back column by column,
// and the faults it injects, each compared with the file written without the fault.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The outcome of one run. plot_written is kept apart from plot because slurp gives an empty string
// both for an empty file and for a missing one.
struct Generated {
  // Stays -1 until the run has finished, so a status that was never set can't pass for success.
  int status = -1;
  bool plot_written = false;
  std::string plot;
  std::string receptors;
  // What the run wrote to stderr. The tests attach it to a failed status check, so the reason
  // shows in the log.
  std::string errors;
};

// Reads in binary mode so that carriage returns reach the line-ending checks unchanged on any
// platform. A file that can't be opened yields an empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the generator with `args` in a fresh directory and collects what it wrote.
Generated generate(const std::string& args) {
  const fs::path dir = tolvane::testing::make_temp_folder("plotgen_");
  const fs::path plot = dir / "plot.txt";
  const fs::path receptors = dir / "receptors.txt";
  // The paths are quoted but `args` goes in as it stands, so the shell splits it into options. A
  // caller whose option value holds a blank must quote that value itself.
  const std::string command = tolvane::testing::shell_quoted(TOLVANE_PLOTGEN) + " --plot " +
                              tolvane::testing::shell_quoted(plot.string()) + " --receptors " +
                              tolvane::testing::shell_quoted(receptors.string()) + " " + args +
                              " 2>" + tolvane::testing::shell_quoted((dir / "stderr.txt").string());
  Generated g;
  g.status = tolvane::testing::run_shell(command);
  // Existence is recorded and the files are read before the directory is removed below; after that
  // the strings are the sole copy.
  g.plot_written = fs::exists(plot);
  g.plot = slurp(plot);
  g.receptors = slurp(receptors);
  g.errors = slurp(dir / "stderr.txt");
  fs::remove_all(dir);
  return g;
}

// Lines without their terminators.
std::vector<std::string> lines_of(const std::string& text) {
  // Strips one CR per line, so CR LF and LF files give the same lines and terminators have to be
  // checked separately. Blank lines inside the text are kept, and a final terminator adds no empty
  // line: "a\r\nb\r\n" gives "a" and "b".
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a terminator still counts. start then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Checks both directions: a line feed needs a carriage return before it, and a carriage return
// needs a line feed after it. An empty text passes.
bool every_line_ends_with_cr_lf(const std::string& text) {
  std::size_t feeds = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    feeds += text[i] == '\n';
  }
  // A text that isn't empty must end in a line feed, so a last line cut off before its terminator
  // fails.
  return text.empty() || (text.back() == '\n' && feeds > 0);
}

// Columns first to last (1-based) of a line.
std::string columns(const std::string& line, std::size_t first, std::size_t last) {
  // Both ends are inclusive: columns 72 to 79 are the 8 characters from offset 71. A line that
  // ends early gives a shorter text, and one that ends more than a column before `first` makes
  // substr throw, so tests assert the line width first.
  return line.substr(first - 1, last - first + 1);
}

// A decimal text as the readers store it: through a double to the nearest 32-bit float.
float as_float(const std::string& text) {
  // from_chars doesn't skip leading blanks, and Fortran-style fields are padded on the left. The
  // text must hold at least one character that isn't a blank.
  const std::size_t start = text.find_first_not_of(' ');
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  // The number has to run to the end of the text, so trailing blanks or stray characters fail the
  // test here.
  EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << '"' << text << '"';
  return static_cast<float>(value);
}

// The coordinates stay as text because some checks compare the written digits and others the float
// they become.
struct ReceptorLine {
  std::string name;
  bool quoted = false;
  std::string east;
  std::string north;
};

// A receptor line as the generator writes it: a word or an apostrophe-quoted name, then two numbers
// separated by blanks or commas.
ReceptorLine receptor_line(const std::string& line) {
  ReceptorLine r;
  std::size_t rest = 0;
  // The name runs to the next apostrophe and may hold blanks; the apostrophes are not part of it.
  // For 'A B' followed by two numbers, name is "A B" and rest points just past the closing
  // apostrophe.
  if (!line.empty() && line[0] == '\'') {
    rest = line.find('\'', 1);
    r.name = line.substr(1, rest - 1);
    r.quoted = true;
    ++rest;
  } else {
    rest = line.find(' ');
    r.name = line.substr(0, rest);
  }
  std::string numbers = line.substr(rest);
  // With commas turned into blanks, one stream extraction handles both separators. What follows
  // the second number, such as a flagpole height, is ignored here.
  for (char& c : numbers) c = c == ',' ? ' ' : c;
  std::istringstream(numbers) >> r.east >> r.north;
  return r;
}

// The fields of one record: (3(1X,F13.5),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8).
struct Field {
  // 1-based and inclusive, like last, so that the numbers can be passed straight to columns().
  std::size_t first;
  std::size_t last;
};
// Derived from the format by adding widths: 1X skips column 1, F13.5 fills 2 to 14, 1X skips 15,
// and so on. Before the date, A8 ends at 69, 2X skips 70 and 71, and I8.8 fills 72 to 79. The last
// field ends at 89, which is the record length.
constexpr Field kFields[] = {{2, 14},  {16, 28}, {30, 42}, {44, 51},
                             {54, 59}, {62, 69}, {72, 79}, {82, 89}};

// Gap columns give false: 14 and 16 lie in fields, 15 does not.
bool in_a_field(std::size_t column) {
  for (const Field& f : kFields) {
    if (column >= f.first && column <= f.last) return true;
  }
  return false;
}

TEST(Plotgen, HeaderCarriesTypeCountAndFormat) {
  const Generated g = generate("--count 7 --hours 2");
  ASSERT_EQ(g.status, 0) << g.errors;
  EXPECT_TRUE(every_line_ends_with_cr_lf(g.plot));
  const std::vector<std::string> lines = lines_of(g.plot);
  // Eight header lines and 7 * 2 records make 22 lines. This is an assertion that stops the test,
  // because the checks below index the header lines directly.
  ASSERT_EQ(lines.size(), 8u + 7 * 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[i].substr(0, 1), "*") << "line " << i + 1;
  // The period is right-aligned in two columns, hence the two blanks before 1-HR; a 24-HR card has
  // one.
  EXPECT_EQ(lines[3], "*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES FOR SOURCE GROUP: ALL");
  EXPECT_EQ(columns(lines[3], 11, 14), "POST");
  EXPECT_EQ(lines[4], "*         FOR A TOTAL OF     7 RECEPTORS.");
  // The count is right-aligned in five columns, which is why larger counts have to be shown
  // differently.
  EXPECT_EQ(columns(lines[4], 26, 30), "    7");
  EXPECT_EQ(lines[5], "*         FORMAT: (3(1X,F13.5),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8)");

  // Titles stand over the fields, underscores fill exactly the fields' columns.
  const std::string& titles = lines[6];
  const std::string& rules = lines[7];
  // The loop below indexes rules up to column 89, so the length must be settled first. The title
  // line may be shorter and is guarded inside the loop.
  ASSERT_EQ(rules.size(), 89u);
  // Starts at column 2 because column 1 holds the asterisk that marks a header line. The
  // comparison works both ways: a missing underscore in a field fails, and so does an extra one in
  // a gap.
  for (std::size_t column = 2; column <= 89; ++column) {
    EXPECT_EQ(rules[column - 1] == '_', in_a_field(column)) << "column " << column;
    if (column <= titles.size() && titles[column - 1] != ' ') {
      EXPECT_TRUE(in_a_field(column)) << "title at column " << column;
    }
  }
}

TEST(Plotgen, RecordsComeHourByHourInReceptorOrder) {
  // These two must agree with the options passed below. Thirty hours reach past midnight, so the
  // date check sees the day change.
  constexpr int kCount = 7;
  constexpr int kHours = 30;
  const Generated g = generate("--count 7 --hours 30 --seed 11");
  ASSERT_EQ(g.status, 0) << g.errors;
  EXPECT_TRUE(every_line_ends_with_cr_lf(g.receptors));
  const std::vector<std::string> lines = lines_of(g.plot);
  const std::vector<std::string> rec_lines = lines_of(g.receptors);
  ASSERT_EQ(lines.size(), 8u + kCount * kHours);
  ASSERT_EQ(rec_lines.size(), std::size_t{kCount});

  std::vector<ReceptorLine> receptors;
  for (const std::string& line : rec_lines) receptors.push_back(receptor_line(line));
  // The sample must contain both a quoted name with a blank and an unquoted name, so that a reader
  // fed with it meets both forms.
  bool quoted_with_blank = false;
  bool plain = false;
  for (const ReceptorLine& r : receptors) {
    quoted_with_blank |= r.quoted && r.name.find(' ') != std::string::npos;
    plain |= !r.quoted;
  }
  EXPECT_TRUE(quoted_with_blank && plain);

  for (int i = 0; i < kCount * kHours; ++i) {
    const std::string& line = lines[8 + i];
    const ReceptorLine& r = receptors[i % kCount];
    const int hour = i / kCount;
    SCOPED_TRACE("record " + std::to_string(i + 1) + ": " + line);
    ASSERT_EQ(line.size(), 89u);
    // The columns between fields must be blank, so a value that spills out of its field is caught
    // even if its digits look right.
    for (std::size_t column = 1; column <= 89; ++column) {
      if (!in_a_field(column)) {
        EXPECT_EQ(line[column - 1], ' ') << "column " << column;
      }
    }
    // F13.5 and F8.2: the point stands where the decimals say.
    for (std::size_t point : {9, 23, 37, 49}) EXPECT_EQ(line[point - 1], '.') << "column " << point;
    // Compared as floats, not as text, because the two files may write the same coordinate with a
    // different number of decimals.
    EXPECT_EQ(as_float(columns(line, 2, 14)), as_float(r.east));
    EXPECT_EQ(as_float(columns(line, 16, 28)), as_float(r.north));
    EXPECT_GE(as_float(columns(line, 30, 42)), 0.0f);
    // This model right-aligns the period and the group in their fields, unlike the AERMOD records
    // tested further down.
    EXPECT_EQ(columns(line, 54, 59), "  1-HR");
    EXPECT_EQ(columns(line, 62, 69), "     ALL");
    char date[16];
    // Hours are numbered 01 to 24, with no hour 00: index 23 gives 98010124 and index 24 gives
    // 98010201. The month is fixed at 01, which holds as long as the run stays within January.
    std::snprintf(date, sizeof date, "9801%02d%02d", hour / 24 + 1, hour % 24 + 1);
    EXPECT_EQ(columns(line, 72, 79), date);
  }
}

// YYMMDDHH of the hour after `hours` hours of the year; a year divisible by 4 has a 29th of
// February, so the months and days are those of a Gregorian year with the same remainder.
std::string date_after(int year, int hours) {
  using namespace std::chrono;
  // The calendar is taken from 2000 to 2003, where the Gregorian rule agrees with plain
  // divisibility by 4. 1900 maps to 2000 and so gets its 29 February; 1998 maps to 2002 and gets
  // none.
  const sys_days day =
      sys_days{std::chrono::year{2000 + year % 4} / January / 1} + days{hours / 24};
  const year_month_day ymd{day};
  char text[16];
  // The printed year comes from the real `year`, not from the one used for the calendar. For 2003
  // and 8759 hours, 8759 / 24 = 364 gives 31 December and 8759 % 24 + 1 = 24, so the text is
  // 03123124.
  std::snprintf(text, sizeof text, "%02d%02u%02u%02d", year % 100,
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                hours % 24 + 1);
  return text;
}

TEST(Plotgen, WritesEveryHourOfTheYearForEveryReceptor) {
  struct Case {
    const char* args;
    int year;
    int count;
    int hours;
  };
  // Without --hours the run covers the whole year: 365 * 24 = 8760 hours, or 366 * 24 = 8784 in a
  // leap year. The last two cases check that no hours or no receptors still give a complete header
  // and a successful exit.
  const Case cases[] = {
      {"--count 2", 1998, 2, 8760},
      {"--count 2 --year 2003", 2003, 2, 8760},
      {"--count 2 --year 2000", 2000, 2, 8784},
      {"--count 2 --year 1900", 1900, 2, 8784},  // divisible by 4, and no century exception
      {"--count 3 --hours 25", 1998, 3, 25},
      {"--count 3 --hours 0", 1998, 3, 0},
      {"--count 0 --hours 5", 1998, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Generated g = generate(c.args);
    ASSERT_EQ(g.status, 0) << g.errors;
    const std::vector<std::string> lines = lines_of(g.plot);
    ASSERT_EQ(lines.size(), 8u + std::size_t(c.count) * c.hours);
    EXPECT_EQ(lines_of(g.receptors).size(), std::size_t(c.count));
    bool zero_seen = false;
    for (std::size_t i = 8; i < lines.size(); ++i) {
      // With no receptors the file ends after its header, so the loop body never runs and this
      // never divides by zero.
      const int hour = static_cast<int>((i - 8) / c.count);
      ASSERT_EQ(columns(lines[i], 72, 79), date_after(c.year, hour)) << "line " << i + 1;
      // The text must match in full, padding included: 13 columns holding a zero with five
      // decimals.
      zero_seen |= columns(lines[i], 30, 42) == "      0.00000";
    }
    // A zero value is demanded just of the 8760-hour runs; the short runs and the leap years are
    // not held to it.
    if (c.hours == 8760) {
      EXPECT_TRUE(zero_seen);
    }
  }
}

// The later model's record: the same receptors and hours as the ISC file of the same options, in
// its own columns, with E13.6 values and extra output types on demand, over several years.
TEST(Plotgen, AermodRecordsInTheirOwnColumns) {
  struct Case {
    const char* args;
    const char* format;
    // The length of a record. The underscore line of the header must have the same length.
    std::size_t width;
    std::size_t date;  // first column
  };
  const Case cases[] = {
      {"", "(3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)", 107, 90},
      {"--exp", "(2(1X,F13.5),1X,E13.6,3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)", 107, 90},
      {"--types 2", "(4(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)", 121, 104},
      {"--exp --types 3", "(2(1X,F13.5),3(1X,E13.6),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)", 135,
       118},
  };
  // 8800 hours are the 8760 of 2003 plus 40 more, so the file runs into 2004.
  const std::string common = "--count 3 --years 2003-2004 --hours 8800 --seed 4 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const bool exp = std::string(c.args).find("--exp") != std::string::npos;
    const Generated g = generate(common + "--model aermod " + c.args);
    // --exp goes to the ISC run too, because it rounds the values to six digits and the two files
    // would otherwise differ. --types is left out, since ISC has one value per record.
    const Generated isc = generate(common + (exp ? "--exp" : ""));
    ASSERT_EQ(g.status, 0) << g.errors;
    EXPECT_EQ(g.receptors, isc.receptors);
    const std::vector<std::string> lines = lines_of(g.plot);
    const std::vector<std::string> isc_lines = lines_of(isc.plot);
    // The loop below walks both files with one index, so a differing line count must stop the
    // test.
    ASSERT_EQ(lines.size(), isc_lines.size());
    EXPECT_EQ(lines[0].substr(0, 19), "* AERMOD ( 23132): ");
    EXPECT_EQ(columns(lines[3], 11, 14), "POST");
    EXPECT_EQ(lines[4], isc_lines[4]);
    EXPECT_EQ(lines[5], std::string("*         FORMAT: ") + c.format);
    EXPECT_EQ(lines[7].size(), c.width);
    // An extra type takes 14 columns, a blank and a 13-column value, and pushes everything after
    // the values to the right. A date at 104 gives a shift of 14, one at 118 a shift of 28.
    const std::size_t shift = c.date - 90;  // the extra types' values
    for (std::size_t i = 8; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const std::string& classic = isc_lines[i];
      ASSERT_EQ(line.size(), c.width) << line;
      // These gaps lie before the first value column, so extra types don't move them.
      for (std::size_t gap : {1, 15, 29}) EXPECT_EQ(line[gap - 1], ' ');
      // Columns as they stand with one value type, moved by shift. 76, 77 and 84 to 87 belong to
      // the period and group fields; they are blank because this model aligns those texts to the
      // left.
      for (std::size_t gap : {43, 52, 61, 70, 71, 76, 77, 78, 79, 84, 85, 86, 87, 88, 89, 98, 99}) {
        EXPECT_EQ(line[gap + shift - 1], ' ') << "column " << gap + shift;
      }
      EXPECT_EQ(columns(line, 2, 28), columns(classic, 2, 28));
      // Compared as floats because E13.6 and F13.5 write the same number with different
      // characters.
      EXPECT_EQ(as_float(columns(line, 30, 42)), as_float(columns(classic, 30, 42))) << line;
      EXPECT_EQ(columns(line, 30, 42).find('E') != std::string::npos, exp) << line;
      EXPECT_EQ(columns(line, 44 + shift, 51 + shift), columns(classic, 44, 51));
      EXPECT_EQ(columns(line, 72 + shift, 77 + shift), "1-HR  ");
      EXPECT_EQ(columns(line, 80 + shift, 87 + shift), "ALL     ");
      EXPECT_EQ(columns(line, c.date, c.date + 7), columns(classic, 72, 79));
      EXPECT_EQ(columns(line, 100 + shift, 107 + shift), "UTMGRID ");
    }
    // The second year follows the first, hour after hour.
    EXPECT_EQ(columns(lines[8 + 3 * 8760], c.date, c.date + 7), "04010101");
  }
}

// With --exp every value keeps six significant digits, in either model, so that the two files
// carry the same numbers.
TEST(Plotgen, ExpKeepsSixSignificantDigits) {
  const Generated g = generate("--count 40 --hours 200 --seed 3 --exp");
  ASSERT_EQ(g.status, 0) << g.errors;
  bool large = false;
  const std::vector<std::string> lines = lines_of(g.plot);
  for (std::size_t i = 8; i < lines.size(); ++i) {
    // Reduces the field to its significant digits: 12.34500 loses its padding and point, then its
    // leading and trailing zeros, and leaves 12345, which counts as five.
    std::string digits = columns(lines[i], 30, 42);
    std::erase(digits, ' ');
    std::erase(digits, '.');
    // For a zero value find_first_not_of returns npos; min turns that into the full length, so the
    // whole string is erased and counts as no digits.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    EXPECT_LE(digits.size(), 6u) << lines[i];
    // A value of 10 or more has at least seven digits with five decimals, as in 12.34567, so it
    // can't pass the six-digit check by its size alone.
    large |= as_float(columns(lines[i], 30, 42)) >= 10.0f;
  }
  EXPECT_TRUE(large);  // values that had to be rounded
}

TEST(Plotgen, SameSeedSameFiles) {
  const Generated first = generate("--count 5 --hours 48 --seed 42");
  const Generated again = generate("--count 5 --hours 48 --seed 42");
  const Generated other = generate("--count 5 --hours 48 --seed 43");
  const Generated shorter = generate("--count 5 --hours 10 --seed 42");
  ASSERT_EQ(first.status, 0) << first.errors;
  EXPECT_EQ(first.plot, again.plot);
  EXPECT_EQ(first.receptors, again.receptors);
  EXPECT_NE(first.plot, other.plot);
  EXPECT_NE(first.receptors, other.receptors);
  // Fewer hours: the same records, cut short.
  const std::vector<std::string> full = lines_of(first.plot);
  const std::vector<std::string> cut = lines_of(shorter.plot);
  ASSERT_EQ(cut.size(), 8u + 5 * 10);
  // The headers are skipped and just as many records are compared as the shorter file holds, here
  // 50.
  EXPECT_TRUE(std::equal(cut.begin() + 8, cut.end(), full.begin() + 8));
  EXPECT_EQ(shorter.receptors, first.receptors);
}

std::string with_lf_only(std::string text) {
  std::erase(text, '\r');
  return text;
}

// `number` is 1-based, as in the generator's own options, and must name an existing line. The
// vector is taken by value, so the caller's lines stay intact.
std::vector<std::string> without_line(std::vector<std::string> lines, std::size_t number) {
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
  return lines;
}

TEST(Plotgen, FaultsChangeOnlyWhatTheyName) {
  // 4 receptors, 6 hours: 8 header lines and 24 records.
  const std::string base_args = "--count 4 --hours 6 --seed 5 ";
  const Generated base = generate(base_args);
  ASSERT_EQ(base.status, 0) << base.errors;
  const std::vector<std::string> base_plot = lines_of(base.plot);
  const std::vector<std::string> base_rec = lines_of(base.receptors);

  using Check = std::function<void(const Generated&)>;
  const auto same_receptors = [&](const Generated& g) { EXPECT_EQ(g.receptors, base.receptors); };
  // Builds a check that expects the faultless file with one line replaced, so an unintended change
  // on another line fails as well.
  const auto only_plot_line = [&](std::size_t number, const std::string& expected) {
    // number and expected are captured by value because they are parameters of the outer lambda
    // and are gone when the check runs. The rest is captured by reference and lives as long as the
    // test.
    return [&, number, expected](const Generated& g) {
      std::vector<std::string> lines = base_plot;
      lines[number - 1] = expected;
      EXPECT_EQ(lines_of(g.plot), lines);
      EXPECT_TRUE(every_line_ends_with_cr_lf(g.plot));
      same_receptors(g);
    };
  };
  const auto with_char = [&](std::size_t line, std::size_t column, char c) {
    std::string text = base_plot[line - 1];
    text[column - 1] = c;
    return text;
  };
  // Receptor 2's easting in the receptor file against the plot file's.
  const auto receptor_2_easting = [&](bool must_match) {
    // Shared by two faults: --unmatched must move the easting to another float, while --shift must
    // change its text and keep the float.
    return [&, must_match](const Generated& g) {
      EXPECT_EQ(g.plot, base.plot);
      const std::vector<std::string> rec = lines_of(g.receptors);
      // A failed assertion leaves just this check; the test goes on with the next case.
      ASSERT_EQ(rec.size(), base_rec.size());
      for (std::size_t i = 0; i < rec.size(); ++i) {
        if (i != 1) {
          EXPECT_EQ(rec[i], base_rec[i]);
        }
      }
      const std::string east = receptor_line(rec[1]).east;
      const std::string plot_east = columns(base_plot[9], 2, 14);
      // A two-decimal easting with "000" appended reads like the plot file's five decimals. The
      // two must differ here, which shows that the fault did change the written digits.
      EXPECT_NE(east + "000", plot_east.substr(plot_east.find_first_not_of(' ')));
      EXPECT_EQ(as_float(east) == as_float(plot_east), must_match)
          << east << " against " << plot_east;
      EXPECT_EQ(receptor_line(rec[1]).north, receptor_line(base_rec[1]).north);
    };
  };

  struct Case {
    std::string args;
    Check check;
  };
  const Case cases[] = {
      {"--lf",
       [&](const Generated& g) {
         EXPECT_EQ(g.plot, with_lf_only(base.plot));
         EXPECT_EQ(g.receptors, with_lf_only(base.receptors));
       }},
      {"--announce 12", only_plot_line(5, "*         FOR A TOTAL OF    12 RECEPTORS.")},
      {"--announce 0", only_plot_line(5, "*         FOR A TOTAL OF     0 RECEPTORS.")},
      {"--announce 123456", only_plot_line(5, "*         FOR A TOTAL OF ***** RECEPTORS.")},
      // Hour 3 starts at line 8 + 2 * 4 + 1; receptor 2 is the next line.
      {"--missing-hour 2,3",
       [&](const Generated& g) {
         EXPECT_EQ(lines_of(g.plot), without_line(base_plot, 18));
         same_receptors(g);
       }},
      {"--missing-hour 4,6",
       [&](const Generated& g) { EXPECT_EQ(lines_of(g.plot), without_line(base_plot, 32)); }},
      {"--bad-char 9,20,X", only_plot_line(9, with_char(9, 20, 'X'))},
      {"--bad-char 32,89,,", only_plot_line(32, with_char(32, 89, ','))},
      {"--bad-char 5,28,O", only_plot_line(5, with_char(5, 28, 'O'))},
      {"--bad-char=" + tolvane::testing::shell_quoted("9,74, "),
       only_plot_line(9, with_char(9, 74, ' '))},
      {"--unmatched 2", receptor_2_easting(false)},
      {"--shift 2", receptor_2_easting(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Generated g = generate(base_args + c.args);
    ASSERT_EQ(g.status, 0) << g.errors;
    c.check(g);
  }

  // The unmatched easting is half a metre off.
  const Generated g = generate(base_args + "--unmatched 2");
  EXPECT_EQ(std::stod(receptor_line(lines_of(g.receptors)[1]).east) -
                std::stod(receptor_line(base_rec[1]).east),
            0.5);
}

// The data records of a file whose header is `header_lines` long.
std::vector<std::string> records_of(const Generated& g, std::size_t header_lines) {
  // The file must have at least header_lines lines. Pass 8 for each card, so 16 for a file with
  // two.
  std::vector<std::string> lines = lines_of(g.plot);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(header_lines));
  return lines;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  // A text of blanks alone becomes empty; without this return substr would throw on npos.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A value column's text in units of 1e-5, exactly (F13.5).
std::int64_t scaled(const std::string& text) {
  // Dropping the point multiplies by 100000, which is right because the field has exactly five
  // decimals: 12.34500 becomes 1234500 and 0.00012 becomes 12. Integers allow the means to be
  // checked without rounding error.
  std::string digits = text;
  std::erase(digits, ' ');
  std::erase(digits, '.');
  return std::stoll(digits);
}

// Output types by name: line 3 names them, line 7 labels their columns in the model's order, and
// a type's values do not depend on which others the file holds.
TEST(Plotgen, NamedOutputTypesLabelTheirColumns) {
  struct Case {
    const char* types;
    const char* options;  // of line 3
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"CONC", "RegDFAULT  CONC  ELEV", {"AVERAGE CONC"}},
      {"CONC,DDEP,WDEP",
       "RegDFAULT  CONC  DDEP  WDEP  ELEV",
       {"AVERAGE CONC", "DRY DEPO", "WET DEPO"}},
      {"DDEP,WDEP", "RegDFAULT  DDEP  WDEP  ELEV", {"DRY DEPO", "WET DEPO"}},
      {"CONC,DEPOS", "RegDFAULT  CONC  DEPOS  ELEV", {"AVERAGE CONC", "TOTAL DEPO"}},
  };
  const std::string common = "--model aermod --count 3 --hours 30 --seed 8 ";
  // The reference run with the four named types. Its columns come in the order of all_names below,
  // and the column arithmetic at the end of the test relies on that order.
  const Generated all = generate(common + "--types CONC,DEPOS,DDEP,WDEP");
  ASSERT_EQ(all.status, 0) << all.errors;
  const std::vector<std::string> all_records = records_of(all, 8);
  const char* const all_names[] = {"CONC", "DEPOS", "DDEP", "WDEP"};
  for (const char* exp : {"", "--exp "}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(exp) + c.types);
      const Generated g = generate(common + exp + "--types " + c.types);
      ASSERT_EQ(g.status, 0) << g.errors;
      const std::vector<std::string> lines = lines_of(g.plot);
      EXPECT_NE(lines[2].find(c.options), std::string::npos) << lines[2];
      const std::size_t n = c.labels.size();
      // In plain notation the two coordinates and the n values share one repeat count, so n = 1
      // gives 3(1X,F13.5). With --exp the values form a group of their own, and a single one is
      // written without a count.
      const std::string list = exp[0] == 0 ? std::to_string(n + 2) + "(1X,F13.5)"
                               : n == 1    ? "2(1X,F13.5),1X,E13.6"
                                           : "2(1X,F13.5)," + std::to_string(n) + "(1X,E13.6)";
      EXPECT_EQ(lines[5], "*         FORMAT: (" + list + ",3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)");
      // Value columns are 14 apart: the first covers 30 to 42, the second 44 to 56. The label is
      // trimmed, so its position within the column is left open.
      for (std::size_t t = 0; t < n; ++t) {
        EXPECT_EQ(trimmed(columns(lines[6], 30 + 14 * t, 42 + 14 * t)), c.labels[t]) << lines[6];
      }
      EXPECT_EQ(trimmed(columns(lines[6], 30 + 14 * n, 37 + 14 * n)), "ZELEV") << lines[6];
      // The reference file was written without --exp, so its text can't be compared with E13.6
      // columns.
      if (exp[0] != 0) continue;
      // Each column holds the values of its type in the file of every type.
      const std::vector<std::string> records = records_of(g, 8);
      ASSERT_EQ(records.size(), all_records.size());
      std::size_t t = 0;
      // all_t walks the columns of the reference file and t those of this one. For DDEP,WDEP the
      // reference columns 2 and 3 are matched with 0 and 1. The substring search is enough because
      // none of the four names is contained in another.
      for (std::size_t all_t = 0; all_t < 4 && t < n; ++all_t) {
        if (std::string(c.types).find(all_names[all_t]) == std::string::npos) continue;
        for (std::size_t i = 0; i < records.size(); ++i) {
          ASSERT_EQ(columns(records[i], 30 + 14 * t, 42 + 14 * t),
                    columns(all_records[i], 30 + 14 * all_t, 42 + 14 * all_t))
              << records[i];
        }
        ++t;
      }
      // Confirms that the walk found a reference column for each label, so no column went
      // uncompared.
      EXPECT_EQ(t, n);
    }
  }
}

// Several POSTFILE cards in one file: a header of eight lines per card, then each hour's records
// card after card. A card's records are those of the file of that card alone, and a longer
// period's value is the mean of its hours.
TEST(Plotgen, SeveralCardsShareOneFile) {
  struct Case {
    const char* args;
    std::vector<std::string> cards;  // line 4 after "CONCURRENT "
    std::size_t ave;                 // first column of AVE
  };
  // Cards are ordered by period first and by group within a period, as the last case shows. The
  // group and date fields start 8 and 18 columns after AVE in both models, so one number is enough
  // to find them.
  const Case cases[] = {
      {"--model aermod --groups 2",
       {" 1-HR VALUES FOR SOURCE GROUP: ALL", " 1-HR VALUES FOR SOURCE GROUP: G2"},
       72},
      {"--groups 3",
       {" 1-HR VALUES FOR SOURCE GROUP: ALL", " 1-HR VALUES FOR SOURCE GROUP: G2",
        " 1-HR VALUES FOR SOURCE GROUP: G3"},
       54},
      {"--model aermod --averages 1,24",
       {" 1-HR VALUES FOR SOURCE GROUP: ALL", "24-HR VALUES FOR SOURCE GROUP: ALL"},
       72},
      {"--averages 1,24",
       {" 1-HR VALUES FOR SOURCE GROUP: ALL", "24-HR VALUES FOR SOURCE GROUP: ALL"},
       54},
      {"--averages 24", {"24-HR VALUES FOR SOURCE GROUP: ALL"}, 54},
      {"--model aermod --groups 2 --averages 1,8",
       {" 1-HR VALUES FOR SOURCE GROUP: ALL", " 1-HR VALUES FOR SOURCE GROUP: G2",
        " 8-HR VALUES FOR SOURCE GROUP: ALL", " 8-HR VALUES FOR SOURCE GROUP: G2"},
       72},
  };
  constexpr int kCount = 3;
  // A multiple of 8 and of 24, so the longer periods divide the run evenly.
  constexpr int kHours = 48;
  const std::string common = "--count 3 --hours 48 --seed 6 ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Generated g = generate(common + c.args);
    ASSERT_EQ(g.status, 0) << g.errors;
    const std::vector<std::string> lines = lines_of(g.plot);
    const std::size_t header = 8 * c.cards.size();
    const bool aermod = std::string(c.args).find("aermod") != std::string::npos;
    const std::string model = aermod ? "--model aermod " : "";
    // The same options with the default single card, 1-HR for ALL. It serves as the model for the
    // header blocks and for that card's records.
    const Generated plain = generate(common + model);
    const std::vector<std::string> plain_lines = lines_of(plain.plot);
    // Each card's block is the plain header but for line 4.
    for (std::size_t card = 0; card < c.cards.size(); ++card) {
      for (std::size_t i = 0; i < 8; ++i) {
        const std::string expected =
            i == 3 ? "*         POST/PLOT FILE OF CONCURRENT " + c.cards[card] : plain_lines[i];
        EXPECT_EQ(lines[8 * card + i], expected) << "card " << card + 1 << ", line " << i + 1;
      }
    }
    // The records of each card, in file order, against the file of that card alone.
    std::vector<std::string> keys;  // period and group of each card
    for (const std::string& text : c.cards) {
      // Takes the first five characters and the last word of the card: " 1-HR VALUES FOR SOURCE
      // GROUP: G2" becomes "1-HR G2".
      keys.push_back(trimmed(text.substr(0, 5)) + " " + text.substr(text.rfind(' ') + 1));
    }
    std::vector<std::vector<std::string>> by_card(c.cards.size());
    for (std::size_t i = header; i < lines.size(); ++i) {
      // Builds the same key from a record. Trimming makes it independent of how the model aligns
      // the two fields.
      const std::string key = trimmed(columns(lines[i], c.ave, c.ave + 5)) + " " +
                              trimmed(columns(lines[i], c.ave + 8, c.ave + 15));
      // An unknown key gives the number of cards, which the assertion below stops before it is
      // used as an index.
      const std::size_t card = std::find(keys.begin(), keys.end(), key) - keys.begin();
      ASSERT_LT(card, c.cards.size()) << lines[i];
      by_card[card].push_back(lines[i]);
    }
    for (std::size_t card = 0; card < c.cards.size(); ++card) {
      SCOPED_TRACE("card " + std::to_string(card + 1));
      const int period = std::stoi(c.cards[card].substr(0, 2));
      // ALL, recognised by its final L, is group 1; for the others the last digit is the number,
      // so G3 gives 3.
      const std::size_t group = c.cards[card].back() == 'L' ? 1 : c.cards[card].back() - '0';
      // --only-group must not exceed --groups, so group 3 needs --groups 3, while group 1 runs
      // with --groups 2. The text stays empty for cases that don't use groups.
      const std::string groups = std::string(c.args).find("--groups") == std::string::npos
                                     ? ""
                                     : std::to_string(std::max<std::size_t>(group, 2));
      const Generated alone = generate(
          common + model + "--averages " + std::to_string(period) +
          (groups.empty() ? "" : " --groups " + groups + " --only-group " + std::to_string(group)));
      ASSERT_EQ(alone.status, 0) << alone.errors;
      EXPECT_EQ(records_of(alone, 8), by_card[card]);
      EXPECT_EQ(lines_of(alone.plot)[3], lines[8 * card + 3]);
      // A receptor has one record per full period: 3 * 48 = 144 records for 1-HR, 18 for 8-HR and
      // 6 for 24-HR.
      ASSERT_EQ(by_card[card].size(), std::size_t{kCount} * (kHours / period));
      if (group == 1 && period == 1) {
        EXPECT_EQ(by_card[card], records_of(plain, 8));
      }
    }
    // Each hour's records follow the previous hour's, card after card.
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
      // YYMMDDHH has a fixed width, so comparing the texts compares the times. Equal dates are
      // allowed because the receptors and cards of one hour share a date.
      EXPECT_LE(columns(lines[i - 1], c.ave + 18, c.ave + 25),
                columns(lines[i], c.ave + 18, c.ave + 25));
    }
  }

  // The day's mean, rounded half up to the five decimals.
  const Generated both = generate(common + "--averages 1,24");
  ASSERT_EQ(both.status, 0) << both.errors;
  const std::vector<std::string> records = records_of(both, 16);
  for (int day = 0; day < 2; ++day) {
    for (int k = 0; k < kCount; ++k) {
      std::int64_t sum = 0;
      for (int h = 0; h < 24; ++h) {
        // A day takes 24 * 3 hourly records and then 3 daily means, 75 in total. day * kCount
        // skips the means of earlier days, so the first hour of the second day starts at index 75.
        sum += scaled(columns(records[(24 * day + h) * kCount + day * kCount + k], 30, 42));
      }
      // The means follow the day's 24 hours: indexes 72 to 74 for the first day and 147 to 149 for
      // the second.
      const std::string& mean = records[(24 * day + 24) * kCount + day * kCount + k];
      EXPECT_EQ(columns(mean, 54, 59), " 24-HR") << mean;
      // Adding half the divisor before the integer division rounds half up: a sum of 36 gives 48 /
      // 24 = 2, a sum of 35 gives 47 / 24 = 1. This holds for sums that aren't negative.
      EXPECT_EQ(scaled(columns(mean, 30, 42)), (sum + 12) / 24) << mean;
    }
  }
}

// Flagpole pairs stand at one position and differ in ZFLAG, which the receptor file gives as
// every receptor's fourth value; without a header the records are those of the file with one;
// a count that the five columns cannot hold shows asterisks.
TEST(Plotgen, FlagpolesNoHeaderAndLargeCounts) {
  const std::string common = "--model aermod --count 5 --hours 3 --seed 2 ";
  const Generated g = generate(common + "--flagpoles");
  ASSERT_EQ(g.status, 0) << g.errors;
  const std::vector<std::string> rec = lines_of(g.receptors);
  const std::vector<std::string> records = records_of(g, 8);
  ASSERT_EQ(rec.size(), 5u);
  ASSERT_EQ(records.size(), 15u);
  for (std::size_t k = 0; k < rec.size(); ++k) {
    SCOPED_TRACE(rec[k]);
    const ReceptorLine r = receptor_line(rec[k]);
    // receptor_line stops after two numbers, so the height is taken from the text behind the
    // northing.
    std::string tail = rec[k].substr(rec[k].find(r.north) + r.north.size());
    for (char& ch : tail) ch = ch == ',' ? ' ' : ch;
    std::string height;
    std::istringstream(tail) >> height;
    // k counts from 0, so the second receptor of a pair has the odd index and the height 1.50.
    EXPECT_EQ(height, k % 2 == 1 ? "1.50" : "0.00");
    const std::string& record = records[k];
    EXPECT_EQ(as_float(columns(record, 62, 69)), as_float(height)) << record;
    // The first receptor of the pair: k = 3 gives 2. With five receptors the last has no second
    // one, and k = 4 is compared with itself.
    const std::string& partner = records[k - k % 2];
    // A pair's position and heights but ZFLAG are one.
    EXPECT_EQ(columns(record, 2, 28), columns(partner, 2, 28));
    // Covers the two height columns before ZFLAG. The value in columns 30 to 42 is left out of the
    // comparison.
    EXPECT_EQ(columns(record, 43, 61), columns(partner, 43, 61));
    EXPECT_EQ(as_float(r.east), as_float(columns(record, 2, 14)));
  }
  const Generated plain = generate(common);
  // Adding flagpoles leaves the rest of the first receptor's line unchanged and appends its height
  // after a blank.
  EXPECT_EQ(lines_of(plain.receptors)[0] + " 0.00", rec[0]);

  const Generated bare = generate(common + "--no-header");
  ASSERT_EQ(bare.status, 0) << bare.errors;
  // Without a header the file starts with its first record, so its lines are compared whole, with
  // nothing skipped.
  EXPECT_EQ(lines_of(bare.plot), records_of(plain, 8));
  EXPECT_EQ(bare.receptors, plain.receptors);

  // 100000 is the smallest count with six digits, one more than the header field holds. The lines
  // are still counted in full below.
  const Generated large = generate("--count 100000 --hours 1");
  ASSERT_EQ(large.status, 0) << large.errors;
  const std::vector<std::string> large_lines = lines_of(large.plot);
  EXPECT_EQ(large_lines[4], "*         FOR A TOTAL OF ***** RECEPTORS.");
  EXPECT_EQ(large_lines.size(), 8u + 100000);
  EXPECT_EQ(lines_of(large.receptors).size(), 100000u);
}

TEST(Plotgen, BadUsageExitsWithStatus2AndWritesNothing) {
  // Many cases sit just past a limit: 8761 hours in a 365-day year, 8785 in a leap year, and 17545
  // for 2003 and 2004 together, where 8760 + 8784 = 17544. Others are refused because of a second
  // option, such as a missing hour beyond --hours.
  const char* const cases[] = {
      "--count",
      "--count x",
      "--count -1",
      "--count 1000001",
      "--seed -1",
      "--frobnicate 1",
      "--year 0",
      "--hours 8761",
      "--year 2000 --hours 8785",
      "--missing-hour 5,1",
      "--missing-hour 1,0",
      "--missing-hour 1,6 --hours 5",
      "--missing-hour 1",
      "--bad-char 1,1,XY",
      "--bad-char 1,1",
      "--bad-char 41,1,X --hours 8",  // 8 header lines and 32 records
      "--bad-char 0,1,X",
      "--bad-char 9,90,X",
      "--bad-char 5,42,X",  // line 5 is 41 columns long
      "--unmatched 0",
      "--shift 5",
      "--lf=1",
      "--exp=1",
      "--types 2",  // ISC has one value
      "--model aermod --types 0",
      "--model aermod --types 7",
      "--model ISC",
      "--model aermod --types CONC,CONC",
      "--model aermod --types WDEP,DDEP",  // not the model's order
      "--model aermod --types CONC,",
      "--model aermod --types conc",
      "--types DDEP",  // ISC has no deposition
      "--flagpoles",   // nor a flagpole column
      "--flagpoles=1 --model aermod",
      "--no-header=1",
      "--groups 0",
      "--groups 10",
      "--groups 2 --only-group 3",
      "--only-group 2",
      "--averages 5",
      "--averages 24,1",
      "--averages 1,1",
      "--averages 24 --missing-hour 1,5",  // the first card has no record of hour 5
      "--years 2005-2003",
      "--years 2003",
      "--years 1900-2000",
      "--years 2003-2004 --hours 17545",
      "stray",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const Generated g = generate(args);
    EXPECT_EQ(g.status, 2);
    EXPECT_NE(g.errors.find("usage: plotgen"), std::string::npos) << g.errors;
    // Reads the flag and not the text, since an empty plot file would look the same as none.
    EXPECT_FALSE(g.plot_written);
  }
}

// Every option has a default, so a call without any would overwrite receptors.txt
// wherever it is typed: it writes nothing and shows the usage instead.
TEST(Plotgen, WithoutOptionsWritesNothingAndHelpShowsTheUsage) {
  // generate() can't serve here because it always passes --plot and --receptors, so the program
  // would never run without options.
  const std::vector<std::vector<std::string>> calls = {{}, {"--help"}, {"-h"}};
  for (const std::vector<std::string>& options : calls) {
    SCOPED_TRACE(options.empty() ? "no options" : options[0]);
    e2e::RunDir dir;
    // A file with known content under the default receptor name, so that overwriting it would show
    // in the check at the end.
    dir.write("receptors.txt", "mine\n");
    std::vector<std::string> argv = {TOLVANE_PLOTGEN};
    argv.insert(argv.end(), options.begin(), options.end());
    const e2e::RunResult r = e2e::run_command(dir.path(), argv, "");
    // Requested help goes to stdout with status 0; the usage shown for a bare call goes to stderr
    // with status 2.
    const bool asked = !options.empty();
    EXPECT_EQ(r.status, asked ? 0 : 2);
    EXPECT_NE((asked ? r.out : r.err).find("usage: plotgen OPTION..."), std::string::npos)
        << r.out << r.err;
    if (!asked) {
      // Searching backwards from position 0 can match just at the start, so the message must open
      // the output.
      EXPECT_EQ(r.err.rfind("plotgen: no options given", 0), 0u) << r.err;
    }
    EXPECT_EQ(dir.read("receptors.txt"), "mine\n");
    EXPECT_FALSE(dir.exists("plotfile.txt"));
  }
}

}  // namespace
}  // namespace tolvane
