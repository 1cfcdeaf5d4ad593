// A range of years (--year FIRST-LAST) run as a process and in this process: each
// year's pair of files is byte for byte the pair that a run of that year writes, in
// one batch or several; a year outside the file's span, a colliding or locked output
// stop the run before anything is written; a failure in a middle year leaves the
// years before it complete, its own pair as its own run leaves it, and the later
// years' files uncreated; names without %Y are a usage error.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/compress.hpp"
#include "run/program.hpp"
#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

#ifndef _WIN32
#include <sys/file.h>
#endif

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::RunDir;

const std::vector<std::string> kFiveYears = {"--count", "3",       "--model",
                                             "aermod",  "--years", "2001-2005"};
const int kYears[] = {2001, 2002, 2003, 2004, 2005};

// Line 52870 is receptor 2's record of hour 101 of 2003: its easting made unreadable.
const std::vector<std::string> kBadIn2003 = {"--count", "3",         "--model",    "aermod",
                                             "--years", "2001-2005", "--bad-char", "52870,5,x"};

void lay_out(const RunDir& dir, const std::vector<std::string>& sample) {
  const fs::path& from = e2e::plot_sample(sample);
  dir.share("plot.txt", from / "plot.txt");
  dir.share("rec.txt", from / "rec.txt");
}

std::vector<std::string> args_for(const std::string& year, const std::string& air,
                                  const std::string& districts) {
  return {"--plot", "plot.txt", "--receptors",   "rec.txt", "--year",      year,
          "--zone", "17",       "--air-quality", air,       "--districts", districts};
}

e2e::RunResult run_args(const RunDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), TOLVANE_BINARY);
  return e2e::run_command(dir.path(), args, "");
}

// What a run of one year leaves: its status, standard error and files.
struct YearRun {
  int status = -1;
  std::string err;
  std::string air;
  std::string districts;
};

YearRun one_year(const RunDir& dir, int year) {
  const std::string y = std::to_string(year);
  const e2e::RunResult r = run_args(dir, args_for(y, "one_aq" + y + ".txt", "one_d" + y + ".txt"));
  YearRun run{r.status, r.err, {}, {}};
  if (dir.exists("one_aq" + y + ".txt")) run.air = dir.read("one_aq" + y + ".txt");
  if (dir.exists("one_d" + y + ".txt")) run.districts = dir.read("one_d" + y + ".txt");
  return run;
}

void expect_pair_of(const RunDir& dir, int year, const YearRun& one) {
  const std::string y = std::to_string(year);
  EXPECT_TRUE(dir.read("aq" + y + ".txt") == one.air) << "air quality file of " << y;
  EXPECT_TRUE(dir.read("d" + y + ".txt") == one.districts) << "districts file of " << y;
}

// The whole program in this process, `capacity` receptors a batch.
int run_in_process(const RunDir& dir, const std::vector<std::string>& args, std::size_t capacity) {
  const int in = ::open(dir.file("rec.txt").string().c_str(), O_RDONLY | O_CLOEXEC);
  const int out =
      ::open(dir.file("out.txt").string().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err =
      ::open(dir.file("err.txt").string().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_TRUE(in >= 0 && out >= 0 && err >= 0);
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  const int status = run_program(args, in, out, err, capacity);
  fs::current_path(saved);
  ::close(in);
  ::close(out);
  ::close(err);
  return status;
}

TEST(YearRange, EachYearsPairIsThePairOfItsOwnRun) {
  RunDir dir;
  lay_out(dir, kFiveYears);
  std::vector<YearRun> ones;
  for (const int year : kYears) ones.push_back(one_year(dir, year));
  const std::vector<std::string> range = args_for("2001-2005", "aq%Y.txt", "d%Y.txt");
  {
    SCOPED_TRACE("the binary");
    const e2e::RunResult r = run_args(dir, range);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (std::size_t i = 0; i < ones.size(); ++i) expect_pair_of(dir, kYears[i], ones[i]);
    // Every year's receptors on standard output, as the five runs show them.
    EXPECT_EQ(e2e::shown_receptors(r.out), 15u);
  }
  // One receptor a batch, and two (a batch of two, then one).
  for (const std::size_t capacity : {1u, 2u}) {
    SCOPED_TRACE("batches of " + std::to_string(capacity));
    for (const int year : kYears) fs::remove(dir.file("aq" + std::to_string(year) + ".txt"));
    EXPECT_EQ(run_in_process(dir, range, capacity), 0) << dir.read("err.txt");
    for (std::size_t i = 0; i < ones.size(); ++i) expect_pair_of(dir, kYears[i], ones[i]);
  }
  // A compressed file, whose years the first pass confirms, over existing files.
  RunDir packed;
  packed.write("plot.txt", testing::gzip_member(dir.read("plot.txt"), 1 << 16));
  packed.write("rec.txt", dir.read("rec.txt"));
  packed.write("aq2003.txt", "old\r\n");
  const std::vector<std::string> middle = args_for("2002-2004", "aq%Y.txt", "d%Y.txt");
  EXPECT_EQ(run_args(packed, middle).status, 0);
  for (std::size_t i = 1; i < 4; ++i) expect_pair_of(packed, kYears[i], ones[i]);
}

// A range reads a file of several cards for the chosen group, and receptors on
// flagpoles by their heights, as each year's own run does.
TEST(YearRange, ARangeReadsTheChosenGroupAndFlagpoleHeightsAsEachYearsRun) {
  RunDir dir;
  lay_out(dir, {"--count", "4", "--model", "aermod", "--years", "2001-2003", "--groups", "2",
                "--flagpoles"});
  const std::vector<std::string> chosen = {"--group", "G2", "--flagpoles"};
  const auto with_chosen = [&](std::vector<std::string> args) {
    args.insert(args.end(), chosen.begin(), chosen.end());
    return args;
  };
  std::vector<YearRun> ones;
  for (const int year : {2001, 2002, 2003}) {
    const std::string y = std::to_string(year);
    const e2e::RunResult r = run_args(dir, with_chosen(args_for(y, "one" + y, "d_one" + y)));
    ASSERT_EQ(r.status, 0) << r.err;
    ones.push_back({r.status, r.err, dir.read("one" + y), dir.read("d_one" + y)});
  }
  const e2e::RunResult r = run_args(dir, with_chosen(args_for("2001-2003", "aq%Y.txt", "d%Y.txt")));
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::size_t i = 0; i < ones.size(); ++i) {
    expect_pair_of(dir, 2001 + static_cast<int>(i), ones[i]);
  }
}

TEST(YearRange, NothingIsWrittenWhenAYearLiesOutsideTheSpanOrAnOutputIsRefused) {
  RunDir dir;
  lay_out(dir, kFiveYears);
  dir.write("aq2004.txt", "old\r\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"a year after the span", args_for("2004-2006", "aq%Y.txt", "d%Y.txt"), 1,
       "tolvane-2: the year entered (2006) does not match the year on the plot file (2001 - "
       "2005, channel 10, plot.txt)\n"},
      {"a year before it", args_for("2000-2002", "aq%Y.txt", "d%Y.txt"), 1,
       "tolvane-2: the year entered (2000) does not match the year on the plot file (2001 - "
       "2005, channel 10, plot.txt)\n"},
      {"one year's output that another year's replacement names",
       args_for("2201-2220", "%Y1.txt", "2%Y.txt"), 2,
       "tolvane-2: cannot open file (channel 12, 22201.txt): it is the same file as the "
       "districts file for 2201\n"},
      {"two outputs of one year", args_for("2003-2004", "x%Y.txt", "x%Y.txt"), 2,
       "tolvane-2: cannot open file (channel 13, x2003.txt): it is the same file as the air "
       "quality file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const e2e::RunResult r = run_args(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "plot.txt" || name == "rec.txt" || name == "aq2004.txt") << name;
    }
    EXPECT_EQ(dir.read("aq2004.txt"), "old\r\n");
  }
  // A year inside the span that the file lacks, found by the first pass.
  {
    RunDir gap;
    const std::string text = dir.read("plot.txt");
    std::string without_2003;
    for (std::size_t at = 0, line = 1; at < text.size(); ++line) {
      const std::size_t next = text.find('\n', at) + 1;
      if (line <= 8 || text.compare(at + 89, 2, "03") != 0) {
        without_2003.append(text, at, next - at);
      }
      at = next;
    }
    gap.write("plot.txt", without_2003);
    gap.write("rec.txt", dir.read("rec.txt"));
    const e2e::RunResult r = run_args(gap, args_for("2002-2004", "aq%Y.txt", "d%Y.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tolvane-2: the year entered (2003) does not match the year on the plot file (2001 "
              "- 2005, channel 10, plot.txt)\n"
              "tolvane-2: the year 2003 is absent from the ISC file plot.txt, whose records run "
              "from 2001 to 2005\n");
    for (const int year : {2002, 2003, 2004}) {
      EXPECT_FALSE(gap.exists("aq" + std::to_string(year) + ".txt")) << year;
      EXPECT_FALSE(gap.exists("d" + std::to_string(year) + ".txt")) << year;
    }
  }
  // The districts file of 2004 linked to the air quality file of 2003.
  fs::create_hard_link(dir.file("aq2004.txt"), dir.file("d2003.txt"));
  const e2e::RunResult linked = run_args(dir, args_for("2003-2004", "aq%Y.txt", "d%Y.txt"));
  EXPECT_EQ(linked.status, 2);
  EXPECT_EQ(linked.err,
            "tolvane-2: cannot open file (channel 12, aq2004.txt): it is the same file as the "
            "districts file for 2003\n");
  EXPECT_FALSE(dir.exists("aq2003.txt"));
  fs::remove(dir.file("d2003.txt"));
#ifndef _WIN32
  // Another run writes the districts file of 2004: the files of 2003, created for the
  // check, go again.
  dir.write("d2004.txt", "held\r\n");
  const int held = ::open(dir.file("d2004.txt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const e2e::RunResult locked = run_args(dir, args_for("2003-2004", "aq%Y.txt", "d%Y.txt"));
  ::close(held);
  EXPECT_EQ(locked.status, 2);
  EXPECT_EQ(locked.err,
            "tolvane-2: cannot open file (channel 13, d2004.txt): another run is writing it\n");
  EXPECT_FALSE(dir.exists("aq2003.txt"));
  EXPECT_FALSE(dir.exists("d2003.txt"));
  EXPECT_EQ(dir.read("aq2004.txt"), "old\r\n");
  EXPECT_EQ(dir.read("d2004.txt"), "held\r\n");
#endif
}

// A bad record of 2003 ends its pass there: 2001 and 2002 are complete, 2003's pair is
// what its own run leaves, with the same diagnostic and status, and nothing of 2004 or
// 2005 is created.
TEST(YearRange, AFailureInAMiddleYearEndsTheRunThere) {
  RunDir dir;
  lay_out(dir, kBadIn2003);
  std::vector<YearRun> ones;
  for (const int year : {2001, 2002, 2003}) ones.push_back(one_year(dir, year));
  ASSERT_NE(ones[2].status, 0);
  const e2e::RunResult r = run_args(dir, args_for("2001-2005", "aq%Y.txt", "d%Y.txt"));
  EXPECT_EQ(r.status, ones[2].status);
  EXPECT_EQ(r.err, ones[2].err);
  for (std::size_t i = 0; i < ones.size(); ++i) expect_pair_of(dir, kYears[i], ones[i]);
  for (const char* name : {"aq2004.txt", "d2004.txt", "aq2005.txt", "d2005.txt"}) {
    EXPECT_FALSE(dir.exists(name)) << name;
  }
}

TEST(YearRange, ARangeNeedsBothNamesWithTheYearMarker) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string need_districts =
      "tolvane-2: option '--year': a range of years writes a pair of files per year: give "
      "--districts a name holding %Y, which each year replaces (aq%Y.txt); see 'tolvane-2 "
      "--help'\n";
  const Case cases[] = {
      {{"--year", "2001-2003", "--air-quality", "aq%Y.txt", "--districts", "d.txt"},
       need_districts},
      {{"--year=2001-2003", "--air-quality=aq%Y.txt"}, need_districts},
      {{"--year", "2001-2003", "--air-quality", "aq.txt", "--districts", "d%Y.txt"},
       "tolvane-2: option '--year': a range of years writes a pair of files per year: give "
       "--air-quality a name holding %Y, which each year replaces (aq%Y.txt); see 'tolvane-2 "
       "--help'\n"},
      {{"--year", "2003-2001", "--air-quality", "aq%Y", "--districts", "d%Y"},
       "tolvane-2: option '--year': '2003-2001': the last year comes before the first; see "
       "'tolvane-2 --help'\n"},
      {{"--year", "2001-2051", "--air-quality", "aq%Y", "--districts", "d%Y"},
       "tolvane-2: option '--year': '2001-2051' spans 51 years; a range holds at most 50; see "
       "'tolvane-2 --help'\n"},
      {{"--year", "0999-1001", "--air-quality", "aq%Y", "--districts", "d%Y"},
       "tolvane-2: option '--year': '0999-1001' is not a range of four-digit years "
       "(1000-9999); see 'tolvane-2 --help'\n"},
      {{"--year", "2001-2003", "--air-quality", std::string(197, 'a') + "%Y", "--districts", "d%Y"},
       "tolvane-2: option '--air-quality': the file name is longer than 200 characters once %Y "
       "is replaced by the year; see 'tolvane-2 --help'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunDir dir;
    std::vector<std::string> args = {TOLVANE_BINARY, "--plot=p", "--receptors=r", "--zone=17"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const e2e::RunResult r = e2e::run_command(dir.path(), args, "");
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace tolvane
