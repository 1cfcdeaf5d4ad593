// Fixed-column fields on the values the files carry: ES8.2 concentrations of the
// day lines, F10.5 coordinates of the districts file, F13.5 eastings and
// northings, and F13.5 fields of the plot file read back.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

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
