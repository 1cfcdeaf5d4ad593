// AERMOD files of several POSTFILE cards, run in this process: each source group of a
// file of several, and the 1-HR card among averages, reads exactly as the file of that
// card alone; a group to choose, a name no block lists, blocks that disagree and a file
// without 1-HR values stop before anything is written; yearly files joined one after
// the other read as the file of all their years, and a header of another card among the
// records stops the run at its line. Plain and gzip, on one core and on all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/compress.hpp"
#include "run/batch_memory.hpp"
#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::expect_same;
using e2e::lines_of;
using e2e::Outcome;
using e2e::RunDir;

// The AERMOD sample of three receptors that plotgen makes with `options`: its plot
// file's text and its receptor file linked into `dir`.
std::string generate(const RunDir& dir, const std::string& options) {
  std::vector<std::string> args = {"--model", "aermod", "--count", "3", "--seed", "4"};
  for (std::size_t at = 0; at < options.size();) {
    const std::size_t blank = options.find(' ', at);
    const std::size_t end = blank == std::string::npos ? options.size() : blank;
    if (end > at) args.push_back(options.substr(at, end - at));
    at = end + 1;
  }
  const fs::path& sample = e2e::plot_sample(args);
  dir.share("receptors.txt", sample / "rec.txt");
  std::ifstream in(sample / "plot.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a run is made: the plot file's packing, the threads the system grants and the
// receptors a pass serves.
struct Variant {
  const char* what;
  testing::Packing packing;
  unsigned threads;  // 0: as many as asked
  std::size_t capacity = kDefaultBatchCapacity;
};
const Variant kVariants[] = {{"plain, all cores", testing::Packing::plain, 0},
                             {"plain, one core", testing::Packing::plain, 1},
                             {"gzip, all cores", testing::Packing::gzip, 0},
                             {"gzip, one core", testing::Packing::gzip, 1},
                             {"plain, receptor by receptor", testing::Packing::plain, 0, 1}};

// Existing output files: a run that stops at a check leaves them as they are.
constexpr const char* kOldAir = "old air quality file\r\n";
constexpr const char* kOldDistricts = "old districts file\r\n";

// Runs the whole program in this process in `dir` over `plot` (packed as the variant
// says) with every answer an option, then `extra`; `input` is the console's.
Outcome run(const RunDir& dir, const std::string& plot, int year, const Variant& variant,
            const std::vector<std::string>& extra, const std::string& input = "") {
  dir.write("plot.txt", testing::packed(plot, variant.packing));
  dir.write("aq.txt", kOldAir);
  dir.write("dist.txt", kOldDistricts);
  std::vector<std::string> argv;
  if (input.empty()) {
    argv = {"--plot",      "plot.txt",           "--receptors",   "receptors.txt",
            "--year",      std::to_string(year), "--air-quality", "aq.txt",
            "--districts", "dist.txt",           "--zone",        "17"};
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  return e2e::run_here(dir, argv, input, variant.capacity, variant.threads);
}

std::vector<std::string> group_option(const char* group) {
  if (group == nullptr) return {};
  return {"--group", group};
}

TEST(Cards, EachCardReadsAsTheFileOfThatCardAlone) {
  struct Case {
    const char* file;   // plotgen options of the file of several cards
    const char* alone;  // and of the file of the card read alone
    const char* group;  // --group, or none
    int year;
  };
  const Case cases[] = {
      {"--groups 2", "--groups 2 --only-group 1", "ALL", 1998},
      {"--groups 2", "--groups 2 --only-group 2", "G2", 1998},
      {"--averages 1,24", "", nullptr, 1998},
      {"--groups 3 --averages 1,24 --exp --types CONC,DDEP,WDEP",
       "--groups 3 --only-group 3 --exp --types CONC,DDEP,WDEP", "G3", 1998},
      {"--groups 2 --years 2003-2004", "--groups 2 --only-group 2 --years 2003-2004", "G2", 2004},
  };
  for (const Case& c : cases) {
    RunDir dir;
    const std::string several = generate(dir, c.file);
    const std::string alone = generate(dir, c.alone);
    const Outcome expected = run(dir, alone, c.year, kVariants[0], group_option(c.group));
    ASSERT_EQ(expected.status, 0) << c.file << ": " << expected.err;
    for (const Variant& v : kVariants) {
      if (!testing::packing_built(v.packing)) continue;
      SCOPED_TRACE(std::string(c.file) + ", " + v.what);
      expect_same(run(dir, several, c.year, v, group_option(c.group)), expected);
    }
  }
}

// The refusals name what the header blocks hold, on the console and on standard
// error, before any output file is touched; the dialogue stops the same way after its
// questions, as they always were.
TEST(Cards, ACardThatCannotBeChosenStopsBeforeAnythingIsWritten) {
  struct Case {
    const char* file;
    const char* group;
    const char* console;  // the refusal's line on the console
    const char* err;      // and on standard error, before the plot file's place
    const char* where;
  };
  const Case cases[] = {
      {"--groups 2", nullptr,
       "The ISC plot file holds the source groups ALL and G2: choose one with --group NAME",
       "the plot file holds the source groups ALL and G2: choose one with --group NAME",
       "lines 4 and 12"},
      {"--groups 2", "G7", "The ISC plot file holds no source group G7, only ALL and G2",
       "the plot file holds no source group G7, only ALL and G2", "lines 4 and 12"},
      {"--groups 2", "g2", "The ISC plot file holds no source group g2, only ALL and G2",
       "the plot file holds no source group g2, only ALL and G2", "lines 4 and 12"},
      {"", "G2", "The ISC plot file holds no source group G2, only ALL",
       "the plot file holds no source group G2, only ALL", "line 4"},
      {"--averages 3,24", nullptr,
       "The ISC plot file holds 3-HR and 24-HR values; hourly (1-HR) values are needed",
       "the plot file holds 3-HR and 24-HR values; hourly (1-HR) values are needed",
       "lines 4 and 12"},
      {"--groups 2 --averages 24", "G2",
       "The ISC plot file holds 24-HR values of source group G2; hourly (1-HR) values are needed",
       "the plot file holds 24-HR values of source group G2; hourly (1-HR) values are needed",
       "line 12"},
  };
  for (const Case& c : cases) {
    RunDir dir;
    const std::string plot = generate(dir, c.file);
    for (const Variant& v : {kVariants[0], kVariants[2]}) {
      if (!testing::packing_built(v.packing)) continue;
      SCOPED_TRACE(std::string(c.file) + (c.group ? std::string(" --group ") + c.group : "") +
                   ", " + v.what);
      const Outcome o = run(dir, plot, 1998, v, group_option(c.group));
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out,
                "Number of receptors in receptor file =  3\nNumber of receptors in ISC plot "
                "file =  3\n" +
                    std::string(c.console) + "\n");
      EXPECT_EQ(o.err,
                "tolvane-2: " + std::string(c.err) + " (channel 10, plot.txt, " + c.where + ")\n");
      EXPECT_EQ(o.air, kOldAir);
      EXPECT_EQ(o.districts, kOldDistricts);
    }
  }

  // Blocks that disagree on the receptor count.
  RunDir dir;
  std::vector<std::string> lines = lines_of(generate(dir, "--groups 2"));
  lines[12] = "*         FOR A TOTAL OF     4 RECEPTORS.\r\n";
  std::string disagreeing;
  for (const std::string& line : lines) disagreeing += line;
  const Outcome o = run(dir, disagreeing, 1998, kVariants[0], group_option("ALL"));
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.ends_with(
      "\nThe ISC plot file's header blocks disagree on the number of receptors: 3 and 4\n"))
      << o.out;
  EXPECT_EQ(o.err,
            "tolvane-2: the plot file's header blocks disagree on the number of receptors: 3 "
            "and 4 (channel 10, plot.txt, lines 5 and 13)\n");
  EXPECT_EQ(o.air, kOldAir);

  // The dialogue asks what it always asks, then stops as an option run does.
  RunDir asked;
  const std::string two = generate(asked, "--groups 2");
  const Outcome talked = run(asked, two, 1998, kVariants[0], {},
                             "plot.txt\nreceptors.txt\nN\n1998\n17\naq.txt\ndist.txt\n\n");
  RunDir once;
  const Outcome one = run(once, generate(once, ""), 1998, kVariants[0], {},
                          "plot.txt\nreceptors.txt\nN\n2001\n17\naq.txt\ndist.txt\n\n");
  EXPECT_EQ(talked.status, 1);
  const std::string questions = one.out.substr(0, one.out.find("Number of receptors in ISC"));
  EXPECT_EQ(talked.out,
            questions +
                "Number of receptors in ISC plot file =  3\nThe ISC plot file holds the source "
                "groups ALL and G2: choose one with --group NAME\nPlease press enter to exit "
                "program\n");
  EXPECT_EQ(talked.err,
            "tolvane-2: the plot file holds the source groups ALL and G2: choose one with "
            "--group NAME (channel 10, plot.txt, lines 4 and 12)\n");
  EXPECT_EQ(talked.air, kOldAir);
}

// Yearly files joined with cat: each year's file has the header of the file of all the
// years, and the records of its year.
std::string joined_years(const std::string& whole, std::size_t header_lines, int date_column,
                         const std::vector<std::string>& second_header = {}) {
  const std::vector<std::string> lines = lines_of(whole);
  const std::vector<std::string> header(lines.begin(), lines.begin() + header_lines);
  std::string first;
  std::string later;
  const std::string yy = lines[header_lines].substr(date_column - 1, 2);
  for (std::size_t i = header_lines; i < lines.size(); ++i) {
    (lines[i].compare(date_column - 1, 2, yy) == 0 ? first : later) += lines[i];
  }
  std::string text;
  for (const std::string& line : header) text += line;
  text += first;
  for (const std::string& line : second_header.empty() ? header : second_header) text += line;
  return text + later;
}

TEST(Cards, YearlyFilesJoinedReadAsTheFileOfTheirYears) {
  constexpr int kDate = 90;  // the AERMOD record's date column
  struct Case {
    const char* file;
    std::size_t header_lines;
    const char* group;
  };
  const Case cases[] = {{"--years 2003-2004", 8, nullptr},
                        {"--years 2003-2004 --groups 2", 16, "G2"}};
  for (const Case& c : cases) {
    RunDir dir;
    const std::string whole = generate(dir, c.file);
    const std::string joined = joined_years(whole, c.header_lines, kDate);
    for (const int year : {2003, 2004}) {
      const Outcome expected = run(dir, whole, year, kVariants[0], group_option(c.group));
      ASSERT_EQ(expected.status, 0) << expected.err;
      for (const Variant& v : kVariants) {
        if (!testing::packing_built(v.packing)) continue;
        SCOPED_TRACE(std::string(c.file) + ", " + std::to_string(year) + ", " + v.what);
        expect_same(run(dir, joined, year, v, group_option(c.group)), expected);
      }
    }
  }

  // A header block among the records that names another card, count or FORMAT list.
  RunDir dir;
  const std::string whole = generate(dir, "--years 2003-2004");
  const std::vector<std::string> header = [&] {
    const std::vector<std::string> lines = lines_of(whole);
    return std::vector<std::string>(lines.begin(), lines.begin() + 8);
  }();
  const std::size_t first_year_lines = 8 + 3 * 8760;
  struct Foreign {
    std::size_t line;  // of the block
    const char* text;
  };
  const Foreign foreign[] = {
      {4, "*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES FOR SOURCE GROUP: G2"},
      {4, "*         POST/PLOT FILE OF CONCURRENT 24-HR VALUES FOR SOURCE GROUP: ALL"},
      {5, "*         FOR A TOTAL OF     4 RECEPTORS."},
      {6, "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),3X,A5,2X,A8,2X,I8.8,2X,A8)"},
  };
  for (const Foreign& f : foreign) {
    std::vector<std::string> second = header;
    second[f.line - 1] = std::string(f.text) + "\r\n";
    const std::string joined = joined_years(whole, 8, kDate, second);
    for (const Variant& v : {kVariants[0], kVariants[3]}) {
      if (!testing::packing_built(v.packing)) continue;
      SCOPED_TRACE(std::string(f.text) + ", " + v.what);
      const Outcome o = run(dir, joined, 2004, v, {});
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, "tolvane-2: header of another card among the records: \"" +
                           std::string(f.text) + "\" (channel 10, plot.txt, line " +
                           std::to_string(first_year_lines + f.line) +
                           "): a header block among the records (yearly files joined) must "
                           "repeat the header's card: its averaging period, source group, "
                           "receptor count and FORMAT list\n");
    }
  }
}

// A count of 100,000 receptors or more is written as asterisks: the receptors are the
// chosen group's 1-HR records of the first hour.
TEST(Cards, AsterisksCountTheChosenCardsRecordsOfTheFirstHour) {
  RunDir dir;
  const std::string several = generate(dir, "--groups 2 --averages 1,24 --announce 100000");
  const std::string alone = generate(dir, "--groups 2 --only-group 2");
  const Outcome expected = run(dir, alone, 1998, kVariants[0], group_option("G2"));
  ASSERT_EQ(expected.status, 0) << expected.err;
  for (const Variant& v : {kVariants[0], kVariants[3]}) {
    if (!testing::packing_built(v.packing)) continue;
    SCOPED_TRACE(v.what);
    const Outcome o = run(dir, several, 1998, v, group_option("G2"));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, expected.out);
    EXPECT_TRUE(o.air == expected.air);
    EXPECT_TRUE(o.districts == expected.districts);
    EXPECT_EQ(o.err,
              "tolvane-2: the plot file's receptor count is ***** (channel 10, plot.txt, line "
              "5): counted 3, the records of the first hour (98010101) of source group G2\n");
  }
}

}  // namespace
}  // namespace tolvane
