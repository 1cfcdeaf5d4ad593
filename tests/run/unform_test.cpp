// The binary POSTFILE, run as a process: each binary twin that plotgen writes of a
// PLOT file (one output type and three, 8-byte and 4-byte values, one year and
// several, plain and compressed, under the PLOT file's own name) gives the twin's run
// byte for byte, in the dialogue too, and each of its source groups chosen with
// --group, and a range of years in one pass as each year's own run and as the twin's
// range (a wrong hour in its middle year ending it there); a record length that fits no count, a
// group to choose or not held, daily values, a year outside the span and --subset stop before
// anything is written; a cut record and a record whose lengths disagree end the run naming the
// record's byte. The twin itself is read back here byte by byte against the PLOT file's texts,
// independently of the program's reader.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "records/compress.hpp"
#include "run/program.hpp"
#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

using e2e::expect_same;
using e2e::Outcome;
using e2e::RunDir;
using Args = std::vector<std::string>;
using testing::Packing;

constexpr const char* kOldAir = "old air quality file\r\n";

// Plotgen's files in their own folder: plot.txt and rec.txt.
std::unique_ptr<RunDir> generated(const Args& options) {
  auto dir = std::make_unique<RunDir>();
  Args argv = {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt"};
  argv.insert(argv.end(), options.begin(), options.end());
  const e2e::RunResult r = e2e::run_command(dir->path(), argv, "");
  EXPECT_EQ(r.status, 0) << r.err;
  return dir;
}

// Every answer as an option, then `extra`; the air quality file exists beforehand.
Outcome run_options(const RunDir& dir, int year, const Args& extra) {
  dir.write("aq.txt", kOldAir);
  Args argv = {TOLVANE_BINARY,
               "--plot",
               "plot.txt",
               "--receptors",
               "rec.txt",
               "--year",
               std::to_string(year),
               "--zone",
               "17",
               "--air-quality",
               "aq.txt",
               "--districts",
               "dist.txt"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const e2e::RunResult r = e2e::run_command(dir.path(), argv, "");
  EXPECT_FALSE(r.timed_out);
  return {r.status, r.out, r.err, dir.read("aq.txt"),
          dir.exists("dist.txt") ? dir.read("dist.txt") : "(none)"};
}

// The dialogue's answers, with `extra` options (the binary form's shape) given.
Outcome run_dialogue(const RunDir& dir, int year, const Args& extra) {
  dir.write("aq.txt", kOldAir);
  Args argv = {TOLVANE_BINARY};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const e2e::RunResult r = e2e::run_command(
      dir.path(), argv,
      "plot.txt\nrec.txt\nN\n" + std::to_string(year) + "\n17\naq.txt\ndist.txt\n\n");
  EXPECT_FALSE(r.timed_out);
  return {r.status, r.out, r.err, dir.read("aq.txt"),
          dir.exists("dist.txt") ? dir.read("dist.txt") : "(none)"};
}

struct TwinCase {
  const char* options;  // of both files
  int year;
  int types;
  int width;
  Packing packing;
};

Args split(const std::string& text) {
  Args words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t blank = std::min(text.find(' ', at), text.size());
    if (blank > at) words.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  return words;
}

TEST(Unform, TheBinaryTwinOfAPlotFileGivesItsRunByteForByte) {
  const TwinCase cases[] = {
      {"--count 3 --seed 5", 1998, 1, 8, Packing::plain},
      {"--count 3 --seed 5", 1998, 1, 4, Packing::gzip},
      {"--count 3 --seed 5 --model aermod --exp --types 3", 1998, 3, 8, Packing::plain},
      {"--count 3 --seed 5 --model aermod --exp --types 3", 1998, 3, 4, Packing::zstd},
      {"--count 3 --seed 5 --model aermod --years 1999-2001", 2000, 1, 8, Packing::plain},
      {"--count 3 --seed 5 --model aermod --years 1999-2001 --types 3", 2001, 3, 4,
       Packing::gzip_members},
  };
  for (const TwinCase& c : cases) {
    if (!testing::packing_built(c.packing)) continue;
    SCOPED_TRACE(std::string(c.options) + ", " + std::to_string(c.width) + "-byte values, " +
                 testing::packing_name(c.packing));
    const Args options = split(c.options);
    const auto text = generated(options);
    Args binary_options = options;
    binary_options.insert(binary_options.end(),
                          {"--unform", "--value-bytes", std::to_string(c.width)});
    const auto binary = generated(binary_options);
    binary->write("plot.txt", testing::packed(binary->read("plot.txt"), c.packing));
    ASSERT_EQ(binary->read("rec.txt"), text->read("rec.txt"));
    const Args shape = {"--types", std::to_string(c.types), "--value-bytes",
                        std::to_string(c.width)};
    const Outcome expected = run_options(*text, c.year, {});
    ASSERT_EQ(expected.status, 0) << expected.err;
    expect_same(run_options(*binary, c.year, shape), expected);
  }
}

TEST(Unform, TheDialogueTakesTheBinaryFormToo) {
  const auto text = generated({"--count", "3"});
  const auto binary = generated({"--count", "3", "--unform"});
  const Outcome expected = run_dialogue(*text, 1998, {});
  ASSERT_EQ(expected.status, 0) << expected.err;
  expect_same(run_dialogue(*binary, 1998, {}), expected);
}

TEST(Unform, DailyRecordsBesideTheHourlyOnesArePassedOver) {
  const auto hourly = generated({"--count", "3", "--model", "aermod", "--unform"});
  const auto both =
      generated({"--count", "3", "--model", "aermod", "--averages", "1,24", "--unform"});
  expect_same(run_options(*both, 1998, {}), run_options(*hourly, 1998, {}));
}

// Batches of every size re-read the file, each from its own first receptor on: the
// run in this process, with its capacity set.
TEST(Unform, BatchesOfEverySizeGiveTheWholeRun) {
  const auto text = generated({"--count", "5", "--model", "aermod", "--types", "3"});
  const auto binary = generated({"--count", "5", "--model", "aermod", "--types", "3", "--unform"});
  const Outcome expected = run_options(*text, 1998, {});
  ASSERT_EQ(expected.status, 0) << expected.err;
  for (const std::size_t capacity : {1, 2, 4}) {
    SCOPED_TRACE("batches of " + std::to_string(capacity));
    binary->write("aq.txt", kOldAir);
    const Args args = {"--plot",  "plot.txt", "--receptors",   "rec.txt", "--year",      "1998",
                       "--zone",  "17",       "--air-quality", "aq.txt",  "--districts", "dist.txt",
                       "--types", "3"};
    binary->write(".in", "");
    const int in = ::open(binary->file(".in").string().c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(binary->file(".out").string().c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(binary->file(".err").string().c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_TRUE(in >= 0 && out >= 0 && err >= 0);
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(binary->path());
    const int status = run_program(args, in, out, err, capacity);
    std::filesystem::current_path(saved);
    ::close(in);
    ::close(out);
    ::close(err);
    expect_same({status, binary->read(".out"), binary->read(".err"), binary->read("aq.txt"),
                 binary->read("dist.txt")},
                expected);
  }
}

// A file of 1999 and 2001: 2000 lies in its span, and the first pass finds none of it.
TEST(Unform, AYearInsideTheSpanThatTheFileLacks) {
  const auto early = generated({"--count", "2", "--year", "1999", "--unform"});
  const auto late = generated({"--count", "2", "--year", "2001", "--unform"});
  const std::string both = early->read("plot.txt") + late->read("plot.txt");
  for (const Packing packing : {Packing::plain, Packing::gzip}) {
    SCOPED_TRACE(testing::packing_name(packing));
    early->write("plot.txt", testing::packed(both, packing));
    const Outcome o = run_options(*early, 2000, {});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("The year entered ( 2000 ) does not match the year on the ISC file "
                         "( 1999 - 2001 )"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.err.find("the year 2000 is absent from the ISC file plot.txt, whose records run "
                         "from 1999 to 2001"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.air, kOldAir);
    // Its years are read as they are.
    EXPECT_EQ(run_options(*early, 2001, {}).status, 0);
  }
}

// A source group is chosen among the first hour's records as among a text file's
// cards: each group of a binary file of two reads as that group of its PLOT twin.
TEST(Unform, EachSourceGroupReadsAsThatGroupOfItsPlotTwin) {
  const Args options = split("--count 3 --seed 5 --model aermod --groups 2");
  const auto text = generated(options);
  Args binary_options = options;
  binary_options.push_back("--unform");
  const auto binary = generated(binary_options);
  for (const char* group : {"ALL", "G2"}) {
    SCOPED_TRACE(group);
    const Outcome expected = run_options(*text, 1998, {"--group", group});
    ASSERT_EQ(expected.status, 0) << expected.err;
    expect_same(run_options(*binary, 1998, {"--group", group}), expected);
  }
}

// A check that fails: status 1, its line on the console and on standard error, and
// the outputs as they were.
struct Refusal {
  const char* plotgen;  // options of the binary file
  int year;
  Args options;
  const char* shown;  // on standard output
  const char* told;   // on standard error
};

TEST(Unform, ChecksThatFailStopBeforeAnythingIsWritten) {
  const Refusal cases[] = {
      {"--count 3",
       1998,
       {"--types", "2"},
       "Number of receptors in ISC plot file =  *****\n",
       "none in the plot file (channel 10, plot.txt): its records of 40 bytes fit no count of "
       "receptors with 2 types of 8-byte values"},
      {"--count 3",
       1998,
       {"--value-bytes", "4"},
       "Number of receptors in ISC plot file =  6\n",
       "the number of receptors does not match: 3 in the receptor file"},
      {"--count 3",
       1998,
       {"--subset"},
       "known only by their order",
       "--subset cannot choose receptors of a binary POSTFILE"},
      {"--count 3",
       1998,
       {"--flagpoles"},
       "--flagpoles: the plot file has no ZFLAG column",
       "--flagpoles: a binary POSTFILE (channel 10, plot.txt) holds no flagpole heights"},
      {"--count 3 --model aermod --groups 2",
       1998,
       {},
       "The ISC plot file holds the source groups ALL and G2: choose one with --group NAME",
       "the plot file holds the source groups ALL and G2: choose one with --group NAME (channel "
       "10, plot.txt)"},
      {"--count 3 --model aermod --groups 2",
       1998,
       {"--group", "G7"},
       "The ISC plot file holds no source group G7, only ALL and G2",
       "the plot file holds no source group G7, only ALL and G2"},
      {"--count 3 --model aermod --averages 24",
       1998,
       {},
       "The ISC plot file holds 24-HR values; hourly (1-HR) values are needed",
       "hourly (1-HR) values are needed (channel 10, plot.txt)"},
      {"--count 2 --model aermod --years 1999-2001",
       2003,
       {},
       "The year entered ( 2003 ) does not match the year on the ISC file ( 1999 - 2001 )",
       "(1999 - 2001, channel 10, plot.txt)"},
      {"--count 2 --model aermod --years 1999-2001 --value-bytes 4",
       1998,
       {"--value-bytes", "4"},
       "( 1999 - 2001 )",
       "(1999 - 2001, channel 10, plot.txt)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.plotgen) + " with " + (c.options.empty() ? "" : c.options[0]));
    Args options = split(c.plotgen);
    options.push_back("--unform");
    const auto dir = generated(options);
    for (const Packing packing : {Packing::plain, Packing::gzip}) {
      if (packing == Packing::gzip) {
        dir->write("plot.txt", testing::packed(dir->read("plot.txt"), packing));
      }
      const Outcome o = run_options(*dir, c.year, c.options);
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.out.find(c.shown), std::string::npos) << o.out;
      EXPECT_NE(o.err.find(c.told), std::string::npos) << o.err;
      EXPECT_EQ(o.air, kOldAir);
      EXPECT_EQ(o.districts, "(none)");
    }
  }
}

// A range of years read from the binary form in one pass: each year's pair is the pair
// of that year's own run of the same file, and the pair of the PLOT twin's range run.
TEST(Unform, ARangeOfYearsGivesEachYearsRunAndThePlotTwinsRange) {
  const Args options = split("--count 3 --seed 5 --model aermod --years 1999-2001");
  const auto text = generated(options);
  const Args range = {"--year", "1999-2001", "--air-quality", "aq%Y.txt", "--districts", "d%Y.txt"};
  const auto run = [&](const RunDir& dir, const Args& extra, int status = 0) {
    Args argv = {TOLVANE_BINARY, "--plot", "plot.txt", "--receptors", "rec.txt", "--zone", "17"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const e2e::RunResult r = e2e::run_command(dir.path(), argv, "");
    EXPECT_EQ(r.status, status) << r.err;
    return r.err;
  };
  run(*text, range);
  const struct {
    int width;
    Packing packing;
  } cases[] = {{8, Packing::plain}, {4, Packing::plain}, {8, Packing::gzip}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "-byte values, " + testing::packing_name(c.packing));
    Args binary_options = options;
    binary_options.insert(binary_options.end(),
                          {"--unform", "--value-bytes", std::to_string(c.width)});
    const auto binary = generated(binary_options);
    binary->write("plot.txt", testing::packed(binary->read("plot.txt"), c.packing));
    // A year past the span stops the run before anything is written, also where the end
    // of a compressed file is known only once its pass has read it.
    const std::string outside =
        run(*binary,
            {"--value-bytes", std::to_string(c.width), "--year", "2000-2002", "--air-quality",
             "aq%Y.txt", "--districts", "d%Y.txt"},
            1);
    EXPECT_NE(outside.find("the year entered (2002) does not match the year on the plot file "
                           "(1999 - 2001, channel 10, plot.txt)"),
              std::string::npos)
        << outside;
    EXPECT_FALSE(binary->exists("aq2000.txt"));
    Args shape_range = {"--value-bytes", std::to_string(c.width)};
    shape_range.insert(shape_range.end(), range.begin(), range.end());
    run(*binary, shape_range);
    for (const int year : {1999, 2000, 2001}) {
      const std::string y = std::to_string(year);
      run(*binary, {"--value-bytes", std::to_string(c.width), "--year", y, "--air-quality",
                    "one_aq.txt", "--districts", "one_d.txt"});
      const std::string air = binary->read("aq" + y + ".txt");
      const std::string districts = binary->read("d" + y + ".txt");
      EXPECT_TRUE(air == binary->read("one_aq.txt")) << "air quality file of " << y;
      EXPECT_TRUE(districts == binary->read("one_d.txt")) << "districts file of " << y;
      EXPECT_TRUE(air == text->read("aq" + y + ".txt")) << "the PLOT twin's, " << y;
      EXPECT_TRUE(districts == text->read("d" + y + ".txt")) << "the PLOT twin's, " << y;
    }
  }
}

// A record of 2000 written twice ends 2000 where its own run ends, while 1999 and 2001
// read on; the range stops in 2000, 1999's pair complete and 2001's not created.
TEST(Unform, AWrongHourInAMiddleYearEndsTheRangeThere) {
  constexpr std::size_t kRecord = 48;  // three receptors of 8-byte values
  const auto dir = generated(split("--count 3 --model aermod --years 1999-2001 --unform"));
  std::string bytes = dir->read("plot.txt");
  ASSERT_EQ(bytes.size(), kRecord * (8760 + 8784 + 8760));
  bytes.insert(kRecord * 9000, bytes, kRecord * 8999, kRecord);
  dir->write("plot.txt", bytes);
  const auto run = [&](const std::string& year, const std::string& air, const std::string& d) {
    return e2e::run_command(
        dir->path(),
        {TOLVANE_BINARY, "--plot", "plot.txt", "--receptors", "rec.txt", "--year", year, "--zone",
         "17", "--air-quality", air, "--districts", d},
        "");
  };
  const e2e::RunResult range = run("1999-2001", "aq%Y.txt", "d%Y.txt");
  EXPECT_FALSE(dir->exists("aq2001.txt"));
  EXPECT_FALSE(dir->exists("d2001.txt"));
  for (const char* year : {"1999", "2000"}) {
    SCOPED_TRACE(year);
    const e2e::RunResult own = run(year, "one_aq.txt", "one_d.txt");
    if (std::string(year) == "2000") {
      EXPECT_EQ(own.status, 1);
      EXPECT_NE(own.err.find("the record at byte 432000; a record written twice"),
                std::string::npos)
          << own.err;
      EXPECT_EQ(range.status, own.status);
      EXPECT_EQ(range.err, own.err);
    }
    EXPECT_TRUE(dir->read("aq" + std::string(year) + ".txt") == dir->read("one_aq.txt"));
    EXPECT_TRUE(dir->read("d" + std::string(year) + ".txt") == dir->read("one_d.txt"));
  }
}

// A fault in a record ends the run at it: the receptors before it are written as
// far as their values go, and the diagnostic names the record's byte.
TEST(Unform, AFaultyRecordIsNamedByItsByte) {
  // Three receptors of 8-byte values: records of 4 + 16 + 24 + 4 = 48 bytes.
  constexpr std::size_t kRecord = 48;
  struct Case {
    const char* what;
    int status;
    const char* told;
  };
  const Case cases[] = {
      {"cut", 12,
       "end of file (channel 10, plot.txt): the record at byte 420432 is cut short: the file ends "
       "40 bytes into it; receptor 1"},
      {"trailing length", 2,
       "cannot read file (channel 10, plot.txt): the record at byte 48 begins with the length 40 "
       "and ends with 41"},
      {"leading length", 2,
       "cannot read file (channel 10, plot.txt): the record at byte 96 is 41 bytes long where the "
       "first is 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = generated({"--count", "3", "--unform"});
    std::string bytes = dir->read("plot.txt");
    ASSERT_EQ(bytes.size(), kRecord * 8760);
    const std::string what = c.what;
    if (what == "cut") bytes.resize(bytes.size() - 8);
    if (what == "trailing length") bytes[2 * kRecord - 4] = 41;
    if (what == "leading length") bytes[2 * kRecord] = 41;
    dir->write("plot.txt", bytes);
    const Outcome o = run_options(*dir, 1998, {});
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.told), std::string::npos) << o.err;
    // Every receptor's console, districts and header lines were written before the fault.
    EXPECT_NE(o.air.find("ISC Receptor"), std::string::npos);
  }
}

// The twin read back by hand: each record's lengths, date, period, group and values
// against the PLOT file's lines of that hour.
TEST(Unform, PlotgenWritesTheRecordsOfThePlotFilesValues) {
  const auto text =
      generated({"--count", "2", "--hours", "30", "--model", "aermod", "--types", "2"});
  const std::string lines = text->read("plot.txt");
  for (const int width : {8, 4}) {
    SCOPED_TRACE(std::to_string(width) + "-byte values");
    const auto binary = generated({"--count", "2", "--hours", "30", "--model", "aermod", "--types",
                                   "2", "--unform", "--value-bytes", std::to_string(width)});
    const std::string bytes = binary->read("plot.txt");
    const std::uint32_t body = 16 + 2 * 2 * width;
    ASSERT_EQ(bytes.size(), 30 * (body + 8));
    const auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
      return v;
    };
    std::size_t line = lines.find("\n", lines.find("*         FORMAT")) + 1;
    line = lines.find("\n", lines.find("\n", line) + 1) + 1;  // past lines 7 and 8
    for (std::size_t hour = 0; hour < 30; ++hour) {
      const std::size_t at = hour * (body + 8);
      ASSERT_EQ(u32(at), body);
      ASSERT_EQ(u32(at + 4 + body), body);
      EXPECT_EQ(u32(at + 8), 1u);
      EXPECT_EQ(bytes.substr(at + 12, 8), "ALL     ");
      for (std::size_t receptor = 0; receptor < 2; ++receptor) {
        const std::string record = lines.substr(line, lines.find('\n', line) - line);
        line += record.size() + 1;
        EXPECT_EQ(std::to_string(u32(at + 4)), record.substr(record.find("UTMGRID") - 10, 8));
        for (std::size_t type = 0; type < 2; ++type) {
          const std::string field = record.substr(29 + 14 * type, 13);
          double value = 0;
          const std::size_t first = field.find_first_not_of(' ');
          std::from_chars(field.data() + first, field.data() + field.size(), value);
          const std::size_t value_at = at + 20 + (type * 2 + receptor) * width;
          if (width == 8) {
            double stored;
            std::memcpy(&stored, bytes.data() + value_at, 8);
            EXPECT_EQ(stored, value) << field;
          } else {
            float stored;
            std::memcpy(&stored, bytes.data() + value_at, 4);
            EXPECT_EQ(stored, static_cast<float>(value)) << field;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane
