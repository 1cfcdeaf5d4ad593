// The shared pass against the one-thread pass, with pieces small enough that every
// boundary falls somewhere: records cut between pieces, rounds of pieces, lines
// longer than a piece, the stop inside a piece, a bad record, the end of the file.
#include "inputs/parallel_scan.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "inputs/scan_progress.hpp"
#include "inputs/series.hpp"
#include "records/compress.hpp"

namespace tolvane::testing {
namespace {

struct Pass {
  bool complete = false;
  RecordError failure;
  std::vector<std::int64_t> found;
  std::vector<std::string> short_by;             // per target not full: the fault its scan met
  std::vector<std::vector<std::uint32_t>> bits;  // hours then dates, bit for bit
  std::int64_t line_after = 0;
  std::string next_record;  // what the channel reads next
  std::string run_ended;    // the fault that ends the run before the batch is written
};

// threads 0: the reference, record after record. A pass whose run ends still leaves
// its values and its channel as every other pass does.
Pass run_pass(const std::string& plot_file, const std::vector<std::pair<float, float>>& where,
              int days, float factor, unsigned threads, std::int64_t piece,
              const PlotReading& reading = {}, bool by_hour = true, bool map_file = true,
              ScanReads* reads = nullptr) {
  InputChannel plot;
  plotopen(plot, plot_file);
  std::vector<std::unique_ptr<HourlyGrid>> grids;
  std::vector<SeriesTarget> targets;
  for (auto [x, y] : where) {
    grids.push_back(std::make_unique<HourlyGrid>());
    targets.push_back({x, y, grids.back().get(), 0});
  }
  const ScanTuning tuning{std::max(threads, 1u), piece, by_hour, map_file, threads == 0, reads};
  Pass pass;
  ScanOutcome outcome;
  try {
    outcome = series_scan(plot, targets, days, factor, reading, tuning);
  } catch (const RecordFailure& failure) {
    pass.run_ended = failure.what();
  }
  pass.complete = outcome.complete;
  if (outcome.failure) pass.failure = *outcome.failure;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pass.found.push_back(targets[i].found);
    if (pass.run_ended.empty() && targets[i].found < std::int64_t{days} * 24) {
      const RecordError* failure = outcome.failure_of(i);
      pass.short_by.push_back(failure != nullptr ? diagnostic(*failure) : "none");
    }
    std::vector<std::uint32_t> bits;
    for (std::int64_t k = 0; k < targets[i].found; ++k) {
      bits.push_back(std::bit_cast<std::uint32_t>(grids[i]->hours[static_cast<std::size_t>(k)]));
    }
    for (std::int64_t d = 0; d < targets[i].found / 24; ++d) {
      bits.push_back(static_cast<std::uint32_t>(grids[i]->date[static_cast<std::size_t>(d)]));
    }
    pass.bits.push_back(bits);
  }
  pass.line_after = plot.reader.line_number();
  std::string_view next;
  try {
    if (try_read_record(plot, next)) pass.next_record = std::string(next);
  } catch (const RecordFailure& failure) {
    pass.next_record = failure.what();
  }
  return pass;
}

void expect_same(const Pass& a, const Pass& b) {
  EXPECT_EQ(a.complete, b.complete);
  EXPECT_EQ(diagnostic(a.failure), diagnostic(b.failure));
  EXPECT_EQ(a.found, b.found);
  EXPECT_EQ(a.short_by, b.short_by);
  EXPECT_EQ(a.bits, b.bits);
  EXPECT_EQ(a.line_after, b.line_after);
  EXPECT_EQ(a.next_record, b.next_record);
  EXPECT_EQ(a.run_ended, b.run_ended);
}

std::vector<std::pair<float, float>> receptors_of(const ScratchDir& dir) {
  InputChannel file;
  recopen(file, dir.file("receptors.txt"));
  const std::int64_t count = reccount(file);
  recrewind(file);
  std::vector<std::pair<float, float>> where;
  Receptor r;
  for (std::int64_t i = 0; i < count; ++i) {
    recread(file, r);
    where.emplace_back(r.easting, r.northing);
  }
  return where;
}

// The record layout line 6 of a plot file states.
PlotLayout layout_of(const std::string& plot_file) {
  InputChannel plot;
  plotopen(plot, plot_file);
  plotcheck(plot);
  plotcount(plot);
  return read_plot_layout(plot);
}

// The reading of a file of POSTFILE cards for the 1-HR card of `group`, as the run
// reads its header.
PlotReading reading_of_group(const std::string& plot_file, const std::string& group) {
  InputChannel plot;
  plotopen(plot, plot_file);
  PlotBlock first;
  plotcheck(plot, nullptr, &first.card);
  plotcount(plot, &first.count);
  const PlotLayout layout = read_plot_layout(plot, nullptr, &first.format);
  PlotHeader header;
  plotheader(plot, layout, first, header);
  const PlotBlock* chosen = nullptr;
  for (const PlotBlock& block : header.blocks) {
    if (block.group == group && block.period == "1-HR") chosen = &block;
  }
  EXPECT_NE(chosen, nullptr) << group;
  return {layout, kEveryYear, false, header.lines, cards_of(header, chosen)};
}

struct Case {
  const char* plotgen;  // generator options
  int days;
  std::int32_t year = kEveryYear;  // the two digits of the year read
  std::size_t drop = 0;            // data records left out from the front
};

// The file without its first `count` data records.
void drop_records(const ScratchDir& dir, std::size_t count) {
  std::string text = read_bytes(dir.file("plot.txt"));
  std::size_t at = 0;
  for (std::size_t line = 0; line < 8; ++line) at = text.find('\n', at) + 1;
  std::size_t end = at;
  for (std::size_t line = 0; line < count; ++line) end = text.find('\n', end) + 1;
  text.erase(at, end - at);
  write_bytes(dir.file("plot.txt"), text);
}

// clang-format off
const Case kCases[] = {
  {"--count 5 --hours 240", 10},                          // ends after the last record
  {"--count 5 --hours 264", 10},                          // stops before the end
  {"--count 4 --hours 240 --lf", 10},
  {"--count 5 --hours 240 --missing-hour 3,100", 10},     // one short: end of file
  {"--count 5 --hours 240 --unmatched 2", 10},
  {"--count 5 --hours 264 --bad-char 900,5,x", 10},       // bad record while some still fill
  {"--count 5 --hours 264 --bad-char 1290,5,x", 10},      // bad record after every grid is full
  {"--count 6 --hours 240 --bad-char 9,20,?", 10},        // the first data record
  {"--count 3 --hours 48", 3},                            // too few days
  {"--count 5 --hours 240 --model aermod", 10},
  // The last two days of a year and the first days of the next, read for the second:
  // records 17425 to 17520 are the first year's.
  {"--count 2 --years 2003-2004 --hours 8856 --model aermod", 4, 4, 17424},  // ends at the end
  {"--count 2 --years 2003-2004 --hours 8856 --model aermod --bad-char 17450,35,x", 4, 4, 17424},
  {"--count 2 --years 2003-2004 --hours 8856 --model aermod --bad-char 17600,35,x", 4, 4, 17424},
  {"--count 2 --years 2003-2004 --hours 8856 --model aermod --bad-char 17450,91,x", 4, 4, 17424},
  {"--count 2 --years 2003-2004 --hours 8856 --model aermod", 4, 3, 17424},  // the wrong year
};
// clang-format on

TEST(ParallelScan, GivesWhatTheOneThreadPassGives) {
  for (const Case& c : kCases) {
    ScratchDir dir;
    plotgen(dir, std::string(c.plotgen) + " --seed 7");
    drop_records(dir, c.drop);
    auto where = receptors_of(dir);
    where.push_back(where[1]);                          // two targets at one position
    where.push_back({std::nanf(""), where[0].second});  // never fills
    auto fillable = where;
    fillable.pop_back();
    const PlotReading reading{layout_of(dir.file("plot.txt")), c.year};
    for (const auto& targets : {where, fillable}) {
      const Pass reference =
          run_pass(dir.file("plot.txt"), targets, c.days, 0.5f, 0, 1 << 20, reading);
      for (unsigned threads : {1u, 2u, 3u, 5u}) {
        for (std::int64_t piece : {61, 997, 8192, 1 << 20}) {
          for (bool by_hour : {true, false}) {
            // Mapped and read alike.
            for (bool map_file : {true, false}) {
              if (!map_file && piece != 997) continue;
              SCOPED_TRACE(std::string(c.plotgen) + ", " + std::to_string(targets.size()) +
                           " targets, threads " + std::to_string(threads) + ", pieces of " +
                           std::to_string(piece) + (by_hour ? ", by hour" : ", in order") +
                           (map_file ? ", mapped" : ", read"));
              expect_same(run_pass(dir.file("plot.txt"), targets, c.days, 0.5f, threads, piece,
                                   reading, by_hour, map_file),
                          reference);
            }
          }
        }
      }
    }
  }
}

// A file of several cards read for one: every boundary of the pass falls among records
// of other cards and among header lines between the records, and the grids are those
// of the file of that card alone.
TEST(ParallelScan, AFileOfSeveralCardsGivesWhatTheFileOfOneGives) {
  ScratchDir alone_dir;
  plotgen(alone_dir, "--count 3 --hours 240 --model aermod --groups 2 --only-group 2 --seed 7");
  const auto where = receptors_of(alone_dir);
  const Pass alone = run_pass(alone_dir.file("plot.txt"), where, 10, 0.5f, 0, 1 << 20,
                              {layout_of(alone_dir.file("plot.txt")), kEveryYear});
  ASSERT_TRUE(alone.complete);
  ScratchDir dir;
  plotgen(dir, "--count 3 --hours 240 --model aermod --groups 2 --averages 1,24 --seed 7");
  const PlotReading reading = reading_of_group(dir.file("plot.txt"), "G2");
  ASSERT_EQ(reading.header_lines, 32);
  const std::string text = read_bytes(dir.file("plot.txt"));
  // The header again among the records of the sixth day, as joined files have it, and a
  // header line of another card among those of the ninth.
  const auto after_lines = [](const std::string& in, std::size_t lines) {
    std::size_t at = 0;
    for (std::size_t line = 0; line < lines; ++line) at = in.find('\n', at) + 1;
    return at;
  };
  const std::size_t per_hour = 3 * 2;  // three receptors, two groups
  const std::size_t fifth = after_lines(text, 32 + 5 * 24 * per_hour + 2 * per_hour);
  const std::string repeated =
      text.substr(0, fifth) + text.substr(0, after_lines(text, 32)) + text.substr(fifth);
  const std::size_t eighth = after_lines(repeated, 64 + 8 * 24 * per_hour + 3 * 2 * per_hour);
  const std::string foreign =
      repeated.substr(0, eighth) +
      "*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES FOR SOURCE GROUP: G3\r\n" +
      repeated.substr(eighth);
  struct Case {
    const char* what;
    std::string text;
    bool as_alone;
  };
  const Case cases[] = {{"the cards' records", text, true},
                        {"the header again among them", repeated, true},
                        {"a header line of another card", foreign, false}};
  for (const Case& c : cases) {
    write_bytes(dir.file("plot.txt"), c.text);
    const Pass reference = run_pass(dir.file("plot.txt"), where, 10, 0.5f, 0, 1 << 20, reading);
    if (c.as_alone) {
      EXPECT_TRUE(reference.complete) << c.what;
      EXPECT_EQ(reference.bits, alone.bits) << c.what;
    } else {
      EXPECT_EQ(reference.failure.fault, Fault::foreign_header) << c.what;
    }
    for (unsigned threads : {1u, 3u}) {
      for (std::int64_t piece : {61, 997, 1 << 20}) {
        for (bool by_hour : {true, false}) {
          SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads) +
                       ", pieces of " + std::to_string(piece) + (by_hour ? ", by hour" : ""));
          expect_same(
              run_pass(dir.file("plot.txt"), where, 10, 0.5f, threads, piece, reading, by_hour),
              reference);
        }
      }
    }
  }
}

// A compressed plot file is decoded on one thread and converted on the others: the
// pieces end wherever the decoder's output does, inside its blocks and members.
TEST(ParallelScan, CompressedFilesGiveWhatThePlainOneThreadPassGives) {
  const Case cases[] = {kCases[0], kCases[1], kCases[3], kCases[5], kCases[8]};
  for (const Case& c : cases) {
    ScratchDir dir;
    plotgen(dir, std::string(c.plotgen) + " --seed 11");
    auto where = receptors_of(dir);
    where.push_back(where[1]);
    const std::string text = read_bytes(dir.file("plot.txt"));
    write_bytes(dir.file("packed"), text);  // the report names the file
    const Pass reference = run_pass(dir.file("packed"), where, c.days, 0.5f, 0, 1 << 20);
    for (Packing packing : {Packing::gzip_members, Packing::zstd_frames}) {
      if (!testing::packing_built(packing)) continue;
      write_bytes(dir.file("packed"), packed(text, packing));
      for (unsigned threads : {1u, 3u}) {
        for (std::int64_t piece : {61, 997, 1 << 20}) {
          SCOPED_TRACE(std::string(c.plotgen) + ", " + packing_name(packing) + ", threads " +
                       std::to_string(threads) + ", pieces of " + std::to_string(piece));
          expect_same(run_pass(dir.file("packed"), where, c.days, 0.5f, threads, piece), reference);
        }
      }
    }
  }
}

// A damaged compressed file gives the same fault on every thread count and with every
// piece size, whether the pass stops inside a member or meets the end of the file:
// each member (frame) that supplied text is checked to its end first. A file whose
// hours are out of order is passed over again from a fresh start.
struct Damage {
  const char* name;
  // Damages the file, which is `first` (the first member) followed by the rest.
  std::string (*damage)(std::string bytes, std::size_t first);
  const char* fault;         // what the run ends with (empty: the pass ends as for the sound file)
  bool last_member = false;  // only the last member is damaged
};

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  return bytes;
}

// clang-format off
const Damage kDamages[] = {
  {"sound", [](std::string b, std::size_t) { return b; }, ""},
  {"zero bytes after the last member", [](std::string b, std::size_t) { return b + std::string(700, '\0'); }, ""},
  {"the first member's check", [](std::string b, std::size_t first) { return flipped(b, first - 3); }, "is corrupt in the member that begins at byte 0 "},
  {"a byte of the first member's data", [](std::string b, std::size_t first) { return flipped(b, first / 2); }, "is corrupt in the member that begins at byte 0 "},
  {"the last member's check", [](std::string b, std::size_t) { return flipped(b, b.size() - 3); }, "is corrupt in the member that begins at byte ", true},
  {"cut inside the last member's end", [](std::string b, std::size_t) { return b.substr(0, b.size() - 2); }, "the compressed data ends early", true},
};
// clang-format on

TEST(ParallelScan, DamagedCompressedFilesGiveOneResultOnEveryThreadCount) {
  // Ten days: the pass stops in the second half (the last member), meets the end, or
  // stops in the first half, where the last member supplied none of the text it read
  // (though reading ahead may have met that member's fault).
  for (const char* generated :
       {"--count 5 --hours 264", "--count 5 --hours 240", "--count 5 --hours 600"}) {
    const bool stops_in_first = std::string(generated).ends_with("600");
    for (bool out_of_order : {false, true}) {
      ScratchDir dir;
      plotgen(dir, std::string(generated) + " --seed 3");
      auto where = receptors_of(dir);
      std::string text = read_bytes(dir.file("plot.txt"));
      if (out_of_order) {
        // Two records of receptor 2 change places: hours 2 and 3.
        std::vector<std::size_t> starts{0};
        for (std::size_t at = text.find('\n'); at != std::string::npos;
             at = text.find('\n', at + 1)) {
          starts.push_back(at + 1);
        }
        auto line = [&](std::size_t n) {
          return text.substr(starts[n], starts[n + 1] - starts[n]);
        };
        const std::string a = line(8 + 5 + 1);
        const std::string b = line(8 + 10 + 1);
        text = text.substr(0, starts[14]) + b + text.substr(starts[15], starts[19] - starts[15]) +
               a + text.substr(starts[20]);
      }
      write_bytes(dir.file("packed"), text);
      const Pass sound = run_pass(dir.file("packed"), where, 10, 0.5f, 0, 1 << 20);
      ASSERT_TRUE(sound.run_ended.empty()) << sound.run_ended;
      const std::size_t half = text.size() / 2 + 1;
      for (Packing packing : {Packing::gzip_members, Packing::zstd_frames}) {
        if (!testing::packing_built(packing)) continue;
        const std::string first = packing == Packing::gzip_members
                                      ? gzip_member(std::string_view(text).substr(0, half))
                                      : zstd_frame(std::string_view(text).substr(0, half));
        for (const Damage& d : kDamages) {
          write_bytes(dir.file("packed"), d.damage(packed(text, packing), first.size()));
          const Pass reference = run_pass(dir.file("packed"), where, 10, 0.5f, 0, 1 << 20);
          const std::string trace = std::string(generated) +
                                    (out_of_order ? ", out of order, " : ", ") +
                                    packing_name(packing) + ", " + d.name;
          if (*d.fault == '\0' || (d.last_member && stops_in_first)) {
            SCOPED_TRACE(trace);
            expect_same(reference, sound);
          } else {
            EXPECT_NE(reference.run_ended.find(d.fault), std::string::npos)
                << trace << ": " << reference.run_ended;
          }
          for (unsigned threads : {1u, 2u, 5u}) {
            for (std::int64_t piece : {61, 997, 1 << 20}) {
              for (bool by_hour : {true, false}) {
                SCOPED_TRACE(trace + ", threads " + std::to_string(threads) + ", pieces of " +
                             std::to_string(piece) + (by_hour ? ", by hour" : ", in order"));
                expect_same(
                    run_pass(dir.file("packed"), where, 10, 0.5f, threads, piece, {}, by_hour),
                    reference);
              }
            }
          }
        }
      }
    }
  }
}

// The common record is read straight from its columns, in order and shared alike:
// the general reading takes only a thread's first record of a position, the first
// record of each hour and of each piece. In a file of two source groups a record of
// either is read quickly too: the general reading takes the first record of each
// group's run of records in an hour. A value of another shape (E13.6) takes the
// general reading every time, which shows that the count counts.
TEST(ParallelScan, TheCommonRecordTakesTheQuickReading) {
  struct Case {
    const char* plotgen;
    bool quick;
    const char* group = nullptr;  // a file of several groups read for this one
  };
  const Case cases[] = {{"--count 50 --hours 240", true},
                        {"--count 50 --hours 240 --model aermod", true},
                        {"--count 50 --hours 240 --model aermod --groups 2", true, "G2"},
                        {"--count 50 --hours 240 --model aermod --groups 2", true, "ALL"},
                        {"--count 50 --hours 240 --model aermod --exp", false}};
  constexpr std::int64_t kPositions = 50;
  constexpr std::int64_t kHours = 240;
  for (const Case& c : cases) {
    ScratchDir dir;
    plotgen(dir, std::string(c.plotgen) + " --seed 3");
    const auto where = receptors_of(dir);
    const PlotReading reading = c.group != nullptr
                                    ? reading_of_group(dir.file("plot.txt"), c.group)
                                    : PlotReading{layout_of(dir.file("plot.txt")), kEveryYear};
    const std::int64_t runs_per_hour = c.group != nullptr ? 2 : 1;
    const auto bytes = static_cast<std::int64_t>(read_bytes(dir.file("plot.txt")).size());
    struct Sharing {
      unsigned threads;  // 0: in order
      std::int64_t piece;
    };
    for (const Sharing sharing : {Sharing{0, 1 << 20}, Sharing{1, 1 << 20}, Sharing{3, 8192}}) {
      SCOPED_TRACE(std::string(c.plotgen) + ", threads " + std::to_string(sharing.threads) +
                   ", pieces of " + std::to_string(sharing.piece));
      ScanReads reads;
      const Pass pass = run_pass(dir.file("plot.txt"), where, 10, 1.0f, sharing.threads,
                                 sharing.piece, reading, true, true, &reads);
      ASSERT_TRUE(pass.complete);
      const std::int64_t threads = std::max(sharing.threads, 1u);
      const std::int64_t pieces = sharing.threads == 0 ? 1 : bytes / sharing.piece + 1;
      if (c.quick) {
        EXPECT_LE(reads.general, runs_per_hour * kHours + pieces + threads * kPositions);
      } else {
        EXPECT_GE(reads.general, kPositions * kHours);
      }
    }
  }
}

// The date of hour n of January (n from 1): YYMMDDHH.
std::string hour_date(int n) {
  const int day = (n - 1) / 24 + 1;
  const int hour = (n - 1) % 24 + 1;
  return "9801" + std::string{static_cast<char>('0' + day / 10), static_cast<char>('0' + day % 10),
                              static_cast<char>('0' + hour / 10),
                              static_cast<char>('0' + hour % 10)};
}

// Records that do not fit their slot: each receptor's scan stops at the first of its
// own, the others go on; the shared pass finds the same on every split of the file.
TEST(ParallelScan, RecordsThatDoNotFitTheirSlot) {
  const std::vector<std::pair<float, float>> where = {{1, 2}, {3, 4}, {5, 6}, {1, 2}};
  // Two days of records for A (1, 2), B (3, 4) and C (5, 6), hour after hour.
  auto file = [](const std::function<void(std::vector<std::string>&, int, int)>& edit,
                 bool blank_hours) {
    std::vector<std::string> lines = header();
    const char* positions[][2] = {{"1.0", "2.0"}, {"3.0", "4.0"}, {"5.0", "6.0"}};
    for (int h = 1; h <= 48; ++h) {
      for (int p = 0; p < 3; ++p) {
        std::string date = hour_date(h);
        if (blank_hours) date[6] = date[7] = ' ';
        lines.push_back(
            record(positions[p][0], positions[p][1], std::to_string(p * 100 + h) + ".5", date));
        if (edit) edit(lines, h, p);
      }
    }
    return joined(lines);
  };
  struct Case {
    const char* what;
    std::string text;
    // What each target that is not full met, with "@" for "(channel 10, <file>, line".
    std::vector<std::string> short_by;
  };
  const std::string wrong_hour =
      ": a record written twice, a missing hour, or two receptors at "
      "one position";
  const std::string cut = ", columns 30-42): its line ends before its concentration field does";
  const Case cases[] = {
      {"B's record of hour 30 written twice",
       file(
           [](std::vector<std::string>& lines, int h, int p) {
             if (h == 30 && p == 1) lines.push_back(lines.back());
           },
           false),
       {"hour 06 where hour 07 of 2 January was due @ 98)" + wrong_hour}},
      {"C's hour 5 missing",
       file(
           [](std::vector<std::string>& lines, int h, int p) {
             if (h == 5 && p == 2) lines.pop_back();
           },
           false),
       {"hour 06 where hour 05 of 1 January was due @ 25)" + wrong_hour}},
      {"B at A's position from hour 40",
       file(
           [](std::vector<std::string>& lines, int h, int p) {
             if (h >= 40 && p == 1) lines.back().replace(0, 28, lines[lines.size() - 2], 0, 28);
           },
           false),
       {"hour 16 where hour 17 of 2 January was due @ 127)" + wrong_hour, "end of file @ 153)",
        "hour 16 where hour 17 of 2 January was due @ 127)" + wrong_hour}},
      {"A's record of hour 20 cut to its coordinates",
       file(
           [](std::vector<std::string>& lines, int h, int p) {
             if (h == 20 && p == 0) lines.back().resize(35);
           },
           false),
       {"record cut short @ 66" + cut, "record cut short @ 66" + cut}},
      {"the last record cut, hour columns blank",
       file(
           [](std::vector<std::string>& lines, int h, int p) {
             if (h == 48 && p == 2) lines.back().resize(30);
           },
           true),
       {"record cut short @ 152" + cut}},
      {"hour columns blank, C's hour 5 missing",
       file(
           [](std::vector<std::string>& lines, int h, int p) {
             if (h == 5 && p == 2) lines.pop_back();
           },
           true),
       {"end of file @ 152)"}},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    write_bytes(dir.file("plot.txt"), c.text);
    const Pass reference = run_pass(dir.file("plot.txt"), where, 2, 1.0f, 0, 1 << 20);
    EXPECT_FALSE(reference.complete) << c.what;
    std::vector<std::string> short_by;
    for (std::string text : c.short_by) {
      text.replace(text.find('@'), 1, "(channel 10, " + dir.file("plot.txt") + ", line");
      short_by.push_back("tolvane-2: " + text);
    }
    EXPECT_EQ(reference.short_by, short_by) << c.what;
    for (unsigned threads : {2u, 3u}) {
      for (std::int64_t piece : {61, 997, 1 << 20}) {
        for (bool by_hour : {true, false}) {
          SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads) +
                       ", pieces of " + std::to_string(piece) + (by_hour ? ", by hour" : ""));
          expect_same(run_pass(dir.file("plot.txt"), where, 2, 1.0f, threads, piece, {}, by_hour),
                      reference);
        }
      }
    }
  }
}

// A plain file that shrinks while the pass reads it mapped: the pieces past its new
// end are read from the file instead, so every value taken is the file's own (none
// is a zero from past its end), and the pass ends as at the end of the file. The cut
// comes from another thread once the pass has begun; an attempt in which the pass
// ended first proves nothing and is made again.
TEST(ParallelScan, AMappedFileThatShrinksDuringThePassIsReadInstead) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not hand a bus error to the program's handler";
#endif
  ScratchDir dir;
  plotgen(dir, "--count 5 --hours 8760 --seed 5");
  const std::string text = read_bytes(dir.file("plot.txt"));
  const auto where = receptors_of(dir);
  const Pass reference = run_pass(dir.file("plot.txt"), where, 365, 0.5f, 0, 1 << 20);
  ASSERT_TRUE(reference.complete);
  const auto cut_at = static_cast<std::uintmax_t>(text.size() / 2 / 4096 * 4096 + 1000);
  bool cut_during_pass = false;
  for (int attempt = 0; attempt < 5 && !cut_during_pass; ++attempt) {
    write_bytes(dir.file("plot.txt"), text);
    note_scan_offset(0);
    std::thread cutter([&] {
      while (scan_offset_reached() < static_cast<std::int64_t>(text.size() / 8)) {
        std::this_thread::yield();
      }
      std::filesystem::resize_file(dir.file("plot.txt"), cut_at);
    });
    const Pass pass = run_pass(dir.file("plot.txt"), where, 365, 0.5f, 1, 997);
    cutter.join();
    if (pass.complete) continue;
    cut_during_pass = true;
    EXPECT_EQ(pass.failure.fault, Fault::end_of_file);
    for (std::size_t i = 0; i < where.size(); ++i) {
      ASSERT_LT(pass.found[i], reference.found[i]);
      const auto found = static_cast<std::size_t>(pass.found[i]);
      EXPECT_EQ(std::vector(pass.bits[i].begin(), pass.bits[i].begin() + found),
                std::vector(reference.bits[i].begin(), reference.bits[i].begin() + found));
    }
  }
  EXPECT_TRUE(cut_during_pass);
}

TEST(ParallelScan, LongLinesCarriageReturnsAndAnUnterminatedLastLine) {
  // Twelve rounds fill both grids of one day before the last line; eleven do not.
  for (int rounds : {12, 11}) {
    ScratchDir dir;
    std::string text = joined(header());
    const auto a = [](int hour) {
      return record("100.00000", "200.00000", "1.5", hour_date(hour));
    };
    const auto b = [](int hour) {
      return record("300.00000", "400.00000", "2.5", hour_date(hour));
    };
    for (int h = 0; h < rounds; ++h) {
      text += a(2 * h + 1) + std::string(9000, ' ') + "\n";  // longer than the read past a piece
      text += b(2 * h + 1) + "\r\n";
      // The carriage return hides the date: the record is taken without its hour.
      text += a(2 * h + 2).substr(0, 60) + "\r" + "junk that the carriage return hides\n";
      text += b(2 * h + 2) + "\n";
    }
    text += b(2 * rounds + 1);  // no line feed at the end
    write_bytes(dir.file("packed"), text);
    const std::vector<std::pair<float, float>> targets = {{100, 200}, {300, 400}};
    const Pass reference = run_pass(dir.file("packed"), targets, 1, 1.0f, 0, 1 << 20);
    EXPECT_EQ(reference.complete, rounds == 12);
    for (Packing packing : {Packing::plain, Packing::gzip, Packing::zstd}) {
      if (!testing::packing_built(packing)) continue;
      write_bytes(dir.file("packed"), packed(text, packing));
      for (unsigned threads : {2u, 4u}) {
        for (std::int64_t piece : {50, 4000, 9100, 1 << 20}) {
          SCOPED_TRACE(std::to_string(rounds) + " rounds, " + packing_name(packing) + ", threads " +
                       std::to_string(threads) + ", pieces of " + std::to_string(piece));
          expect_same(run_pass(dir.file("packed"), targets, 1, 1.0f, threads, piece), reference);
        }
      }
    }
  }
  if (!kZstdBuilt) GTEST_SKIP() << "this build reads no zstd files: the zstd file is not read";
}

// Receptors on one northing (a transect) or one easting spread over the position
// index like any others, and each still takes exactly its own records.
TEST(ParallelScan, TransectsAndColumnsOfReceptors) {
  for (bool one_northing : {true, false}) {
    ScratchDir dir;
    std::string text = joined(header());
    std::vector<std::pair<float, float>> where;
    constexpr int kPositions = 300;
    for (int i = 0; i < kPositions; ++i) {
      const float moving = 431000.0f + 10.0f * static_cast<float>(i);
      where.push_back(one_northing ? std::pair{moving, 4180000.0f} : std::pair{431000.0f, moving});
    }
    for (int h = 0; h < 24; ++h) {
      for (int i = 0; i < kPositions; ++i) {
        const std::string moving = std::to_string(431000 + 10 * i) + ".00000";
        const std::string value = std::to_string(i) + "." + std::to_string(h);
        text += (one_northing ? record(moving, "4180000.00000", value, hour_date(h + 1))
                              : record("431000.00000", moving, value, hour_date(h + 1))) +
                "\n";
      }
    }
    write_bytes(dir.file("plot.txt"), text);
    const Pass reference = run_pass(dir.file("plot.txt"), where, 1, 1.0f, 0, 1 << 20);
    ASSERT_TRUE(reference.complete);
    EXPECT_EQ(reference.bits[7][0], std::bit_cast<std::uint32_t>(7.0f));
    EXPECT_EQ(reference.bits[7][23], std::bit_cast<std::uint32_t>(7.23f));
    for (std::int64_t piece : {997, 1 << 16}) {
      SCOPED_TRACE(std::string(one_northing ? "one northing" : "one easting") + ", pieces of " +
                   std::to_string(piece));
      expect_same(run_pass(dir.file("plot.txt"), where, 1, 1.0f, 3, piece), reference);
    }
  }
}

TEST(ParallelScan, AGridFullEarlyGoesOnMeetingRecords) {
  // A fills on its own first; its later records stand between B's until B fills.
  ScratchDir dir;
  std::string text = joined(header());
  const auto a = [](int hour) { return record("100.00000", "200.00000", "1.5", hour_date(hour)); };
  const auto b = [](int hour) { return record("300.00000", "400.00000", "2.5", hour_date(hour)); };
  for (int h = 1; h <= 24; ++h) text += a(h) + "\n";
  for (int h = 1; h <= 30; ++h) text += b(h) + "\n" + a(24 + h) + "\n";
  write_bytes(dir.file("plot.txt"), text);
  const std::vector<std::pair<float, float>> targets = {{100, 200}, {300, 400}};
  const Pass reference = run_pass(dir.file("plot.txt"), targets, 1, 1.0f, 0, 1 << 20);
  EXPECT_EQ(reference.line_after, 8 + 24 + 47);
  for (unsigned threads : {2u, 3u}) {
    for (std::int64_t piece : {300, 2000, 1 << 20}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", pieces of " + std::to_string(piece));
      expect_same(run_pass(dir.file("plot.txt"), targets, 1, 1.0f, threads, piece), reference);
    }
  }
}

}  // namespace
}  // namespace tolvane::testing
