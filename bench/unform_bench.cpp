// The pass over a binary POSTFILE of a 500-receptor year, against reading the same
// file through its byte source alone (what `cat` does with it), in bytes/s of the
// file. The grids are touched once before the timing, as a run's first batch would
// have them after its first pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inputs/plot.hpp"
#include "inputs/unform.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kReceptors = 500;
constexpr int kHours = 8760;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

// One record per hour of 1998: KURDAT, period 1, group ALL, a value per receptor.
const fs::path& binary_year() {
  static const fs::path path = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path file = fs::path(tmp != nullptr ? tmp : "/tmp") / "tolvane-unform-bench.bin";
    const std::uint32_t body = 16 + kReceptors * 8;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(kHours) * (body + 8));
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int hour = 0;
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= kMonthDays[month - 1]; ++day) {
        for (int h = 1; h <= 24; ++h, ++hour) {
          put_u32(bytes, body);
          put_u32(bytes, static_cast<std::uint32_t>(98000000 + month * 10000 + day * 100 + h));
          put_u32(bytes, 1);
          bytes += "ALL     ";
          for (int r = 0; r < kReceptors; ++r) {
            const double value = (hour * 7 + r * 13) % 1000 * 0.01;
            char raw[8];
            std::memcpy(raw, &value, 8);
            bytes.append(raw, 8);
          }
          put_u32(bytes, body);
        }
      }
    }
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return file;
  }();
  return path;
}

void BM_UnformPass500(benchmark::State& state) {
  using namespace tolvane;
  const fs::path& file = binary_year();
  InputChannel plot;
  plotopen(plot, file.string());
  auto grids = std::make_unique<HourlyGrid[]>(kReceptors);
  std::vector<SeriesTarget> targets;
  for (int r = 0; r < kReceptors; ++r) targets.push_back({0, 0, &grids[r], 0});
  UnformReading reading;
  reading.body_bytes = 16 + kReceptors * 8;
  reading.group = "ALL";
  for (auto _ : state) {
    const ScanOutcome outcome = unform_scan(plot, targets, 0, 365, 1.0f, reading);
    benchmark::DoNotOptimize(outcome.complete);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(file)));
  plotclose(plot);
}
BENCHMARK(BM_UnformPass500)->Unit(benchmark::kMillisecond);

// The file read through its byte source in cat's 128 KiB blocks, nothing else.
void BM_UnformReadOnly500(benchmark::State& state) {
  using namespace tolvane;
  const fs::path& file = binary_year();
  InputChannel plot;
  plotopen(plot, file.string());
  std::vector<char> block(128 << 10);
  for (auto _ : state) {
    rewind_input(plot);
    std::int64_t total = 0;
    for (std::int64_t n; (n = plot.source.read(block.data(), block.size())) > 0;) total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(file)));
  plotclose(plot);
}
BENCHMARK(BM_UnformReadOnly500)->Unit(benchmark::kMillisecond);

}  // namespace
