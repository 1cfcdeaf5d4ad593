// Scans that read flagpole heights: targets at one position on different heights each
// take the records whose ZFLAG holds their height, in order and shared among threads
// alike; a record whose height no target stands on is passed over; the common record
// of such a file stays on the quick reading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "inputs/series.hpp"

namespace tolvane::testing {
namespace {

constexpr int kReceptors = 50;  // 25 pairs, the second of each on a 1.50 m flagpole
constexpr int kHours = 240;
constexpr int kDays = kHours / 24;

struct Sample {
  ScratchDir dir;
  std::vector<Receptor> receptors;
  PlotReading reading;
  std::vector<std::vector<float>> values;  // per receptor, its records' values in order
};

const Sample& sample() {
  static const std::unique_ptr<Sample> made = [] {
    auto s = std::make_unique<Sample>();
    plotgen(s->dir, "--count " + std::to_string(kReceptors) + " --hours " + std::to_string(kHours) +
                        " --model aermod --flagpoles --seed 4");
    InputChannel file;
    recopen(file, s->dir.file("receptors.txt"));
    Receptor r;
    for (int k = 0; k < kReceptors; ++k) {
      EXPECT_TRUE(recread_with_flagpole(file, r));
      s->receptors.push_back(r);
    }
    InputChannel plot;
    plotopen(plot, s->dir.file("plot.txt"));
    plotcheck(plot);
    plotcount(plot);
    s->reading.layout = read_plot_layout(plot);
    s->reading.flagpoles = true;
    // The model writes the receptors in the receptor file's order, hour after hour:
    // the values as the text of their columns gives them.
    const std::string text = read_bytes(s->dir.file("plot.txt"));
    s->values.resize(kReceptors);
    std::size_t at = 0;
    for (int line = 0; at < text.size(); ++line) {
      const std::size_t end = text.find('\n', at);
      if (line >= 8) {
        const std::string value = text.substr(at + 29, 13);
        s->values[(line - 8) % kReceptors].push_back(
            static_cast<float>(std::strtod(value.c_str(), nullptr)));
      }
      at = end + 1;
    }
    return s;
  }();
  return *made;
}

// The targets' grids filled by one pass over the sample; `picked` from 0.
struct Filled {
  std::vector<std::unique_ptr<HourlyGrid>> grids;
  std::vector<SeriesTarget> targets;
  ScanOutcome outcome;
  ScanReads reads;
};

Filled scan(const std::vector<int>& picked, const ScanTuning& tuning) {
  const Sample& s = sample();
  Filled f;
  for (int k : picked) {
    f.grids.push_back(std::make_unique<HourlyGrid>());
    const Receptor& r = s.receptors[k];
    f.targets.push_back({r.easting, r.northing, f.grids.back().get(), 0, r.flagpole});
  }
  InputChannel plot;
  plotopen(plot, s.dir.file("plot.txt"));
  ScanTuning counted = tuning;
  counted.reads = &f.reads;
  f.outcome = series_scan(plot, f.targets, kDays, 1.0f, s.reading, counted);
  return f;
}

TEST(FlagpoleScan, EachTargetTakesTheRecordsOfItsHeight) {
  const Sample& s = sample();
  std::vector<int> every;
  std::vector<int> raised;  // the second of each pair alone: the others' records go by
  for (int k = 0; k < kReceptors; ++k) {
    every.push_back(k);
    if (k % 2 == 1) raised.push_back(k);
  }
  struct Sharing {
    const char* what;
    ScanTuning tuning;
  };
  const Sharing sharings[] = {
      {"in order", {1, 256 << 10, true, true, true}},
      {"one thread", {1, 256 << 10, true, true, false}},
      {"three threads, small pieces, by hour", {3, 8192, true, true, false}},
      {"three threads, small pieces, in order", {3, 8192, false, false, false}},
  };
  for (const Sharing& sharing : sharings) {
    for (const std::vector<int>* picked : {&every, &raised}) {
      SCOPED_TRACE(std::string(sharing.what) +
                   (picked == &every ? ", every receptor" : ", raised"));
      const Filled f = scan(*picked, sharing.tuning);
      ASSERT_TRUE(f.outcome.complete)
          << (f.outcome.failure ? diagnostic(*f.outcome.failure) : std::string("target"));
      for (std::size_t i = 0; i < picked->size(); ++i) {
        const std::vector<float>& want = s.values[(*picked)[i]];
        ASSERT_EQ(f.targets[i].found, kHours);
        for (int h = 0; h < kHours; ++h) {
          ASSERT_EQ(f.grids[i]->hours[h], want[h])
              << "receptor " << (*picked)[i] + 1 << ", hour " << h;
        }
      }
      // The common record is read straight from its columns: the general reading
      // takes only a thread's first record of a position, the first of each hour and
      // of each piece.
      const std::int64_t pieces =
          static_cast<std::int64_t>(read_bytes(s.dir.file("plot.txt")).size()) /
              sharing.tuning.piece_bytes +
          1;
      EXPECT_LE(f.reads.general, kHours + pieces + sharing.tuning.threads * kReceptors / 2);
    }
  }
}

}  // namespace
}  // namespace tolvane::testing
