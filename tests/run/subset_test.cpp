// A subset of the plot file's receptors (--subset): a few receptors of a larger file,
// in its order and in others, give exactly the full run's blocks and lines for them,
// in batches of every size, on one thread or all of them, from a plain or a gzip
// plot file; a receptor the file does not hold ends the run before any line of its
// batch; the dialogue asks the other answers as always; more receptors than the plot
// file holds, or a smaller file without the option, is the count mismatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/compress.hpp"
#include "run/batch_memory.hpp"
#include "system/workers.hpp"
#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::lines_of;
using e2e::Outcome;
using e2e::RunDir;

constexpr int kReceptors = 24;
constexpr std::size_t kPlotLines = 8 + std::size_t{kReceptors} * 8760;

// An air quality file's receptor blocks, each ending in its separator line.
std::vector<std::string> blocks_of(const std::string& air) {
  std::vector<std::string> blocks(1);
  for (const std::string& line : lines_of(air)) {
    blocks.back() += line;
    if (line == "   \r\n") blocks.emplace_back();
  }
  blocks.pop_back();
  return blocks;
}

// A console receptor line without its number, which counts the receptor file's lines.
std::vector<std::string> positions_shown(const std::string& out) {
  std::vector<std::string> shown;
  for (const std::string& line : lines_of(out)) {
    const std::size_t at = line.find("  LAT=");
    if (at != std::string::npos) shown.push_back(line.substr(at));
  }
  return shown;
}

// The generated plot and receptor files, and the full run over them, made once.
struct Sample {
  std::unique_ptr<RunDir> folder;
  std::string plot;
  std::vector<std::string> receptors;  // lines of the receptor file
  Outcome full;
};

Outcome run_here(const RunDir& work, const std::vector<std::string>& args, std::size_t capacity);

const Sample& sample() {
  static const std::unique_ptr<Sample> made = [] {
    auto s = std::make_unique<Sample>();
    s->folder = std::make_unique<RunDir>();
    const e2e::RunResult r =
        e2e::run_command(s->folder->path(),
                         {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt",
                          "--count", std::to_string(kReceptors), "--seed", "7"},
                         "");
    if (r.status != 0) throw std::runtime_error("plotgen: " + r.err);
    s->plot = s->folder->read("plot.txt");
    s->receptors = lines_of(s->folder->read("rec.txt"));
    s->full = run_here(*s->folder, {"--receptors", "rec.txt"}, kDefaultBatchCapacity);
    if (s->full.status != 0) throw std::runtime_error("the full run: " + s->full.err);
    return s;
  }();
  return *made;
}

// Runs the whole program in this process inside `work` with the arguments `argv` and
// the console input `input`, standard input, output and error on files there.
Outcome run_program_here(const RunDir& work, const std::vector<std::string>& argv,
                         const std::string& input, std::size_t capacity) {
  fs::remove(work.file("aq.txt"));
  fs::remove(work.file("dist.txt"));
  return e2e::run_here(work, argv, input, capacity);
}

// Every answer but the receptor file's as an option, then `args`.
Outcome run_here(const RunDir& work, const std::vector<std::string>& args, std::size_t capacity) {
  std::vector<std::string> argv = {"--plot", "plot.txt",      "--year", "1998",        "--zone",
                                   "17",     "--air-quality", "aq.txt", "--districts", "dist.txt"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program_here(work, argv, "", capacity);
}

// A receptor file of the generated receptors numbered in `picked` (from 1), in that
// order; 0 stands for a receptor at no position of the plot file.
const char kNowhere[] = "'NOT THERE' 431000.50 4180000.00\r\n";
std::string receptor_file(const std::vector<int>& picked) {
  std::string text;
  for (int r : picked) text += r == 0 ? kNowhere : sample().receptors[r - 1];
  return text;
}

// How a subset's run is made: the batch capacity, the threads the system grants and
// the plot file's packing.
struct Variant {
  const char* what;
  std::size_t capacity;
  unsigned threads;  // granted; 0: as many as asked
  testing::Packing packing;
};
const Variant kVariants[] = {
    {"receptor by receptor", 1, 0, testing::Packing::plain},
    {"batches of 3", 3, 0, testing::Packing::plain},
    {"one batch, all cores", kDefaultBatchCapacity, 0, testing::Packing::plain},
    {"one batch, one core", kDefaultBatchCapacity, 1, testing::Packing::plain},
    {"gzip, batches of 3", 3, 0, testing::Packing::gzip},
    {"gzip, one batch", kDefaultBatchCapacity, 0, testing::Packing::gzip},
};

// Runs `variant` over a folder holding the sample's plot file (packed) and `receptors`.
Outcome run_variant(const Variant& variant, const std::string& receptors) {
  RunDir work;
  if (variant.packing == testing::Packing::plain) {
    work.share("plot.txt", sample().folder->file("plot.txt"));
  } else {
    static const std::string gzip = testing::packed(sample().plot, testing::Packing::gzip);
    work.write("plot.txt", gzip);
  }
  work.write("sub.txt", receptors);
  if (variant.threads > 0) worker_hooks().max_started = variant.threads;
  Outcome o = run_here(work, {"--subset", "--receptors", "sub.txt"}, variant.capacity);
  worker_hooks() = {};
  return o;
}

bool runnable(const Variant& v) {
  return testing::packing_built(v.packing);
}

TEST(Subset, SomeReceptorsInAnyOrderGiveTheFullRunsBlocksForThem) {
  const Sample& s = sample();
  const std::vector<std::string> blocks = blocks_of(s.full.air);
  const std::vector<std::string> districts = lines_of(s.full.districts);
  const std::vector<std::string> shown = positions_shown(s.full.out);
  ASSERT_EQ(blocks.size(), std::size_t{kReceptors});
  ASSERT_EQ(districts.size(), std::size_t{kReceptors});

  const std::vector<std::vector<int>> subsets = {
      {3, 7, 8, 20},       // in the plot file's order
      {20, 1, 14, 7, 24},  // in another
      {9},                 // one receptor, scanned record by record
      {12, 2, 24, 2},      // one of them twice
      {24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
       12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1},  // every one, backwards
  };
  for (const std::vector<int>& picked : subsets) {
    std::string expected_air;
    std::string expected_districts;
    std::vector<std::string> expected_shown;
    for (int r : picked) {
      expected_air += blocks[r - 1];
      expected_districts += districts[r - 1];
      expected_shown.push_back(shown[r - 1]);
    }
    for (const Variant& v : kVariants) {
      if (!runnable(v)) continue;
      SCOPED_TRACE(v.what + (", receptors " + receptor_file(picked)));
      const Outcome o = run_variant(v, receptor_file(picked));
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.err, "");
      EXPECT_NE(
          o.out.find("Number of receptors in receptor file =  " + std::to_string(picked.size()) +
                     "\nNumber of receptors in ISC plot file =  24\n"),
          std::string::npos)
          << o.out;
      EXPECT_EQ(positions_shown(o.out), expected_shown);
      EXPECT_TRUE(o.air == expected_air) << "the air quality blocks differ";
      EXPECT_EQ(o.districts, expected_districts);
    }
  }
}

// A receptor the plot file does not hold is known at the end of its batch's pass: the
// run ends there, before any line of the batch, with the message of a receptor that
// matches nothing. The batches before it stay written.
TEST(Subset, AReceptorTheFileDoesNotHoldEndsTheRunBeforeItsBatch) {
  const Sample& s = sample();
  const std::vector<std::string> blocks = blocks_of(s.full.air);
  const std::vector<std::string> districts = lines_of(s.full.districts);
  // Receptor 5 of the subset is not there.
  const std::vector<int> picked = {4, 19, 11, 6, 0, 15};
  const std::string message =
      "receptor 5 'NOT THERE' at easting 431000.500, northing 4180000.00: 0 of its 8760 hourly "
      "values found\n";
  for (const Variant& v : kVariants) {
    if (!runnable(v)) continue;
    SCOPED_TRACE(v.what);
    const Outcome o = run_variant(v, receptor_file(picked));
    EXPECT_EQ(o.status, 12);
    if (v.packing == testing::Packing::plain) {
      EXPECT_EQ(o.err, "tolvane-2: end of file (channel 10, plot.txt, line " +
                           std::to_string(kPlotLines + 1) + "): " + message);
    } else {
      EXPECT_TRUE(o.err.starts_with("tolvane-2: end of file (channel 10, plot.txt")) << o.err;
      EXPECT_TRUE(o.err.ends_with(message)) << o.err;
    }
    // The receptors of the batches before the one that holds receptor 5 (the memory
    // holds all six in one).
    const std::size_t written =
        v.capacity == kDefaultBatchCapacity ? 0 : (4 / v.capacity) * v.capacity;
    std::string expected_air;
    std::string expected_districts;
    for (std::size_t i = 0; i < written; ++i) {
      expected_air += blocks[picked[i] - 1];
      expected_districts += districts[picked[i] - 1];
    }
    EXPECT_TRUE(o.air == expected_air) << "the air quality blocks differ";
    EXPECT_EQ(o.districts, expected_districts);
    EXPECT_EQ(positions_shown(o.out).size(), written);
  }
}

// The option holds for a run whose other answers the dialogue asks, which asks nothing
// more for it.
TEST(Subset, TheDialogueAsksTheRestAsAlways) {
  const Sample& s = sample();
  const std::vector<std::string> blocks = blocks_of(s.full.air);
  RunDir work;
  work.share("plot.txt", s.folder->file("plot.txt"));
  work.write("sub.txt", receptor_file({17, 5}));
  const Outcome o =
      run_program_here(work, {"--subset"}, "plot.txt\nsub.txt\nn\n1998\n17\naq.txt\ndist.txt\n",
                       kDefaultBatchCapacity);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with("Please enter the ISC output (plot) file name:\n")) << o.out;
  EXPECT_TRUE(o.air == blocks[16] + blocks[4]) << "the air quality blocks differ";
}

// --subset allows fewer receptors than the plot file holds, never more; without it the
// counts must agree, as always.
TEST(Subset, MoreReceptorsThanThePlotFileOrFewerWithoutTheOptionIsTheCountMismatch) {
  const Sample& s = sample();
  std::vector<int> every_one_and_one_more(kReceptors);
  for (int r = 1; r <= kReceptors; ++r) every_one_and_one_more[r - 1] = r;
  every_one_and_one_more.push_back(3);
  struct Case {
    const char* what;
    std::vector<int> picked;
    bool subset;
  };
  const Case cases[] = {
      {"one more than the plot file, with --subset", every_one_and_one_more, true},
      {"three, without --subset", {3, 7, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir work;
    work.share("plot.txt", s.folder->file("plot.txt"));
    work.write("sub.txt", receptor_file(c.picked));
    std::vector<std::string> args = {"--receptors", "sub.txt"};
    if (c.subset) args.push_back("--subset");
    const Outcome o = run_here(work, args, kDefaultBatchCapacity);
    const std::string n = std::to_string(c.picked.size());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Number of receptors in receptor file =  " + n +
                         "\nNumber of receptors in ISC plot file =  24\n"
                         "The number of receptors do not match - please check these files\n"
                         "ISC Plot file plot.txt" +
                         std::string(200 - 8, ' ') + "\nReceptor file sub.txt" +
                         std::string(200 - 7, ' ') + "\n");
    EXPECT_EQ(o.err, "tolvane-2: the number of receptors does not match: " + n +
                         " in the receptor file (channel 11, sub.txt), 24 in the plot file "
                         "(channel 10, plot.txt)\n");
    EXPECT_EQ(o.air, "(none)");
    EXPECT_EQ(o.districts, "(none)");
  }
}

}  // namespace
}  // namespace tolvane
