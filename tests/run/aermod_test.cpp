// Plot files of the later model, AERMOD, run as a process: the same hours written as
// an ISC file and as an AERMOD file give the same console text, files and status; a
// file of several years is read for the year entered; a line 6 without a complete
// FORMAT list leaves the ISC columns exactly as they were; a file of averages over
// more than an hour stops before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/compress.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

using e2e::expect_same;
using e2e::Outcome;
using e2e::RunDir;

// The sample plotgen makes with `args`, linked into `dir`.
void generate(const RunDir& dir, const std::string& args) {
  std::vector<std::string> options;
  for (std::size_t at = 0; at < args.size();) {
    const std::size_t blank = args.find(' ', at);
    const std::size_t end = blank == std::string::npos ? args.size() : blank;
    if (end > at) options.push_back(args.substr(at, end - at));
    at = end + 1;
  }
  const std::filesystem::path& sample = e2e::plot_sample(options);
  dir.share("plot.txt", sample / "plot.txt");
  dir.share("receptors.txt", sample / "rec.txt");
}

// Existing output files: a run that stops at a check leaves them as they are.
constexpr const char* kOldAir = "old air quality file\r\n";
constexpr const char* kOldDistricts = "old districts file\r\n";

Outcome run(const RunDir& dir, int year) {
  dir.write("aq.txt", kOldAir);
  dir.write("dist.txt", kOldDistricts);
  // A last line for the wait for Enter after a failed check.
  const e2e::RunResult r =
      dir.run("plot.txt\nreceptors.txt\nN\n" + std::to_string(year) + "\n17\naq.txt\ndist.txt\n\n");
  EXPECT_FALSE(r.timed_out);
  return {r.status, r.out, r.err, dir.read("aq.txt"), dir.read("dist.txt")};
}

// The ISC file's header and its records of one year (their date in columns 72-79).
void keep_one_year(const RunDir& dir, int year) {
  const std::string yy = std::to_string(year % 100 + 100).substr(1);
  const std::vector<std::string> lines = e2e::lines_of(dir.read("plot.txt"));
  std::string kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < 8 || lines[i].compare(71, 2, yy) == 0) kept += lines[i];
  }
  dir.write("plot.txt", kept);
}

void replace_line(const RunDir& dir, std::size_t number, const std::string& line) {
  std::vector<std::string> lines = e2e::lines_of(dir.read("plot.txt"));
  lines[number - 1] = line + "\r\n";
  std::string text;
  for (const std::string& l : lines) text += l;
  dir.write("plot.txt", text);
}

TEST(Aermod, TheSameHoursGiveTheSameRunAsAnIscFile) {
  struct Case {
    const char* what;
    std::string common;  // generator options of both files
    std::string aermod;  // and of the AERMOD file alone
    int year;
    int status;
  };
  const std::string three = "--count 3 --seed 5 ";
  const Case cases[] = {
      {"one year", three, "", 1998, 0},
      {"one year, another year entered", three, "", 2001, 1},
      {"one year, 98 widened by the entered year's century", three, "", 2098, 0},
      {"E13.6 values and a second output type", three + "--exp", "--types 2", 1998, 0},
      {"three years read for the middle one", three + "--years 2002-2004", "", 2003, 0},
      {"three years read for the last, leap, one", three + "--years 2002-2004", "", 2004, 0},
      {"three years across the century read for 2000", three + "--years 1999-2001", "", 2000, 0},
      {"three years across the century read for 1999", three + "--years 1999-2001", "", 1999, 0},
      {"three years, exponent form, read for 2001", three + "--years 1999-2001 --exp", "--types 3",
       2001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir isc;
    generate(isc, c.common);
    if (c.common.find("--years") != std::string::npos) keep_one_year(isc, c.year);
    RunDir aermod;
    generate(aermod, c.common + " --model aermod " + c.aermod);
    const Outcome expected = run(isc, c.year);
    ASSERT_EQ(expected.status, c.status) << expected.err;
    expect_same(run(aermod, c.year), expected);
  }
}

// A model writes values far below the 32-bit range after strong wet depletion
// ("0.282465-103", three digits of exponent in an F13.5 field): they read as zero, on
// the general path the quick reading of plain fields leaves them to.
TEST(Aermod, AValueBelowTheFloatRangeReadsAsZero) {
  RunDir tiny;
  generate(tiny, "--count 3 --seed 5 --model aermod");
  RunDir zero;
  generate(zero, "--count 3 --seed 5 --model aermod");
  const std::vector<std::string> lines = e2e::lines_of(tiny.read("plot.txt"));
  for (const std::size_t number : {9, 13, 200}) {
    const std::string& line = lines[number - 1];  // ending in CR LF
    const std::string before = line.substr(0, 29);
    const std::string after = line.substr(42, line.size() - 44);
    replace_line(tiny, number, before + " 0.282465-103" + after);
    replace_line(zero, number, before + "      0.00000" + after);
  }
  const Outcome expected = run(zero, 1998);
  ASSERT_EQ(expected.status, 0) << expected.err;
  expect_same(run(tiny, 1998), expected);
}

TEST(Aermod, TheYearCheckOfAFileOfSeveralYears) {
  RunDir dir;
  generate(dir, "--count 2 --model aermod --years 2002-2006");
  const std::string mismatch = " ) does not match the year on the ISC file ( 2002 - 2006 )\n";
  struct Case {
    int year;
    int status;
  };
  const Case cases[] = {{2002, 0}, {2006, 0}, {2001, 1}, {2007, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    const std::string year = std::to_string(c.year);
    const Outcome o = run(dir, c.year);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status != 0) {
      EXPECT_TRUE(o.out.ends_with("\nThe year entered ( " + year + mismatch +
                                  "Please press enter to exit program\n"))
          << o.out;
      EXPECT_EQ(o.air, kOldAir);
      EXPECT_EQ(o.districts, kOldDistricts);
    } else {
      EXPECT_EQ(o.out.find("does not match"), std::string::npos) << o.out;
      // The year's hours: its first and last days label each receptor's rows.
      EXPECT_NE(o.air.find(" Start Date = " + year + "0101"), std::string::npos);
      EXPECT_NE(o.air.find(" " + year + "1231\r\n   \r\n"), std::string::npos);
    }
  }
}

// A compressed file has no end that can be read without decoding all of it: the year
// check takes a year not before the first record's, and the first pass must then find
// the year's records before anything is written. A failed check reads the file through,
// so that the message shows its span as a plain file's does.
TEST(Aermod, ACompressedFileOfSeveralYears) {
  RunDir plain;
  generate(plain, "--count 2 --model aermod --years 2003-2004");
  RunDir packed;
  generate(packed, "--count 2 --model aermod --years 2003-2004");
  packed.write("plot.txt", testing::gzip_member(packed.read("plot.txt"), 1 << 16));
  for (int year : {2003, 2004, 2002, 2005}) {
    SCOPED_TRACE(year);
    const Outcome o = run(packed, year);
    expect_same(o, run(plain, year));
    if (year == 2002 || year == 2005) {
      EXPECT_EQ(o.err, "tolvane-2: the year entered (" + std::to_string(year) +
                           ") does not match the year on the plot file (2003 - 2004, channel "
                           "10, plot.txt)\n");
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(o.out.ends_with("\nThe year entered ( " + std::to_string(year) +
                                  " ) does not match the year on the ISC file ( 2003 - 2004 )\n"
                                  "Please press enter to exit program\n"))
          << o.out;
      EXPECT_EQ(o.air, kOldAir);
      EXPECT_EQ(o.districts, kOldDistricts);
    }
  }
  // The year found absent after the first pass: outputs that the run created go again.
  std::filesystem::remove(packed.file("aq.txt"));
  std::filesystem::remove(packed.file("dist.txt"));
  const e2e::RunResult r = packed.run("plot.txt\nreceptors.txt\nN\n2005\n17\naq.txt\ndist.txt\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(packed.exists("aq.txt"));
  EXPECT_FALSE(packed.exists("dist.txt"));
}

// The span ends at the last line that is a data record, whatever follows it (a Ctrl-Z,
// NUL bytes, a cut or blank last line), and a year inside the span that the file holds
// no record of fails the check as a year outside it does, with a line on standard
// error that says so; plain and compressed files alike, the outputs untouched.
TEST(Aermod, TheSpanEndsAtTheLastDataRecordAndAYearInsideItMayBeAbsent) {
  RunDir sound;
  generate(sound, "--count 2 --model aermod --years 1999-2001");
  const std::string text = sound.read("plot.txt");
  std::string without_2000;
  const std::vector<std::string> lines = e2e::lines_of(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < 8 || lines[i].compare(89, 2, "00") != 0) without_2000 += lines[i];
  }
  const std::string mismatch =
      " ) does not match the year on the ISC file ( 1999 - 2001 )\n"
      "Please press enter to exit program\n";
  const std::string absent =
      "tolvane-2: the year 2000 is absent from the ISC file plot.txt, whose records run from "
      "1999 to 2001\n";
  const auto mismatch_line = [](int year) {
    return "tolvane-2: the year entered (" + std::to_string(year) +
           ") does not match the year on the plot file (1999 - 2001, channel 10, plot.txt)\n";
  };
  struct Case {
    const char* what;
    std::string plot;
    int year;
    int status;
    bool as_sound;  // the same run as on the sound file
    std::string err;
  };
  const Case cases[] = {
      {"a Ctrl-Z after the last line", text + "\x1a", 2000, 0, true, ""},
      {"a Ctrl-Z, a later year", text + "\x1a", 2002, 1, true, mismatch_line(2002)},
      {"NUL bytes", text + std::string(100, '\0'), 2001, 0, true, ""},
      {"a cut last line", text + text.substr(text.size() - 109, 60), 2000, 0, true, ""},
      {"70000 blanks", text + std::string(70000, ' ') + "\r\n", 1999, 0, true, ""},
      {"2000 absent", without_2000, 2000, 1, false, mismatch_line(2000) + absent},
      {"2000 absent, 2001 read", without_2000, 2001, 0, false, ""},
  };
  for (const bool compressed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (compressed ? ", gzip" : ""));
      RunDir dir;
      dir.write("receptors.txt", sound.read("receptors.txt"));
      dir.write("plot.txt", compressed ? testing::gzip_member(c.plot, 1 << 16) : c.plot);
      const Outcome o = run(dir, c.year);
      EXPECT_EQ(o.status, c.status) << o.err;
      EXPECT_EQ(o.err, c.err);
      if (c.as_sound) expect_same(o, run(sound, c.year));
      if (c.status == 1) {
        EXPECT_TRUE(o.out.ends_with("\nThe year entered ( " + std::to_string(c.year) + mismatch))
            << o.out;
        EXPECT_EQ(o.air, kOldAir);
        EXPECT_EQ(o.districts, kOldDistricts);
      } else {
        const std::string year = std::to_string(c.year);
        EXPECT_NE(o.air.find(" Start Date = " + year + "0101"), std::string::npos);
        EXPECT_NE(o.air.find(" " + year + "1231\r\n   \r\n"), std::string::npos);
      }
    }
  }
}

// ISC's columns stay exactly as they were for every line 6 that does not hold a
// complete FORMAT list: an ISC file reads as before, and an AERMOD file fails as before,
// on the averaging period where ISC has the year.
TEST(Aermod, ALine6WithoutACompleteListKeepsTheIscColumns) {
  RunDir isc;
  generate(isc, "--count 2 --seed 3 --hours 48");
  const Outcome expected = run(isc, 1998);
  ASSERT_EQ(expected.status, 12) << expected.err;  // two days of a year
  RunDir aermod;
  generate(aermod, "--count 2 --seed 3 --hours 48 --model aermod");
  const std::string aermod_plot = aermod.read("plot.txt");
  const std::string isc_plot = isc.read("plot.txt");
  const char* const lines[] = {
      "*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES",  // another text
      "",
      "*",
      "*         FORMAT: (FREE)",
      "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8",
      "*         format: (3(1x,f13.5),3(1x,f8.2),2x,a6,2x,a8,2x,i8.8,2x,a8)",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    isc.write("plot.txt", isc_plot);
    replace_line(isc, 6, line);
    expect_same(run(isc, 1998), expected);

    aermod.write("plot.txt", aermod_plot);
    replace_line(aermod, 6, line);
    const Outcome o = run(aermod, 1998);
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err,
              "tolvane-2: invalid character in a number field: \"1-\" (channel 10, plot.txt, "
              "line 9, columns 72-73)\n");
    EXPECT_EQ(o.air, kOldAir);
  }
}

TEST(Aermod, AveragesOverMoreThanAnHourStopBeforeAnythingIsWritten) {
  for (const char* period : {"24-HR ", "3-HR  ", "MONTH "}) {
    SCOPED_TRACE(period);
    RunDir dir;
    generate(dir, "--count 2 --hours 48 --model aermod");
    std::string line9 = e2e::lines_of(dir.read("plot.txt"))[8];
    line9.replace(71, 6, period);
    replace_line(dir, 9, line9.substr(0, line9.size() - 2));
    const Outcome o = run(dir, 1998);
    EXPECT_EQ(o.status, 1);
    std::string shown = period;
    shown.erase(shown.find(' '));
    EXPECT_TRUE(o.out.ends_with(
        "Number of receptors in ISC plot file =  2\nThe ISC plot file holds " + shown +
        " values; hourly (1-HR) values are needed\nPlease press enter to "
        "exit program\n"))
        << o.out;
    EXPECT_EQ(o.err,
              "tolvane-2: the plot file holds " + shown +
                  " values; hourly (1-HR) values are needed (channel 10, plot.txt, line 9)\n");
    EXPECT_EQ(o.air, kOldAir);
    EXPECT_EQ(o.districts, kOldDistricts);
  }
}

// An ISC file's columns 54-59 name the period: a period the model names other than the
// hour stops the run as early, right- or left-justified; any other text there is read
// as before.
TEST(Aermod, IscAveragesOverMoreThanAnHourStopBeforeAnythingIsWritten) {
  RunDir isc;
  generate(isc, "--count 2");
  const std::string plot = isc.read("plot.txt");
  const Outcome expected = run(isc, 1998);
  ASSERT_EQ(expected.status, 0) << expected.err;
  const std::string line9 = e2e::lines_of(plot)[8];
  struct Case {
    const char* columns;  // 54-59
    const char* shown;    // the period named, or nothing
  };
  const Case cases[] = {
      {" 24-HR", "24-HR"},  {"24-HR ", "24-HR"},  {"  3-HR", "3-HR"},  {" MONTH", "MONTH"},
      {"PERIOD", "PERIOD"}, {"ANNUAL", "ANNUAL"}, {"      ", nullptr}, {"1-HR  ", nullptr},
      {"24-hr ", nullptr},  {"ABCDEF", nullptr},  {"  0-HR", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    std::string line = line9;
    line.replace(53, 6, c.columns);
    isc.write("plot.txt", plot);
    replace_line(isc, 9, line.substr(0, line.size() - 2));
    const Outcome o = run(isc, 1998);
    if (c.shown == nullptr) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(o.air == expected.air);
      continue;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(
        o.out.ends_with("Number of receptors in ISC plot file =  2\nThe ISC plot file holds " +
                        std::string(c.shown) +
                        " values; hourly (1-HR) values are needed\nPlease press enter to "
                        "exit program\n"))
        << o.out;
    EXPECT_EQ(o.err, "tolvane-2: the plot file holds " + std::string(c.shown) +
                         " values; hourly (1-HR) values are needed (channel 10, plot.txt, line "
                         "9)\n");
    EXPECT_EQ(o.air, kOldAir);
    EXPECT_EQ(o.districts, kOldDistricts);
  }

  // A whole file of 24-hour values, plain and compressed: before, it was read to its end.
  RunDir daily;
  generate(daily, "--count 2 --averages 24");
  const std::string daily_plot = daily.read("plot.txt");
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "gzip" : "plain");
    daily.write("plot.txt", packed ? testing::gzip_member(daily_plot, 1 << 16) : daily_plot);
    const Outcome o = run(daily, 1998);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(
        o.out.find("\nThe ISC plot file holds 24-HR values; hourly (1-HR) values are needed\n"),
        std::string::npos)
        << o.out;
    EXPECT_EQ(o.air, kOldAir);
    EXPECT_EQ(o.districts, kOldDistricts);
  }
}

// Line 7 names each value field's output type: the concentration is read wherever
// other types stand beside it, and a file of other types alone stops before anything
// is written.
TEST(Aermod, OutputTypesFromLine7) {
  const std::string common = "--count 2 --year 2004 --hours 8784 --model aermod --seed 5 ";
  for (const char* form : {"", "--exp "}) {
    RunDir alone;
    generate(alone, common + form + "--types CONC");
    const Outcome expected = run(alone, 2004);
    ASSERT_EQ(expected.status, 0) << expected.err;
    struct Case {
      const char* types;
      const char* held;  // the refusal's list of types, or nothing
    };
    const Case cases[] = {
        {"CONC,DDEP,WDEP", nullptr},
        {"CONC,DEPOS", nullptr},
        {"3", nullptr},  // line 7 labels the first value alone
        {"DDEP,WDEP", "DRY DEPO and WET DEPO"},
        {"DEPOS,DDEP,WDEP", "TOTAL DEPO, DRY DEPO and WET DEPO"},
        {"WDEP", "WET DEPO"},
    };
    for (const Case& c : cases) {
      RunDir dir;
      generate(dir, common + form + "--types " + c.types);
      const std::string plot = dir.read("plot.txt");
      for (const bool packed : {false, true}) {
        SCOPED_TRACE(std::string(form) + c.types + (packed ? ", gzip" : ""));
        dir.write("plot.txt", packed ? testing::gzip_member(plot, 1 << 16) : plot);
        const Outcome o = run(dir, 2004);
        if (c.held == nullptr) {
          expect_same(o, expected);
          continue;
        }
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(
            o.out.ends_with("Number of receptors in ISC plot file =  2\nThe ISC plot file "
                            "holds " +
                            std::string(c.held) +
                            " values; concentrations (CONC) are needed\nPlease press "
                            "enter to exit program\n"))
            << o.out;
        EXPECT_EQ(o.err,
                  "tolvane-2: no concentration field in the plot file (channel 10, plot.txt, line "
                  "7): its value fields are labelled " +
                      std::string(c.held) + "\n");
        EXPECT_EQ(o.air, kOldAir);
        EXPECT_EQ(o.districts, kOldDistricts);
      }
    }
  }
}

// A receptor count too large for its five columns (I5) is written as asterisks: the
// receptors are counted as the records of the first hour, and the run goes on as for
// any file.
TEST(Aermod, AsterisksForTheCountAreCountedInTheFirstHour) {
  const auto note = [](const std::string& count, const char* date) {
    return "tolvane-2: the plot file's receptor count is ***** (channel 10, plot.txt, line 5): "
           "counted " +
           count + ", the records of the first hour (" + date + ")\n";
  };
  for (const char* model : {"", "--model aermod "}) {
    for (const bool packed : {false, true}) {
      SCOPED_TRACE(std::string(model) + (packed ? "gzip" : "plain"));
      const auto pack = [&](const RunDir& dir) {
        if (packed) dir.write("plot.txt", testing::gzip_member(dir.read("plot.txt"), 1 << 16));
      };
      // Five receptors under asterisks convert as with their count.
      RunDir counted;
      generate(counted, std::string(model) + "--count 5 --seed 7 --announce 100000");
      pack(counted);
      RunDir given;
      generate(given, std::string(model) + "--count 5 --seed 7");
      pack(given);
      const Outcome expected = run(given, 1998);
      ASSERT_EQ(expected.status, 0) << expected.err;
      const Outcome o = run(counted, 1998);
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.out, expected.out);
      EXPECT_TRUE(o.air == expected.air);
      EXPECT_TRUE(o.districts == expected.districts);
      EXPECT_EQ(o.err, note("5", "98010101"));

      // 100,000 receptors against a receptor file one short: the count check stops.
      RunDir large;
      generate(large, std::string(model) + "--count 100000 --hours 2 --year 2003");
      pack(large);
      std::string receptors = large.read("receptors.txt");
      receptors.erase(receptors.rfind('\n', receptors.size() - 2) + 1);
      large.write("receptors.txt", receptors);
      const Outcome short_one = run(large, 2003);
      EXPECT_EQ(short_one.status, 1);
      EXPECT_NE(short_one.out.find("Number of receptors in receptor file =  99999\nNumber of "
                                   "receptors in ISC plot file =  100000\nThe number of "
                                   "receptors do not match"),
                std::string::npos)
          << short_one.out.substr(0, 2000);
      EXPECT_EQ(short_one.err, note("100000", "03010101") +
                                   "tolvane-2: the number of receptors does not match: 99999 in "
                                   "the receptor file (channel 11, receptors.txt), 100000 in the "
                                   "plot file (channel 10, plot.txt)\n");
      EXPECT_EQ(short_one.air, kOldAir);
    }
  }
}

}  // namespace
}  // namespace tolvane
