// Fixed-column fields on the values the files carry: ES8.2 concentrations of the
// day lines (and whole day lines), F10.5 coordinates of the districts file, F13.5 eastings and
// northings, and F13.5 fields of the plot file read back.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "outputs/airquality.hpp"
#include "records/fields.hpp"

namespace {

constexpr std::size_t kCount = 4096;  // a power of two, for the index mask

std::vector<float> concentrations() {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> exponent(-6.0, 3.0);
  std::vector<float> values(kCount);
  for (auto& v : values) v = static_cast<float>(std::pow(10.0, exponent(random)));
  for (std::size_t i = 0; i < kCount; i += 16) values[i] = 0.0f;  // calm hours
  return values;
}

std::vector<float> uniform(double low, double high) {
  std::mt19937 random(2);
  std::uniform_real_distribution<double> value(low, high);
  std::vector<float> values(kCount);
  for (auto& v : values) v = static_cast<float>(value(random));
  return values;
}

void run_output(benchmark::State& state, const std::vector<float>& values, char kind, int w,
                int d) {
  char field[16];
  std::size_t i = 0;
  for (auto _ : state) {
    if (kind == 'E') {
      tolvane::put_scientific(field, w, d, values[i++ & (kCount - 1)]);
    } else if (kind == '8') {
      tolvane::put_es8_2(field, values[i++ & (kCount - 1)]);
    } else {
      tolvane::put_fixed(field, w, d, values[i++ & (kCount - 1)]);
    }
    benchmark::DoNotOptimize(field);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w);
}

void BM_PutScientific_ES8_2(benchmark::State& state) {
  static const auto values = concentrations();
  run_output(state, values, 'E', 8, 2);
}
BENCHMARK(BM_PutScientific_ES8_2);

// The same values through the day lines' own ES8.2 writer.
void BM_PutEs8_2(benchmark::State& state) {
  static const auto values = concentrations();
  run_output(state, values, '8', 8, 2);
}
BENCHMARK(BM_PutEs8_2);

// A year of day lines of one receptor, as a plot file's values give them: F13.5
// values mostly from 0.01 to 1000 read as floats and divided by a unit factor of 10,
// a third of the hours calm (exact zeros). Items are hourly values.
void BM_AqDayBlock(benchmark::State& state) {
  constexpr int kDays = 365;
  static const auto hours = [] {
    std::mt19937 random(4);
    std::uniform_real_distribution<double> exponent(-2.0, 3.0);
    std::vector<float> values(24 * kDays);
    for (std::size_t i = 0; i < values.size(); ++i) {
      double five_decimals = std::round(std::pow(10.0, exponent(random)) * 1e5) / 1e5;
      values[i] = random() % 3 == 0 ? 0.0f : static_cast<float>(five_decimals) / 10.0f;
    }
    return values;
  }();
  static const auto dates = [] {
    std::vector<std::int32_t> mmdd(kDays);
    for (int d = 0; d < kDays; ++d)
      mmdd[static_cast<std::size_t>(d)] = 101 + d % 31 + 100 * (d / 31);
    return mmdd;
  }();
  std::string block;
  for (auto _ : state) {
    tolvane::aq_day_block(block, hours, dates, kDays, 1998);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 24 * kDays);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDays *
                          static_cast<std::int64_t>(tolvane::kDayLineLength + 2));
}
BENCHMARK(BM_AqDayBlock);

void BM_PutFixed_F10_5(benchmark::State& state) {
  static const auto values = uniform(-110.0, 45.0);
  run_output(state, values, 'F', 10, 5);
}
BENCHMARK(BM_PutFixed_F10_5);

void BM_PutFixed_F13_5(benchmark::State& state) {
  static const auto values = uniform(300000.0, 4500000.0);
  run_output(state, values, 'F', 13, 5);
}
BENCHMARK(BM_PutFixed_F13_5);

// Plot file fields as the model writes them, in record order: easting, northing
// (on a 50 m grid) and concentration, each in F13.5.
std::vector<std::string> plot_fields() {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> step(0, 2000);
  std::vector<float> small = concentrations();
  std::vector<std::string> fields(kCount, std::string(13, ' '));
  for (std::size_t i = 0; i < kCount; ++i) {
    float v = i % 3 == 0   ? 400000.0f + 50.0f * static_cast<float>(step(random))
              : i % 3 == 1 ? 4400000.0f + 50.0f * static_cast<float>(step(random))
                           : small[i];
    tolvane::put_fixed(fields[i].data(), 13, 5, v);
  }
  return fields;
}

void BM_GetReal_F13_5(benchmark::State& state) {
  static const auto fields = plot_fields();
  std::size_t i = 0;
  float value = 0.0f;
  for (auto _ : state) {
    auto status = tolvane::get_real(fields[i++ & (kCount - 1)], 5, value);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 13);
}
BENCHMARK(BM_GetReal_F13_5);

}  // namespace
