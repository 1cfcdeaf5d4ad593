// Hourly series: exact matching, placement by the order of the matches, the
// conversion factor, the ends of a scan, and one pass for many receptors against
// each receptor's own scan.
#include "inputs/series.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"

namespace tolvane {
namespace {

using testing::expected_fault;
using testing::header;
using testing::joined;
using testing::read_bytes;
using testing::record;
using testing::ScratchDir;
using testing::write_bytes;

constexpr std::uint32_t kUntouchedBits = 0x7fa5a5a5;  // a NaN no scan produces
constexpr std::int32_t kUntouchedDate = -7;

HourlyGrid untouched_grid() {
  HourlyGrid grid{};
  grid.hours.fill(std::bit_cast<float>(kUntouchedBits));
  grid.date.fill(kUntouchedDate);
  return grid;
}

std::uint32_t bits(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

// The whole grid, or with `found`, only its first `found` hours and their full rows:
// what the day lines are made of.
void expect_same_grid(const HourlyGrid& got, const HourlyGrid& want, const std::string& what,
                      std::int64_t found = -1) {
  const std::size_t hours = found < 0 ? want.hours.size() : static_cast<std::size_t>(found);
  const std::size_t rows = found < 0 ? want.date.size() : hours / kHoursPerDay;
  for (std::size_t i = 0; i < hours; ++i) {
    if (bits(got.hours[i]) != bits(want.hours[i])) {
      ADD_FAILURE() << what << ": hour slot " << i << " holds " << got.hours[i] << " (bits "
                    << bits(got.hours[i]) << "), expected " << want.hours[i] << " (bits "
                    << bits(want.hours[i]) << ")";
      return;
    }
  }
  for (std::size_t d = 0; d < rows; ++d) {
    if (got.date[d] != want.date[d]) {
      ADD_FAILURE() << what << ": date of row " << d + 1 << " is " << got.date[d] << ", expected "
                    << want.date[d];
      return;
    }
  }
}

void expect_same_error(const RecordError& got, const RecordError& want, const std::string& what) {
  EXPECT_EQ(got.fault, want.fault) << what;
  EXPECT_EQ(got.channel, want.channel) << what;
  EXPECT_EQ(got.file, want.file) << what;
  EXPECT_EQ(got.line, want.line) << what;
  EXPECT_EQ(got.text, want.text) << what;
  EXPECT_EQ(got.first_column, want.first_column) << what;
  EXPECT_EQ(got.last_column, want.last_column) << what;
}

// A plot file in a scratch directory, connected on channel 10 at line 1.
struct PlotFile {
  ScratchDir dir;
  std::string name = dir.file("plot.txt");
  InputChannel channel;

  PlotFile() = default;
  explicit PlotFile(std::string_view bytes) {
    write_bytes(name, bytes);
    plotopen(channel, name);
  }
  ~PlotFile() { plotclose(channel); }
};

void expect_end_of_file(const RecordError& e, const PlotFile& plot, std::int64_t line) {
  EXPECT_EQ(e.fault, Fault::end_of_file);
  EXPECT_EQ(exit_status(e.fault), 12);
  EXPECT_EQ(e.channel, 10);
  EXPECT_EQ(e.file, plot.name);
  EXPECT_EQ(e.line, line);
}

std::vector<Receptor> read_receptors(const std::string& name, int count) {
  InputChannel channel;
  recopen(channel, name);
  std::vector<Receptor> receptors(static_cast<std::size_t>(count));
  for (Receptor& r : receptors) recread(channel, r);
  recclose(channel);
  return receptors;
}

std::string two_digits(int value) {
  return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// YYMMDDHH of hour 1, 2, ... of January 1998.
std::string hour_date(int hour) {
  return "9801" + two_digits((hour - 1) / 24 + 1) + two_digits((hour - 1) % 24 + 1);
}

std::string value_text(int value) {
  return std::to_string(value) + ".00000";
}

// 24 records of one day at the given coordinate fields, valued 1 to 24.
std::string one_day_at(std::string_view east, std::string_view north) {
  std::vector<std::string> lines = header();
  for (int h = 1; h <= 24; ++h) lines.push_back(record(east, north, value_text(h), hour_date(h)));
  return joined(lines);
}

TEST(SeriesExtract, ExactMatchOfEastingAndNorthing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::string receptor_line;  // read by recread; empty: the coordinates below
    float east, north;
    std::string plot_east, plot_north;
    bool match;
  };
  const Case cases[] = {
      {"trailing zeros", "431050.0 4180000.0", 0, 0, "431050.00000", "4180000.00000", true},
      {"no point in the receptor file", "431050,4180000", 0, 0, "431050.00000", "4180000.00000",
       true},
      {"other digits, the same float", "431050.01 4180000.0", 0, 0, "431050.00000", "4180000.00000",
       true},
      {"431050.05 in both files", "431050.05 4180000.0", 0, 0, "431050.05000", "4180000.00000",
       true},
      {"431050.05 against 431050.00000", "431050.05 4180000.0", 0, 0, "431050.00000",
       "4180000.00000", false},
      {"431050.0 against 431050.05000", "431050.0 4180000.0", 0, 0, "431050.05000", "4180000.00000",
       false},
      {"northing differs", "431050.0 4180000.5", 0, 0, "431050.00000", "4180000.00000", false},
      {"easting differs", "431051.0 4180000.0", 0, 0, "431050.00000", "4180000.00000", false},
      {"coordinates swapped", "4180000.0 431050.0", 0, 0, "431050.00000", "4180000.00000", false},
      {"minus zero against plus zero", "-0.0 0.0", 0, 0, "0.00000", "-0.00000", true},
      {"zero against blank fields", "0 0", 0, 0, "", "", true},
      {"NaN against NaN", "", nan, nan, "NaN", "NaN", false},
      {"NaN easting", "", nan, 4180000.0f, "431050.00000", "4180000.00000", false},
      {"zero against NaN", "0 0", 0, 0, "NaN", "0.00000", false},
      {"infinity against Inf", "", inf, -inf, "Inf", "-INF", true},
  };
  for (const Case& c : cases) {
    PlotFile plot(one_day_at(c.plot_east, c.plot_north));
    float east = c.east, north = c.north;
    if (!c.receptor_line.empty()) {
      write_bytes(plot.dir.file("receptors.txt"), "'R' " + c.receptor_line + "\r\n");
      const Receptor r = read_receptors(plot.dir.file("receptors.txt"), 1).front();
      east = r.easting;
      north = r.northing;
    }
    HourlyGrid grid = untouched_grid();
    if (c.match) {
      seriesextract(plot.channel, east, north, 1, 1.0f, grid, {});
      for (int h = 0; h < 24; ++h) EXPECT_EQ(grid.hours[h], h + 1.0f) << c.what;
      EXPECT_EQ(grid.date[0], 101) << c.what;
      EXPECT_EQ(plot.channel.reader.line_number(), 32) << c.what;
    } else {
      const RecordError e =
          expected_fault([&] { seriesextract(plot.channel, east, north, 1, 1.0f, grid, {}); });
      SCOPED_TRACE(c.what);
      expect_end_of_file(e, plot, 33);
    }
  }
}

TEST(SeriesExtract, EachValueDividedByTheFactorOnce) {
  struct Case {
    float factor;
    std::string concentration;
    std::uint32_t expected;  // bits; for NaN only the sign bit counts
  };
  const Case cases[] = {
      {0.5f, "1.25000", 0x40200000},        // 2.5
      {1.0f, "12.34567", bits(12.34567f)},  // the field's own float
      {1.0f, "-0.00000", 0x80000000},       // minus zero kept
      {3.0f, "1.00000", 0x3eaaaaab},        // 1/3 rounded once
      {0.0f, "2.00000", 0x7f800000},        // +infinity
      {0.0f, "-2.00000", 0xff800000},       // -infinity
      {0.0f, "0.00000", 0xffc00000},        // 0/0: NaN with the sign bit set
      {10.0f, "1.00000", 0x3dcccccd},       // 0.1 rounded once
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = header();
    for (int h = 1; h <= 24; ++h) {
      lines.push_back(record("5.0", "6.0", c.concentration, hour_date(h)));
      lines.push_back(record("7.0", "6.0", "1000.0", hour_date(h)));  // never kept
    }
    PlotFile plot(joined(lines));
    HourlyGrid grid = untouched_grid();
    seriesextract(plot.channel, 5.0f, 6.0f, 1, c.factor, grid, {});
    for (int h = 0; h < 24; ++h) {
      const float got = grid.hours[h];
      if (std::isnan(std::bit_cast<float>(c.expected))) {
        EXPECT_TRUE(std::isnan(got) && std::signbit(got)) << c.concentration << " / " << c.factor;
      } else {
        EXPECT_EQ(bits(got), c.expected) << c.concentration << " / " << c.factor;
      }
    }
  }
}

// Without conversion the division by 1 is left out: the value kept must be the very
// bits that dividing would give, for every kind of float a field converts to.
TEST(SeriesExtract, NoConversionKeepsWhatDividingByOneGives) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f,
                          -0.0f,
                          1.0f,
                          12.34567f,
                          -3.5e-3f,
                          std::numeric_limits<float>::max(),
                          kInf,
                          -kInf,
                          std::numeric_limits<float>::denorm_min(),
                          -1e-40f,
                          std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN()};
  volatile float one = 1.0f;  // divided at run time, as a run divides
  for (const float v : values) {
    EXPECT_EQ(bits(divided_by_factor(v, 1.0f)), bits(v / one)) << v;
  }
  EXPECT_EQ(bits(divided_by_factor(1.0f, 10.0f)), 0x3dcccccdu);  // others still divide
}

// Receptors A at (1, 2) and B at (3, 4), A's record first in every hour of three
// days; A's value at hour h is h and B's 1000 + h. `missing` leaves out A's record of
// that hour.
std::string alternating(int missing) {
  std::vector<std::string> lines = header();
  for (int h = 1; h <= 72; ++h) {
    if (h != missing) lines.push_back(record("1.0", "2.0", value_text(h), hour_date(h)));
    lines.push_back(record("3.0", "4.0", value_text(1000 + h), hour_date(h)));
  }
  return joined(lines);
}

TEST(SeriesExtract, PlacedByTheOrderOfTheMatches) {
  struct Case {
    const char* what;
    bool b;       // the scan is for B, else for A
    int missing;  // A's hour left out, 0 for none
    int days;
    std::vector<std::int32_t> dates;   // empty: the scan meets a fault
    std::int64_t line;                 // where the scan stopped, or the fault's line
    const char* wrong_hour = nullptr;  // the fault met, when not the end of the file
  };
  // The file's hours begin at 01, so a missing hour is found at the record after it.
  const Case cases[] = {
      {"A, two days", false, 0, 2, {101, 102}, 103},
      {"A, three days", false, 0, 3, {101, 102, 103}, 151},
      {"B, three days, the last record", true, 0, 3, {101, 102, 103}, 152},
      {"A without hour 5", false, 5, 2, {}, 18, "hour 06 where hour 05 of 1 January was due"},
      {"A without hour 1", false, 1, 1, {}, 10, "hour 02 where hour 01 of 1 January was due"},
      {"A without hour 5, three days",
       false,
       5,
       3,
       {},
       18,
       "hour 06 where hour 05 of 1 January was due"},
      {"A without its last hour", false, 72, 3, {}, 152},
      {"B beside A's gap", true, 5, 3, {101, 102, 103}, 151},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlotFile plot(alternating(c.missing));
    std::vector<float> values;  // the target's values in file order
    for (int h = 1; h <= 72; ++h) {
      if (c.b) values.push_back(1000.0f + static_cast<float>(h));
      if (!c.b && h != c.missing) values.push_back(static_cast<float>(h));
    }
    HourlyGrid grid = untouched_grid();
    const float east = c.b ? 3.0f : 1.0f, north = c.b ? 4.0f : 2.0f;
    if (c.dates.empty()) {
      const RecordError e =
          expected_fault([&] { seriesextract(plot.channel, east, north, c.days, 1, grid, {}); });
      if (c.wrong_hour == nullptr) {
        expect_end_of_file(e, plot, c.line);
      } else {
        EXPECT_EQ(e.fault, Fault::wrong_hour);
        EXPECT_EQ(exit_status(e.fault), 1);
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.what, c.wrong_hour);
      }
      continue;
    }
    seriesextract(plot.channel, east, north, c.days, 1.0f, grid, {});
    EXPECT_EQ(plot.channel.reader.line_number(), c.line);
    HourlyGrid want = untouched_grid();  // rows after the day count stay untouched
    for (int k = 0; k < 24 * c.days; ++k) want.hours[k] = values[k];
    for (int d = 0; d < c.days; ++d) want.date[d] = c.dates[d];
    expect_same_grid(grid, want, c.what);
  }
}

// Two plot receptors at one position give a receptor there both their records, an
// hour apart in its grid. In a file whose hours are written, the second record holds
// the hour before the one due and stops the scan; with blank hour columns the records
// are taken as they come.
TEST(SeriesExtract, PlotReceptorsAtTheSameCoordinates) {
  for (const bool hours_written : {true, false}) {
    SCOPED_TRACE(hours_written ? "hours written" : "hour columns blank");
    std::vector<std::string> lines = header();
    for (int h = 1; h <= 12; ++h) {
      const std::string date = hours_written ? hour_date(h) : hour_date(h).substr(0, 6) + "  ";
      lines.push_back(record("1.0", "2.0", value_text(h), date));
      lines.push_back(record("3.0", "4.0", value_text(500 + h), date));
      lines.push_back(record("1.00000", "2.00000", value_text(100 + h), date));
    }
    PlotFile plot(joined(lines));
    HourlyGrid grid = untouched_grid();
    if (hours_written) {
      const RecordError e =
          expected_fault([&] { seriesextract(plot.channel, 1.0f, 2.0f, 1, 1.0f, grid, {}); });
      EXPECT_EQ(e.fault, Fault::wrong_hour);
      EXPECT_EQ(e.line, 11);
      EXPECT_EQ(diagnostic(e),
                "tolvane-2: hour 01 where hour 02 of 1 January was due (channel "
                "10, " +
                    plot.name +
                    ", line 11): a record written twice, a "
                    "missing hour, or two receptors at one position");
      continue;
    }
    seriesextract(plot.channel, 1.0f, 2.0f, 1, 1.0f, grid, {});
    for (int k = 0; k < 24; ++k) {
      EXPECT_EQ(grid.hours[k], static_cast<float>(k % 2 * 100 + k / 2 + 1)) << k;
    }
    EXPECT_EQ(grid.date[0], 101);
    EXPECT_EQ(plot.channel.reader.line_number(), 8 + 36);
  }
}

TEST(SeriesScan, TargetsAtTheSameCoordinatesAreBothFed) {
  PlotFile plot(alternating(0));
  std::vector<HourlyGrid> grids(3, untouched_grid());
  std::vector<SeriesTarget> targets = {
      {1.0f, 2.0f, &grids[0], 0}, {3.0f, 4.0f, &grids[1], 0}, {1.0f, 2.0f, &grids[2], 0}};
  const ScanOutcome outcome = series_scan(plot.channel, targets, 2, 1.0f, {});
  EXPECT_TRUE(outcome.complete);
  EXPECT_FALSE(outcome.failure.has_value());
  for (const SeriesTarget& t : targets) EXPECT_EQ(t.found, 48);

  HourlyGrid a = untouched_grid();
  plotreopen(plot.channel);
  seriesextract(plot.channel, 1.0f, 2.0f, 2, 1.0f, a, {});
  expect_same_grid(grids[0], a, "first target at A");
  expect_same_grid(grids[2], a, "second target at A");
  EXPECT_EQ(grids[1].hours[0], 1001.0f);
}

// --- whole years from the sample generator ------------------------------------

std::vector<std::int32_t> calendar(bool leap) {
  const int month_days[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<std::int32_t> dates;
  for (int m = 1; m <= 12; ++m) {
    for (int d = 1; d <= month_days[m - 1]; ++d) dates.push_back(m * 100 + d);
  }
  return dates;
}

// The data records as the generator writes them, read independently of the program:
// blanks in a field are ignored, an F field without a point has five implied decimals.
struct Row {
  float east = 0, north = 0, conc = 0;
  std::int32_t mmdd = 0;
  bool readable = true;
  int hour = -1;  // the two digits of columns 78-79, when they are digits
};

bool real_columns(std::string_view line, std::size_t first, float& value) {
  std::string digits;
  for (char ch : line.substr(first - 1, 13)) {
    if (ch != ' ') digits += ch;
  }
  double v = 0;
  if (!digits.empty()) {
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if (digits.find('.') == std::string::npos) v /= 1e5;
  }
  value = static_cast<float>(v);
  return true;
}

bool integer_columns(std::string_view line, std::int32_t& value) {
  value = 0;
  for (char ch : line.substr(73, 4)) {
    if (ch == ' ') continue;
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
  }
  return true;
}

std::vector<Row> data_rows(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (i < 8) continue;
    Row r;
    r.readable = line.size() >= 77 && real_columns(line, 2, r.east) &&
                 real_columns(line, 16, r.north) && real_columns(line, 30, r.conc) &&
                 integer_columns(line, r.mmdd);
    if (line.size() >= 79 && std::isdigit(static_cast<unsigned char>(line[77])) &&
        std::isdigit(static_cast<unsigned char>(line[78]))) {
      r.hour = (line[77] - '0') * 10 + (line[78] - '0');
    }
    rows.push_back(r);
  }
  return rows;
}

// One receptor's scan, done directly on the rows.
struct Expected {
  HourlyGrid grid = untouched_grid();
  std::int64_t found = 0;
  bool complete = false;
  bool refused = false;   // a match's hour was not its slot's
  std::int64_t line = 0;  // of the last match of a full grid, else of the failing read
};

Expected reference_scan(const std::vector<Row>& rows, float east, float north, int days,
                        float factor) {
  Expected x;
  // A file whose first record holds hour 01 has its hours checked.
  const bool hours_checked = !rows.empty() && rows[0].hour == 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    x.line = 9 + static_cast<std::int64_t>(i);
    const Row& r = rows[i];
    if (!r.readable) return x;
    if (r.east != east || r.north != north) continue;
    if (hours_checked && r.hour != -1 && r.hour != x.found % 24 + 1) {
      x.refused = true;
      return x;
    }
    x.grid.hours[static_cast<std::size_t>(x.found)] = r.conc / factor;
    if (x.found % 24 == 23) x.grid.date[static_cast<std::size_t>(x.found / 24)] = r.mmdd;
    if (++x.found == 24 * days) {
      x.complete = true;
      return x;
    }
  }
  x.line = 9 + static_cast<std::int64_t>(rows.size());
  return x;
}

TEST(SeriesExtract, WholeYears) {
  struct Case {
    const char* what;
    std::string args;
    int receptor;  // from 1
    int days;
    bool complete;
    std::int64_t line;  // where the scan stopped, or the end-of-file line
    bool leap_file;
    int shift;                         // days by which the row dates run ahead
    Fault fault = Fault::end_of_file;  // of a scan that is not complete
  };
  const Case cases[] = {
      {"alternating, A", "--count 2 --year 1998", 1, 365, true, 8 + 17519, false, 0},
      {"alternating, B", "--count 2 --year 1998 --lf", 2, 365, true, 8 + 17520, false, 0},
      // Found at the record after the gap: A's of hour 6.
      {"missing hour", "--count 2 --year 1998 --missing-hour 1,5", 1, 365, false, 8 + 10, false, 0,
       Fault::wrong_hour},
      {"missing hour, a day fewer", "--count 2 --year 1998 --missing-hour 1,5", 1, 364, false,
       8 + 10, false, 0, Fault::wrong_hour},
      {"missing last hour", "--count 2 --year 1998 --missing-hour 1,8760", 1, 365, false,
       8 + 17519 + 1, false, 0},
      {"leap year against 365 days", "--count 1 --year 1998", 1, 366, false, 8 + 8760 + 1, false,
       0},
      {"365 days of a leap-year file", "--count 1 --year 2000 --lf", 1, 365, true, 8 + 8760, true,
       0},
      {"leap year", "--count 1 --year 2000", 1, 366, true, 8 + 8784, true, 0},
      {"unmatched receptor", "--count 3 --unmatched 2", 2, 365, false, 8 + 3 * 8760 + 1, false, 0},
      {"written differently, the same float", "--count 3 --shift 3", 3, 365, true, 8 + 3 * 8760,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlotFile plot;
    testing::plotgen(plot.dir, c.args);
    plotopen(plot.channel, plot.name);
    const Receptor r = read_receptors(plot.dir.file("receptors.txt"), c.receptor).back();
    HourlyGrid grid = untouched_grid();
    if (!c.complete) {
      const RecordError e = expected_fault(
          [&] { seriesextract(plot.channel, r.easting, r.northing, c.days, 1, grid, {}); });
      if (c.fault == Fault::end_of_file) {
        expect_end_of_file(e, plot, c.line);
      } else {
        EXPECT_EQ(e.fault, c.fault);
        EXPECT_EQ(e.line, c.line);
      }
      continue;
    }
    seriesextract(plot.channel, r.easting, r.northing, c.days, 1.0f, grid, {});
    EXPECT_EQ(plot.channel.reader.line_number(), c.line);
    const std::vector<std::int32_t> dates = calendar(c.leap_file);
    for (int d = 0; d < c.days; ++d) {
      ASSERT_EQ(grid.date[d], dates[d + c.shift]) << "row " << d + 1;
    }
    const Expected want =
        reference_scan(data_rows(read_bytes(plot.name)), r.easting, r.northing, c.days, 1.0f);
    ASSERT_TRUE(want.complete);
    expect_same_grid(grid, want.grid, c.what);
  }
}

// --- one pass for many receptors ----------------------------------------------

// Generated files with faults, many targets at once (some sharing a position, some
// matching nothing): every target's grid and count are what its own scan gives, and
// a pass that ends early fails as the scans of the targets it left short do.
TEST(SeriesScan, FillsEveryGridAsItsOwnScanWould) {
  std::mt19937 random(20240611);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const float factors[] = {1.0f, 0.5f, 3.0f, 0.0f};
  const char bad_chars[] = {'x', ',', ' '};

  for (int trial = 0; trial < 80; ++trial) {
    const bool large = trial % 10 == 9;  // a larger file now and then
    const int count = large ? pick(20, 60) : pick(1, 5);
    const int hours = large ? pick(100, 400) : pick(24, 96);
    std::ostringstream args;
    args << "--count " << count << " --hours " << hours << " --seed " << trial + 1;
    if (pick(0, 1) == 1) args << " --lf";
    int records = count * hours;
    std::int64_t bad_line = 0;
    int bad_column = 0;
    char bad_char = 0;
    if (pick(0, 2) == 0) {
      args << " --missing-hour " << pick(1, count) << ',' << pick(1, hours);
      --records;
    }
    if (pick(0, 2) > 0) {
      const int where = pick(0, 2);  // a header line, a middle record, the last record
      const int line = where == 0 ? pick(1, 8) : where == 1 ? 8 + pick(1, records) : 8 + records;
      // Mostly inside a field that is read, else anywhere on the record.
      const int field_starts[] = {2, 16, 30};
      int column = pick(1, 89);
      if (line <= 8) {
        column = 2;
      } else if (const int field = pick(0, 5); field < 3) {
        column = field_starts[field] + pick(0, 12);
      } else if (field == 3) {
        column = pick(74, 77);
      }
      bad_line = line;
      bad_column = column;
      bad_char = bad_chars[pick(0, 2)];
      args << " --bad-char "
           << testing::shell_quoted(std::to_string(line) + ',' + std::to_string(column) + ',' +
                                    bad_char);
    }
    const int days = std::max(1, hours / 24 + pick(-1, 1));
    const float factor = factors[pick(0, 3)];
    const std::string what =
        args.str() + ", days " + std::to_string(days) + ", factor " + std::to_string(factor);
    SCOPED_TRACE(what);

    PlotFile plot;
    testing::plotgen(plot.dir, args.str());
    const std::vector<Receptor> receptors = read_receptors(plot.dir.file("receptors.txt"), count);
    const std::vector<Row> rows = data_rows(read_bytes(plot.name));

    const int target_count = pick(1, 6);
    std::vector<HourlyGrid> grids(static_cast<std::size_t>(target_count), untouched_grid());
    std::vector<SeriesTarget> targets;
    for (int t = 0; t < target_count; ++t) {
      const Receptor& r = receptors[static_cast<std::size_t>(pick(0, count - 1))];
      SeriesTarget target{r.easting, r.northing, &grids[static_cast<std::size_t>(t)], 12345};
      switch (pick(0, 9)) {
        case 0:  // matches nothing
          target.easting += 1.0f;
          break;
        case 1:
          target.northing = std::numeric_limits<float>::quiet_NaN();
          break;
        case 2:
          if (t > 0) {
            target.easting = targets.back().easting;
            target.northing = targets.back().northing;
          }
          break;
        default:
          break;
      }
      targets.push_back(target);
    }

    std::vector<Expected> expected;
    bool all_complete = true;
    bool some_short = false;  // a target neither full nor refused: the pass ends short
    for (const SeriesTarget& t : targets) {
      expected.push_back(reference_scan(rows, t.easting, t.northing, days, factor));
      all_complete = all_complete && expected.back().complete;
      some_short = some_short || (!expected.back().complete && !expected.back().refused);
    }

    plotopen(plot.channel, plot.name);
    const ScanOutcome outcome = series_scan(plot.channel, targets, days, factor, {});
    ASSERT_EQ(outcome.complete, all_complete);
    ASSERT_EQ(outcome.failure.has_value(), some_short);
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const std::string which = "target " + std::to_string(t + 1);
      EXPECT_EQ(targets[t].found, expected[t].found) << which;
      // A pass in pieces may have written the slots after the last value it found, from
      // records past where it ended; they are never read.
      expect_same_grid(grids[t], expected[t].grid, which + " of the pass", expected[t].found);
      if (!expected[t].complete) {
        ASSERT_NE(outcome.failure_of(t), nullptr) << which;
        const RecordError& e = *outcome.failure_of(t);
        EXPECT_EQ(e.line, expected[t].line) << which;
        EXPECT_EQ(e.channel, 10);
        EXPECT_EQ(e.file, plot.name);
        const bool end = expected[t].line == 9 + static_cast<std::int64_t>(rows.size());
        EXPECT_EQ(e.fault, expected[t].refused ? Fault::wrong_hour
                           : end               ? Fault::end_of_file
                                               : Fault::invalid_character)
            << which;
        if (!end && !expected[t].refused) {  // the field that holds the bad character
          EXPECT_EQ(e.line, bad_line) << which;
          EXPECT_LE(e.first_column, bad_column) << which;
          EXPECT_GE(e.last_column, bad_column) << which;
          EXPECT_EQ(e.text.size(), static_cast<std::size_t>(e.last_column - e.first_column + 1));
          EXPECT_NE(e.text.find(bad_char), std::string::npos) << which;
        }
      }

      // The target's own scan, from line 1.
      plotreopen(plot.channel);
      HourlyGrid alone = untouched_grid();
      if (expected[t].complete) {
        seriesextract(plot.channel, targets[t].easting, targets[t].northing, days, factor, alone,
                      {});
        EXPECT_EQ(plot.channel.reader.line_number(), expected[t].line) << which;
      } else {
        const RecordError e = expected_fault([&] {
          seriesextract(plot.channel, targets[t].easting, targets[t].northing, days, factor, alone,
                        {});
        });
        expect_same_error(e, *outcome.failure_of(t), which + " alone");
      }
      expect_same_grid(alone, grids[t], which + " alone", expected[t].found);
    }
  }
}

}  // namespace
}  // namespace tolvane
