// The pass shared among threads against the pass record after record, on the same
// plot file: both must fill every grid bit for bit alike, end on the same fault and
// leave the channel at the same line and record. The first four bytes choose the
// threads, the piece size, how values are placed, mapped or read, the days and the
// year; the rest is the plot file. The targets are the positions of the first three
// data records, one of them twice, and at times one that no record holds.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inputs/plot.hpp"
#include "inputs/series.hpp"
#include "private_folder.hpp"
#include "tests/inputs/plot_read.hpp"

using namespace tolvane;

namespace {

struct Choices {
  unsigned threads;
  std::int64_t piece_bytes;
  bool place_by_hour;
  bool map_file;
  bool unmatched_target;
  int days;
  std::int32_t year;
};

Choices choices_of(const std::uint8_t* bytes) {
  static constexpr std::int64_t kPieces[] = {1, 7, 61, 200, 997, 4096, 65536, 1 << 20};
  Choices c;
  c.threads = 1 + bytes[0] % 4;
  c.place_by_hour = (bytes[0] & 0x10) != 0;
  c.map_file = (bytes[0] & 0x20) != 0;
  c.unmatched_target = (bytes[0] & 0x40) != 0;
  c.piece_bytes = kPieces[bytes[1] % 8] + bytes[1] / 8;
  c.days = 1 + bytes[2] % 2;
  c.year = bytes[3] < 128 ? kEveryYear : bytes[3] % 100;
  return c;
}

struct Pass {
  bool complete = false;
  std::string failure;
  std::vector<std::int64_t> found;
  std::vector<std::vector<std::uint32_t>> bits;  // hours then dates, bit for bit
  std::int64_t line_after = 0;
  std::string next_record;
};

// The layout the header states and the positions of the first data records; false
// when the header is not one the run reads on.
bool read_header(const std::string& file, PlotLayout& layout,
                 std::vector<std::pair<float, float>>& where) {
  InputChannel plot;
  try {
    plotopen(plot, file);
    if (!plotcheck(plot)) return false;
    plotcount(plot);
    layout = read_plot_layout(plot);
    plotrewind(plot);
    plotskipheader(plot);
    for (int i = 0; i < 3; ++i) {
      const PlotRecord r = plotread(plot, layout);
      where.emplace_back(r.easting, r.northing);
    }
  } catch (const RecordFailure&) {
  }
  return !where.empty();
}

Pass run_pass(const std::string& file, const std::vector<std::pair<float, float>>& where,
              const PlotReading& reading, const Choices& c, bool in_order) {
  Pass pass;
  InputChannel plot;
  plotopen(plot, file);
  std::vector<std::unique_ptr<HourlyGrid>> grids;
  std::vector<SeriesTarget> targets;
  for (auto [x, y] : where) {
    grids.push_back(std::make_unique<HourlyGrid>());
    targets.push_back({x, y, grids.back().get(), 0});
  }
  ScanTuning tuning;
  tuning.threads = in_order ? 1 : c.threads;
  tuning.piece_bytes = c.piece_bytes;
  tuning.place_by_hour = c.place_by_hour;
  tuning.map_file = c.map_file;
  tuning.in_order = in_order;
  try {
    const ScanOutcome outcome = series_scan(plot, targets, c.days, 0.5f, reading, tuning);
    pass.complete = outcome.complete;
    if (outcome.failure) pass.failure = diagnostic(*outcome.failure);
  } catch (const RecordFailure& failure) {
    pass.failure = "thrown: " + diagnostic(failure.error());
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pass.found.push_back(targets[i].found);
    std::vector<std::uint32_t> bits;
    for (std::int64_t k = 0; k < targets[i].found; ++k) {
      bits.push_back(std::bit_cast<std::uint32_t>(grids[i]->hours[static_cast<std::size_t>(k)]));
    }
    for (std::int64_t d = 0; d < targets[i].found / kHoursPerDay; ++d) {
      bits.push_back(static_cast<std::uint32_t>(grids[i]->date[static_cast<std::size_t>(d)]));
    }
    pass.bits.push_back(std::move(bits));
  }
  pass.line_after = plot.reader.line_number();
  try {
    std::string_view next;
    if (try_read_record(plot, next)) pass.next_record = std::string(next);
  } catch (const RecordFailure& failure) {
    pass.next_record = "thrown: " + diagnostic(failure.error());
  }
  return pass;
}

[[noreturn]] void differ(const char* what, const Choices& c) {
  std::fprintf(stderr,
               "the shared pass and the pass in order differ in %s (threads %u, pieces of %lld, "
               "%s, %s, %d days)\n",
               what, c.threads, static_cast<long long>(c.piece_bytes),
               c.place_by_hour ? "by hour" : "in order", c.map_file ? "mapped" : "read", c.days);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const Choices c = choices_of(data);
  data += 4;
  size -= 4;
  const std::filesystem::path& folder = fuzzing::private_folder();
  if (folder.empty()) return 0;
  // A file by name, as the run opens it, so that it can be mapped or read.
  const std::string file = (folder / "plot").string();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return 0;
  }
  PlotLayout layout;
  std::vector<std::pair<float, float>> where;
  if (!read_header(file, layout, where)) return 0;
  where.push_back(where.back());  // two targets at one position
  if (c.unmatched_target) where.emplace_back(std::nanf(""), where.front().second);
  const PlotReading reading{layout, c.year};

  const Pass reference = run_pass(file, where, reading, c, true);
  const Pass shared = run_pass(file, where, reading, c, false);
  if (shared.complete != reference.complete) differ("whether every grid is full", c);
  if (shared.failure != reference.failure) {
    std::fprintf(stderr, "in order: %s\nshared: %s\n", reference.failure.c_str(),
                 shared.failure.c_str());
    differ("the fault", c);
  }
  if (shared.found != reference.found) differ("the values found", c);
  if (shared.bits != reference.bits) differ("the values or dates", c);
  if (shared.line_after != reference.line_after) differ("the line it ends on", c);
  if (shared.next_record != reference.next_record) differ("the record read next", c);
  return 0;
}
