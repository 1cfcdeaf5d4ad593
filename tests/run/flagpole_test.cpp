// Receptors that differ only in their flagpole height stand at one position
// (--flagpoles): with the option each takes the records whose ZFLAG holds its
// height, exactly as it would alone in a file of its own records; without it they
// stop the run through the hour check, as before. A plot file without a ZFLAG field
// or a receptor line without a fourth value stops the run before anything is written.
// Plain and gzip plot files, receptor by receptor and in one batch on one core or all.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/compress.hpp"
#include "run/batch_memory.hpp"
#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::lines_of;
using e2e::Outcome;
using e2e::RunDir;

constexpr int kReceptors = 6;  // three pairs, the second of each on a 1.50 m flagpole
constexpr std::size_t kHeaderLines = 8;

constexpr const char* kOldAir = "old air quality file\r\n";
constexpr const char* kOldDistricts = "old districts file\r\n";

// The whole program in this process inside `work`, on at most `threads` threads (0:
// as many as it asks for), its outputs written over old ones.
Outcome run_with_answers(const RunDir& work, std::vector<std::string> args,
                         const std::string& input = "",
                         std::size_t capacity = kDefaultBatchCapacity, unsigned threads = 0) {
  work.write("aq.txt", kOldAir);
  work.write("dist.txt", kOldDistricts);
  if (input.empty()) {
    const std::vector<std::string> answers = {
        "--plot", "plot.txt", "--receptors",   "rec.txt", "--year",      "1998",
        "--zone", "17",       "--air-quality", "aq.txt",  "--districts", "dist.txt"};
    args.insert(args.begin(), answers.begin(), answers.end());
  }
  return e2e::run_here(work, args, input, capacity, threads);
}

// The flagpole file, and what each receptor gives alone: a file of its own records
// (every kReceptors-th record, as the model writes them in the receptor file's order)
// run without --flagpoles.
struct Sample {
  std::string plot;
  std::vector<std::string> receptors;  // lines of the receptor file
  std::string air;                     // the receptors' runs alone, one after the other
  std::string districts;
};

const Sample& sample() {
  static const std::unique_ptr<Sample> made = [] {
    auto s = std::make_unique<Sample>();
    RunDir dir;
    const e2e::RunResult r = e2e::run_command(
        dir.path(),
        {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt", "--count",
         std::to_string(kReceptors), "--model", "aermod", "--flagpoles", "--seed", "9"},
        "");
    if (r.status != 0) throw std::runtime_error("plotgen: " + r.err);
    s->plot = dir.read("plot.txt");
    s->receptors = lines_of(dir.read("rec.txt"));
    const std::vector<std::string> lines = lines_of(s->plot);
    for (int k = 0; k < kReceptors; ++k) {
      std::string alone;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 4) {
          alone += "*         FOR A TOTAL OF     1 RECEPTORS.\r\n";
        } else if (i < kHeaderLines || (i - kHeaderLines) % kReceptors == std::size_t(k)) {
          alone += lines[i];
        }
      }
      RunDir one;
      one.write("plot.txt", alone);
      one.write("rec.txt", s->receptors[k]);
      const Outcome o = run_with_answers(one, {});
      if (o.status != 0) throw std::runtime_error("receptor alone: " + o.err);
      s->air += o.air;
      s->districts += o.districts;
    }
    return s;
  }();
  return *made;
}

struct Variant {
  const char* what;
  std::size_t capacity;
  unsigned threads;  // 0: as many as asked
  testing::Packing packing;
};
const Variant kVariants[] = {
    {"receptor by receptor", 1, 0, testing::Packing::plain},
    {"one batch, all cores", kDefaultBatchCapacity, 0, testing::Packing::plain},
    {"one batch, one core", kDefaultBatchCapacity, 1, testing::Packing::plain},
    {"gzip, receptor by receptor", 1, 0, testing::Packing::gzip},
    {"gzip, one batch, all cores", kDefaultBatchCapacity, 0, testing::Packing::gzip},
    {"gzip, one batch, one core", kDefaultBatchCapacity, 1, testing::Packing::gzip},
};

void lay_out(const RunDir& work, const Variant& v, const std::string& plot,
             const std::string& receptors) {
  work.write("plot.txt", testing::packed(plot, v.packing));
  work.write("rec.txt", receptors);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

TEST(Flagpoles, EachReceptorTakesTheRecordsOfItsHeight) {
  const Sample& s = sample();
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.what);
    RunDir work;
    lay_out(work, v, s.plot, joined(s.receptors));
    const Outcome o = run_with_answers(work, {"--flagpoles"}, "", v.capacity, v.threads);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.air == s.air) << "the air quality files differ";
    EXPECT_EQ(o.districts, s.districts);

    // Without the option the pair's records both feed receptor 1: its second record
    // holds hour 01 again.
    const Outcome without = run_with_answers(work, {}, "", v.capacity, v.threads);
    EXPECT_EQ(without.status, 1);
    EXPECT_TRUE(
        without.err.starts_with("tolvane-2: hour 01 where hour 02 of 1 January was due "
                                "(channel 10, plot.txt, line 10): receptor 1 'R0001'"))
        << without.err;
  }
  // A height that no record holds finds nothing, as a position that none holds: the
  // receptor's lines stand, and the run ends with the message naming its height.
  std::vector<std::string> receptors = s.receptors;
  const std::size_t height = receptors[1].rfind(" 1.50");
  ASSERT_NE(height, std::string::npos);
  receptors[1].replace(height, 5, " 2.00");
  for (const std::size_t capacity : {std::size_t{1}, kDefaultBatchCapacity}) {
    SCOPED_TRACE(capacity);
    RunDir work;
    lay_out(work, kVariants[0], s.plot, joined(receptors));
    const Outcome o = run_with_answers(work, {"--flagpoles"}, "", capacity);
    EXPECT_EQ(o.status, 12);
    EXPECT_TRUE(o.err.starts_with("tolvane-2: end of file (channel 10, plot.txt, line ")) << o.err;
    EXPECT_NE(o.err.find("): receptor 2 'R0002' at easting "), std::string::npos) << o.err;
    EXPECT_TRUE(
        o.err.ends_with(", flagpole height 2.00000000: 0 of its 8760 hourly values found\n"))
        << o.err;
  }

  // The dialogue asks the other answers as always.
  RunDir work;
  lay_out(work, kVariants[0], s.plot, joined(s.receptors));
  const Outcome asked =
      run_with_answers(work, {"--flagpoles"}, "plot.txt\nrec.txt\nN\n1998\n17\naq.txt\ndist.txt\n");
  ASSERT_EQ(asked.status, 0) << asked.err;
  EXPECT_TRUE(asked.air == s.air) << "the air quality files differ";
  EXPECT_EQ(asked.districts, s.districts);
}

// What the run stops on before anything is written: on standard output after the
// counts, and in one line on standard error.
TEST(Flagpoles, WhatIsMissingStopsTheRunBeforeAnythingIsWritten) {
  const Sample& s = sample();
  std::vector<std::string> plot = lines_of(s.plot);
  const std::size_t zflag = plot[6].find("ZFLAG");
  ASSERT_NE(zflag, std::string::npos);
  plot[6].replace(zflag, 5, "     ");
  const std::string unlabelled = joined(plot);
  std::vector<std::string> receptors = s.receptors;
  receptors[2] = "'RECEPTOR 3', 431258.66, 4180007.51\r\n";
  const std::string three_values = joined(receptors);
  receptors[2] = "R3 431258.66 4180007.51 /\r\n";
  const std::string slash = joined(receptors);
  receptors = s.receptors;
  receptors[5] = "R0006 431258.66 4180007.51\r\n";
  const std::string last_short = joined(receptors);

  const std::string no_zflag = "--flagpoles: the plot file has no ZFLAG column";
  const std::string isc_err =
      "tolvane-2: --flagpoles: the plot file is read by the ISC columns, which hold no flagpole "
      "height (channel 10, plot.txt, line 6)\n";
  const std::string label_err =
      "tolvane-2: --flagpoles: no real field of the plot file's FORMAT list is labelled ZFLAG on "
      "line 7 (channel 10, plot.txt, line 7)\n";
  const auto no_height = [](int number, const char* name) {
    return "--flagpoles: receptor " + std::to_string(number) + " '" + name +
           "' has no flagpole height (a fourth value)";
  };
  const auto height_err = [](int number, const char* name) {
    return "tolvane-2: --flagpoles: receptor " + std::to_string(number) + " '" + name +
           "' has no flagpole height, a fourth value after its northing (channel 11, rec.txt, "
           "line " +
           std::to_string(number) + ")\n";
  };
  // An ISC file: the model has no flagpoles.
  RunDir isc;
  const e2e::RunResult made = e2e::run_command(
      isc.path(), {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt", "--count", "6"},
      "");
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* what;
    std::string plot;
    std::string receptors;
    std::string message;
    std::string err;
  };
  const Case cases[] = {
      {"an ISC file", isc.read("plot.txt"), joined(s.receptors), no_zflag, isc_err},
      {"no ZFLAG label on line 7", unlabelled, joined(s.receptors), no_zflag, label_err},
      {"receptor 3 of three values", s.plot, three_values, no_height(3, "RECEPTOR 3"),
       height_err(3, "RECEPTOR 3")},
      {"receptor 3's values ended by a slash", s.plot, slash, no_height(3, "R3"),
       height_err(3, "R3")},
      {"the last receptor of three values", s.plot, last_short, no_height(6, "R0006"),
       height_err(6, "R0006")},
  };
  for (const testing::Packing packing : {testing::Packing::plain, testing::Packing::gzip}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + testing::packing_name(packing));
      RunDir work;
      work.write("plot.txt", testing::packed(c.plot, packing));
      work.write("rec.txt", c.receptors);
      const Outcome o = run_with_answers(work, {"--flagpoles"});
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out,
                "Number of receptors in receptor file =  6\nNumber of receptors in ISC plot file "
                "=  6\n" +
                    c.message + "\n");
      EXPECT_EQ(o.err, c.err);
      EXPECT_EQ(o.air, kOldAir);
      EXPECT_EQ(o.districts, kOldDistricts);
    }
  }
}

}  // namespace
}  // namespace tolvane
