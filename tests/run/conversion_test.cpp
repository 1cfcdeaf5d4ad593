// The whole program, run as a process: the dialogue answers on standard input,
// plot and receptor files written here, and both output files compared byte for
// byte with files built here from the written layouts. The receptors stand at
// positions in zone 17 (and zone 0) whose latitude and longitude are known, and the
// concentrations are chosen so that their ES8.2 text follows from their digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

using e2e::RunDir;
using e2e::RunResult;

// --- receptors with known positions ----------------------------------------

struct Site {
  const char* receptor_line;  // as the receptor file writes it
  const char* name;
  const char* easting;  // F13.5 columns of the plot file, and of header line 2
  const char* northing;
  int seed;  // selects the site's concentrations
  // What the output shows for the site:
  const char* latitude_free;  // progress line, nine significant digits
  const char* longitude_free;
  const char* latitude_f10;  // districts file
  const char* longitude_f10;
  const char* latitude_f6;   // header line 6
  const char* longitude_f8;  // header line 7
};

// clang-format off
// Zone 17.
const Site kCentre{"'RECEPTOR 1' 500000.0 4000000.0", "RECEPTOR 1", " 500000.00000", "4000000.00000", 1,
                   "36.1447105", "-81.0000000", "  36.14471", " -81.00000", "36.145", " -81.000"};
const Site kWest{"West,400000.,4000000", "West", " 400000.00000", "4000000.00000", 2,
                 "36.1395531", "-82.1114807", "  36.13955", " -82.11148", "36.140", " -82.111"};
const Site kEast{"'A receptor east of the meridian' 600000.00 4.0E6", "A receptor east of the me",
                 " 600000.00000", "4000000.00000", 3, "36.1395531", "-79.8885269", "  36.13955",
                 " -79.88853", "36.140", " -79.889"};
// Zone 0: easting 500000 lies on the zone's central meridian, -183 degrees.
const Site kCentreZone0{"C0 500000 4000000", "C0", " 500000.00000", "4000000.00000", 4,
                        "36.1447105", "-183.000000", "  36.14471", "-183.00000", "36.145", "-183.000"};
const Site kNorthZone0{"N0 500000 7000000", "N0", " 500000.00000", "7000000.00000", 5,
                       "63.1293335", "-183.000000", "  63.12933", "-183.00000", "63.129", "-183.000"};
// Zone 56 south: Sydney, whose latitude needs the header's seven columns; the same
// position read in zone 56 north; and local model coordinates in zone 17, which no
// zone holds.
const Site kSydney{"Sydney 334000 6252000", "Sydney", " 334000.00000", "6252000.00000", 6,
                   "-33.8592567", "151.205521", " -33.85926", " 151.20552", "-33.859", " 151.206"};
const Site kSydneyNorth{"Sydney 334000 6252000", "Sydney", " 334000.00000", "6252000.00000", 6,
                        "56.3834229", "150.311310", "  56.38342", " 150.31131", "56.383", " 150.311"};
const Site kLocal{"R0001 17.36 98.48", "R0001", "     17.36000", "     98.48000", 7,
                  "8.88228242E-04", "-85.4885941", "   0.00089", " -85.48859", " 0.001", " -85.489"};
// clang-format on

// --- calendar and concentrations ---------------------------------------------

bool leap(int year) {
  return year % 4 == 0;
}
int day_count(int year) {
  return leap(year) ? 366 : 365;
}

// MMDD of every day of the year.
std::vector<int> dates_of(int year) {
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<int> dates;
  for (int month = 1; month <= 12; ++month) {
    const int days = kMonthDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    for (int day = 1; day <= days; ++day) dates.push_back(month * 100 + day);
  }
  return dates;
}

std::string digits(long long value, int width) {  // zero-padded
  std::string text = std::to_string(value);
  return std::string(width - static_cast<int>(text.size()), '0') + text;
}

std::string right(const std::string& text, std::size_t width) {
  return std::string(width - text.size(), ' ') + text;
}

// The concentration of a site's hour k: zero, or three significant digits d.dd
// times 10^exponent with the exponent from -2 to 3, so that it is written exactly
// with five decimals and its ES8.2 text is its own digits.
struct Concentration {
  int mantissa = 0;  // 100 to 999, 0 for zero
  int exponent = 0;
};

Concentration concentration(int seed, int k) {
  if ((k + 3 * seed) % 11 == 0) return {};
  return {100 + (k * 37 + seed * 101) % 900, (k + 2 * seed) % 6 - 2};
}

// F13.5 of the concentration.
std::string plot_text(Concentration c) {
  long long units = c.mantissa;  // of 1e-5
  for (int i = 0; i < c.exponent + 3; ++i) units *= 10;
  return right(std::to_string(units / 100000) + "." + digits(units % 100000, 5), 13);
}

// ES8.2 of the concentration divided by 10^shift.
std::string es_text(Concentration c, int shift) {
  if (c.mantissa == 0) return "0.00E+00";
  const int e = c.exponent - shift;
  const std::string m = std::to_string(c.mantissa);
  return m.substr(0, 1) + "." + m.substr(1) + "E" + (e < 0 ? "-" : "+") + digits(e < 0 ? -e : e, 2);
}

// --- input files -------------------------------------------------------------

struct PlotReceptor {
  const Site* site;
  int hours = -1;  // records written, from hour 1 on; -1: the whole year
};

// A plot file: eight header lines, then hour after hour one record per receptor,
// 3(1X,F13.5) with the date as YYMMDDHH in columns 72-79.
std::string plot_file(const std::vector<PlotReceptor>& receptors, int year, int days, int announced,
                      const std::string& eol) {
  std::string text;
  text += "*  test plot file" + eol + "*" + eol + "*" + eol;
  text += "*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES" + eol;
  text += "*         FOR A TOTAL OF " + right(std::to_string(announced), 5) + " RECEPTORS." + eol;
  text += "*         FORMAT: (3(1X,F13.5),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8)" + eol;
  text += "*        X             Y      AVERAGE CONC" + eol + "* ____" + eol;
  const std::vector<int> dates = dates_of(year);
  const std::string yy = digits(year % 100, 2);
  for (int k = 0; k < days * 24; ++k) {
    const std::string date = yy + digits(dates[k / 24], 4) + digits(k % 24 + 1, 2);
    for (const PlotReceptor& r : receptors) {
      if (r.hours >= 0 && k >= r.hours) continue;
      std::string line = std::string(" ") + r.site->easting + " " + r.site->northing + " " +
                         plot_text(concentration(r.site->seed, k));
      line += std::string(71 - line.size(), ' ') + date + "  UTMGRID";
      text += line + eol;
    }
  }
  return text;
}

std::string receptor_file(const std::vector<const Site*>& sites, const std::string& eol) {
  std::string text;
  for (const Site* s : sites) text += s->receptor_line + eol;
  return text;
}

// --- expected output ---------------------------------------------------------

std::string padded(const std::string& text, std::size_t length) {
  return text.substr(0, length) + std::string(length - std::min(length, text.size()), ' ');
}

std::string districts_line(const Site& s, int year) {
  const std::string y = std::to_string(year);
  return " " + padded(s.name, 25) + " " + s.latitude_f10 + " " + s.longitude_f10 + " " + y +
         "0101 " + y + "1231\r\n";
}

std::string header_block(const Site& s, int year) {
  const std::string y = std::to_string(year);
  return " Name = " + padded(s.name, 12) + "\r\n" + " ISC Receptor " + s.easting + ", " +
         s.northing + "\r\n" + " Units = ug/m3\r\n" + " Start Date = " + y + "0101\r\n" +
         " End Date   = " + y + "1231\r\n" + " Lat        = " + s.latitude_f6 + "\r\n" +
         " Long       = " + s.longitude_f8 + "\r\n";
}

// The whole block; `shift` is 3 when every value is divided by 1000.
std::string air_block(const Site& s, int year, int shift) {
  std::string text = header_block(s, year);
  const std::vector<int> dates = dates_of(year);
  for (int d = 0; d < day_count(year); ++d) {
    for (int h = 0; h < 24; ++h) text += " " + es_text(concentration(s.seed, d * 24 + h), shift);
    text += " " + std::to_string(year) + digits(dates[d], 4) + "\r\n";
  }
  return text + "   \r\n";
}

struct Answers {
  std::string plot = "plot.txt";
  std::string receptors = "rec.txt";
  bool convert = false;  // by 1000
  int year = 1998;
  int zone = 17;
  std::string hemisphere;  // typed after the zone's digits
};

std::string console_input(const Answers& a) {
  return a.plot + "\n" + a.receptors + "\n" + (a.convert ? "Y\n1000\n" : "N\n") +
         std::to_string(a.year) + "\n" + std::to_string(a.zone) + a.hemisphere +
         "\naq.txt\ndist.txt\n";
}

// What the dialogue shows for these answers.
std::string dialogue_console(const Answers& a) {
  std::string text =
      "Please enter the ISC output (plot) file name:\n \nEnter the name of the receptor file:\n";
  text += "\nIs a units conversion needed for concentrations? N=no, Y=yes\n";
  if (a.convert) {
    text += "Please enter a conversion factor by which the concentrations will be divided.\n";
    text += "To multiply results, enter a decimal value:\n";
  }
  text += " \nPlease enter the year of the simulation.\n";
  text += leap(a.year) ? "This is a leap year\n" : "This is not a leap year\n";
  text += " \nPlease provide the UTM zone used:\n";
  if (a.zone < 10 || a.zone > 19) text += "Conversion from UTM to Lat/Long may not be correct\n";
  text +=
      " \nWhat should the air quality file be named?\n*File will be overwritten if it exists*\n";
  text += " \nWhat should the districts file be named?\n*File will be overwritten if it exists*\n";
  return text;
}

std::string counts_console(int lines, int announced) {
  return " \nNumber of receptors in receptor file =  " + std::to_string(lines) +
         "\nNumber of receptors in ISC plot file =  " + std::to_string(announced) + "\n";
}

std::string progress_line(int number, const Site& s, int zone) {
  const std::string invalid = zone < 1 || zone > 60 ? "INVALID GRID ZONE\n" : "";
  return invalid + std::to_string(number) + "  LAT=  " + s.latitude_free +
         "  LONG=  " + s.longitude_free + "\n";
}

// Expected files and console for a run in which every receptor completes.
struct Expected {
  std::string console;
  std::string air;
  std::string districts;
};

Expected complete_run(const Answers& a, const std::vector<const Site*>& receptors) {
  Expected e;
  const int n = static_cast<int>(receptors.size());
  e.console = dialogue_console(a) + counts_console(n, n);
  for (int i = 0; i < n; ++i) {
    e.console += progress_line(i + 1, *receptors[i], a.zone);
    e.districts += districts_line(*receptors[i], a.year);
    e.air += air_block(*receptors[i], a.year, a.convert ? 3 : 0);
  }
  return e;
}

void expect_run(const RunDir& dir, const RunResult& result, int status, const Expected& e) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.out, e.console);
  EXPECT_EQ(dir.read("aq.txt"), e.air);
  EXPECT_EQ(dir.read("dist.txt"), e.districts);
}

const std::string kOldAir =
    std::string(" old air quality line\r\n") + std::string(200000, 'a') + "\r\n";
const std::string kOldDistricts = " old districts line\r\n old districts line\r\n";

// --- complete runs -----------------------------------------------------------

TEST(ConversionRun, TwoReceptorsForAWholeYear) {
  struct Case {
    int year;
    bool convert;
    const char* eol;
  };
  const Case cases[] = {
      {1998, false, "\r\n"}, {1998, true, "\n"}, {2004, false, "\n"}, {2004, true, "\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + (c.convert ? " by 1000" : " as read") +
                 (c.eol[0] == '\n' ? " LF" : " CR LF"));
    RunDir dir;
    // The plot file holds the receptors in the other order: output follows the receptor file.
    dir.write("plot.txt", plot_file({{&kWest}, {&kCentre}}, c.year, day_count(c.year), 2, c.eol));
    dir.write("rec.txt", receptor_file({&kCentre, &kWest}, c.eol));
    Answers a;
    a.year = c.year;
    a.convert = c.convert;
    const RunResult result = dir.run(console_input(a));
    expect_run(dir, result, 0, complete_run(a, {&kCentre, &kWest}));
    EXPECT_EQ(result.err, "");
  }
}

TEST(ConversionRun, ZoneZeroReportsTheZoneBeforeEveryProgressLine) {
  RunDir dir;
  dir.write("plot.txt", plot_file({{&kCentreZone0}, {&kNorthZone0}}, 1998, 365, 2, "\r\n"));
  dir.write("rec.txt", receptor_file({&kCentreZone0, &kNorthZone0}, "\r\n"));
  Answers a;
  a.zone = 0;
  const RunResult result = dir.run(console_input(a));
  const Expected e = complete_run(a, {&kCentreZone0, &kNorthZone0});
  ASSERT_NE(e.console.find("INVALID GRID ZONE\n1  LAT=  36.1447105  LONG=  -183.000000\n"
                           "INVALID GRID ZONE\n2  LAT=  63.1293335  LONG=  -183.000000\n"),
            std::string::npos);
  expect_run(dir, result, 0, e);
  EXPECT_EQ(result.err, "");
}

TEST(ConversionRun, NoReceptorsEmptiesBothOutputFiles) {
  RunDir dir;
  // A record on line 9 carries the year; it belongs to no receptor of the run.
  dir.write("plot.txt", plot_file({{&kCentre, 1}}, 1998, 365, 0, "\r\n"));
  dir.write("rec.txt", "");
  dir.write("aq.txt", kOldAir);
  dir.write("dist.txt", kOldDistricts);
  const Answers a;
  const RunResult result = dir.run(console_input(a));
  expect_run(dir, result, 0, {dialogue_console(a) + counts_console(0, 0), "", ""});
  EXPECT_EQ(result.err, "");
}

TEST(ConversionRun, SecondRunIntoTheSameFilesKeepsOnlyItsLines) {
  RunDir dir;
  dir.write("aq.txt", kOldAir);
  dir.write("dist.txt", kOldDistricts);
  dir.write("plot.txt", plot_file({{&kCentre}, {&kWest}, {&kEast}}, 2004, 366, 3, "\r\n"));
  dir.write("rec.txt", receptor_file({&kCentre, &kWest, &kEast}, "\r\n"));
  Answers first;
  first.year = 2004;
  expect_run(dir, dir.run(console_input(first)), 0,
             complete_run(first, {&kCentre, &kWest, &kEast}));

  dir.write("plot2.txt", plot_file({{&kEast}}, 1998, 365, 1, "\n"));
  dir.write("rec2.txt", receptor_file({&kEast}, "\n"));
  Answers second;
  second.plot = "plot2.txt";
  second.receptors = "rec2.txt";
  second.convert = true;
  expect_run(dir, dir.run(console_input(second)), 0, complete_run(second, {&kEast}));
}

// A letter directly after the zone's digits names the hemisphere, in the dialogue
// and in --zone; the header's latitude of a southern zone has seven columns.
TEST(ConversionRun, AHemisphereLetterAfterTheZone) {
  struct Case {
    const char* typed;
    const Site* site;
  };
  const Case cases[] = {
      {"S", &kSydney},
      {"s", &kSydney},
      {"N", &kSydneyNorth},
      {"n", &kSydneyNorth},
      {"", &kSydneyNorth},
      // A free-format value ends at the blank: the letter is another value, unread.
      {" S", &kSydneyNorth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("zone 56") + c.typed);
    RunDir dir;
    dir.write("plot.txt", plot_file({{c.site}}, 1998, 365, 1, "\r\n"));
    dir.write("rec.txt", receptor_file({c.site}, "\r\n"));
    Answers a;
    a.zone = 56;
    a.hemisphere = c.typed;
    const RunResult result = dir.run(console_input(a));
    expect_run(dir, result, 0, complete_run(a, {c.site}));
    EXPECT_EQ(result.err, "");
    if (std::string(c.typed).find(' ') != std::string::npos) continue;
    const std::string air = dir.read("aq.txt");
    const std::string districts = dir.read("dist.txt");
    dir.write("aq.txt", "");
    dir.write("dist.txt", "");
    const RunResult options = e2e::run_command(
        dir.path(),
        {TOLVANE_BINARY, "--plot", "plot.txt", "--receptors", "rec.txt", "--year", "1998", "--zone",
         std::string("56") + c.typed, "--air-quality", "aq.txt", "--districts", "dist.txt"},
        "");
    EXPECT_EQ(options.status, 0) << options.err;
    EXPECT_EQ(options.err, "Conversion from UTM to Lat/Long may not be correct\n");
    EXPECT_EQ(dir.read("aq.txt"), air);
    EXPECT_EQ(dir.read("dist.txt"), districts);
  }
  // Any other letter stays an unreadable value.
  RunDir dir;
  dir.write("plot.txt", plot_file({{&kSydney}}, 1998, 365, 1, "\r\n"));
  dir.write("rec.txt", receptor_file({&kSydney}, "\r\n"));
  Answers a;
  a.zone = 56;
  a.hemisphere = "X";
  const RunResult result = dir.run(console_input(a));
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err,
            "tolvane-2: invalid character in a number field: \"56X\" (console, line 5, columns "
            "1-3)\n");
}

// Local model coordinates convert as they always have, and standard error says once,
// at the end, that their latitudes and longitudes mean nothing.
TEST(ConversionRun, PositionsThatNoZoneHoldsAreNamedAtTheEnd) {
  RunDir dir;
  // The local receptor twice in the receptor file: both take the same records.
  dir.write("plot.txt", plot_file({{&kCentre}, {&kLocal}, {&kWest}}, 1998, 365, 4, "\r\n"));
  dir.write("rec.txt", receptor_file({&kCentre, &kLocal, &kWest, &kLocal}, "\r\n"));
  const Answers a;
  const RunResult result = dir.run(console_input(a));
  expect_run(dir, result, 0, complete_run(a, {&kCentre, &kLocal, &kWest, &kLocal}));
  EXPECT_EQ(result.err,
            "tolvane-2: 2 receptors lie outside UTM ranges (the first: receptor 2 'R0001' at "
            "easting 17.36, northing 98.48): their latitudes and longitudes mean nothing\n");
}

// A name is cut to 25 bytes in the districts file and to 12 in the header's Name
// line; a UTF-8 character that either cut would split is left out of that file.
TEST(ConversionRun, NamesAreCutWithoutSplittingACharacter) {
  // "Messstation" then o umlaut in bytes 12-13, "o" umlaut again in bytes 25-26.
  const std::string name = "Messstation\xC3\xB6 am Hafen X\xC3\xB6";
  Site site = kCentre;
  const std::string line = "'" + name + "' 500000.0 4000000.0";
  site.receptor_line = line.c_str();
  RunDir dir;
  dir.write("plot.txt", plot_file({{&site}}, 1998, 365, 1, "\r\n"));
  dir.write("rec.txt", receptor_file({&site}, "\r\n"));
  const RunResult result = dir.run(console_input(Answers()));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(dir.read("aq.txt").substr(0, 22), " Name = Messstation \r\n");
  EXPECT_EQ(dir.read("dist.txt").substr(0, 28), " Messstation\xC3\xB6 am Hafen X   ");
}

// --- the checks before the receptor loop ------------------------------------

TEST(ConversionRun, FailedChecksLeaveTheOutputFilesUntouched) {
  const std::string plot_name = "my plot.txt";  // the quoted answer keeps its blank
  const std::string plot_line = "ISC Plot file " + padded(plot_name, 200) + "\n";
  const std::string receptor_line = "Receptor file " + padded("rec.txt", 200) + "\n";
  const std::string mismatch = "The number of receptors do not match - please check these files\n" +
                               plot_line + receptor_line + "Please press enter to exit program\n";
  struct Case {
    const char* what;
    int announced;
    std::string receptors;
    int plot_year;
    int entered_year;
    bool enter;        // the user presses Enter at the wait
    std::string tail;  // console after the dialogue
    int status;
    std::string err;  // the same said in one line on standard error
  };
  const std::string two = receptor_file({&kCentre, &kWest}, "\r\n");
  const auto counts_err = [](int receptors, int announced) {
    return "tolvane-2: the number of receptors does not match: " + std::to_string(receptors) +
           " in the receptor file (channel 11, rec.txt), " + std::to_string(announced) +
           " in the plot file (channel 10, my plot.txt)\n";
  };
  const auto year_err = [](int entered, int on_file) {
    return "tolvane-2: the year entered (" + std::to_string(entered) +
           ") does not match the year on the plot file (" + std::to_string(on_file) +
           ", channel 10, my plot.txt)\n";
  };
  // clang-format off
  const Case cases[] = {
      {"more announced", 3, two, 1998, 1998, true, counts_console(2, 3) + mismatch, 1, counts_err(2, 3)},
      {"fewer announced", 1, two, 1998, 1998, true, counts_console(2, 1) + mismatch, 1, counts_err(2, 1)},
      {"an empty line counts", 2, two + "\r\n", 1998, 1998, true, counts_console(3, 2) + mismatch, 1, counts_err(3, 2)},
      // A scripted run: the end of the console input ends the wait.
      {"no Enter at the wait", 3, two, 1998, 1998, false, counts_console(2, 3) + mismatch, 1, counts_err(2, 3)},
      {"other year", 2, two, 2002, 2003, true,
       counts_console(2, 2) + "The year entered ( 2003 ) does not match the year on the ISC file ( 2002 )\n"
                              "Please press enter to exit program\n",
       1, year_err(2003, 2002)},
      {"two-digit entry", 2, two, 1999, 99, true,
       counts_console(2, 2) + "The year entered ( 99 ) does not match the year on the ISC file ( 1999 )\n"
                              "Please press enter to exit program\n",
       1, "tolvane-2: the year needs four digits: 99 is read as the year 99\n" + year_err(99, 1999)},
      {"next century", 2, two, 2000, 2100, true,
       counts_console(2, 2) + "The year entered ( 2100 ) does not match the year on the ISC file ( 2000 )\n"
                              "Please press enter to exit program\n",
       1, year_err(2100, 2000)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    dir.write(plot_name,
              plot_file({{&kCentre, 24}, {&kWest, 24}}, c.plot_year, 1, c.announced, "\r\n"));
    dir.write("rec.txt", c.receptors);
    dir.write("aq.txt", kOldAir);
    dir.write("dist.txt", kOldDistricts);
    Answers a;
    a.plot = "'" + plot_name + "'";
    a.year = c.entered_year;
    const RunResult result = dir.run(console_input(a) + (c.enter ? "\n" : ""));
    expect_run(dir, result, c.status, {dialogue_console(a) + c.tail, kOldAir, kOldDistricts});
    EXPECT_EQ(result.err, c.err);
  }
}

// --- a failure inside the receptor loop --------------------------------------

TEST(ConversionRun, FailureInTheMiddleKeepsWhatWasWrittenBefore) {
  struct Case {
    const char* what;
    std::vector<PlotReceptor> plot;
    bool bad_last_record;  // a letter in the last record's northing
    int status;
    const char* diagnostic;  // how standard error begins
    int complete;            // receptors written in full before the failing one
  };
  const int year_hours = 365 * 24;
  // clang-format off
  const Case cases[] = {
      {"no record matches receptor 2", {{&kCentre}, {&kEast}}, false, 12,
       "tolvane-2: end of file (channel 10, plot.txt, line 17529): receptor 2 'West'", 1},
      {"receptor 2 lacks one hour", {{&kCentre}, {&kWest, year_hours - 1}, {&kEast}}, false, 12,
       "tolvane-2: end of file (channel 10, plot.txt, line 26288): receptor 2 'West'", 1},
      {"receptor 2 has only its first day", {{&kCentre}, {&kWest, 24}, {&kEast}}, false, 12,
       "tolvane-2: end of file (channel 10, plot.txt, line 17553): receptor 2 'West'", 1},
      {"bad record after receptor 2 is full", {{&kCentre}, {&kWest}, {&kEast}}, true, 4,
       "tolvane-2: invalid character in a number field: \"4000000.0000x\" (channel 10, plot.txt, "
       "line 26288, columns 16-28)\n",
       2},
  };
  // clang-format on
  const std::vector<const Site*> receptors = {&kCentre, &kWest, &kEast};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    std::string plot = plot_file(c.plot, 1998, 365, 3, "\r\n");
    if (c.bad_last_record) plot[plot.rfind('\n', plot.size() - 2) + 28] = 'x';
    dir.write("plot.txt", plot);
    dir.write("rec.txt", receptor_file(receptors, "\r\n"));
    dir.write("aq.txt", kOldAir);
    dir.write("dist.txt", kOldDistricts);
    const Answers a;
    const RunResult result = dir.run(console_input(a));

    Expected e;
    e.console = dialogue_console(a) + counts_console(3, 3);
    for (int i = 0; i <= c.complete; ++i) {
      e.console += progress_line(i + 1, *receptors[i], a.zone);
      e.districts += districts_line(*receptors[i], a.year);
      e.air += i < c.complete ? air_block(*receptors[i], a.year, 0)
                              : header_block(*receptors[i], a.year);
    }
    expect_run(dir, result, c.status, e);
    EXPECT_EQ(result.err.substr(0, std::string(c.diagnostic).size()), c.diagnostic);
  }
}

}  // namespace
}  // namespace tolvane
