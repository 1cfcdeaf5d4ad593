// Exhaustive check of the real output fields against the C library's own exact
// rounding (glibc's printf rounds the exact binary value correctly, exact halfway
// cases to even, as the fields must):
//   - ES8.2 for every positive finite float against "%.2E", both the general writer
//     and the day lines' own;
//   - the day lines' ES8.2 against the general writer for every other bit pattern:
//     zeros, negative values, Inf and NaN;
//   - F10.5 for every float of magnitude up to 360 (every latitude and longitude the
//     conversion gives for zones 0 to 61, with room to spare) against "%10.5f",
//     a value that rounds to all zeros written without its minus sign.
// Minutes of CPU in full: `make exhaustive` runs it. --stride N checks every Nth bit
// pattern of each range instead, which `make test` does; --threads N sets the threads
// (default: every core).
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "records/fields.hpp"

namespace {

using tolvane::put_es8_2;
using tolvane::put_fixed;
using tolvane::put_scientific;

// The expected ES8.2 text of a positive finite float.
void expected_scientific(char (&out)[16], float value) {
  std::snprintf(out, sizeof out, "%.2E", static_cast<double>(value));
}

// The general writer's ES8.2 text, for the values printf does not give.
void general_scientific(char (&out)[16], float value) {
  put_scientific(out, 8, 2, value);
  out[8] = '\0';
}

// The expected F10.5 text: printf's, but a value whose shown digits are all zero has
// no sign.
void expected_fixed(char (&out)[16], float value) {
  std::snprintf(out, sizeof out, "%10.5f", static_cast<double>(value));
  char* minus = std::strchr(out, '-');
  if (minus != nullptr && std::strspn(minus + 1, "0.") == std::strlen(minus + 1)) *minus = ' ';
}

struct Check {
  const char* name;
  std::uint32_t first_bits;  // the floats checked, as bit patterns first..last
  std::uint32_t last_bits;
  int width;
  void (*expected)(char (&)[16], float);
  void (*put)(char*, float);
};

struct Mismatches {
  std::atomic<std::uint64_t> count{0};
  std::mutex shown_mutex;
  int shown = 0;
};

// The bit patterns first + k * stride for k from `from` to `to`.
void check_range(const Check& c, std::uint64_t stride, std::uint64_t from, std::uint64_t to,
                 Mismatches& m) {
  char want[16];
  char got[16];
  for (std::uint64_t k = from; k <= to; ++k) {
    const std::uint64_t bits = c.first_bits + k * stride;
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    c.expected(want, value);
    c.put(got, value);
    if (std::memcmp(want, got, static_cast<std::size_t>(c.width)) == 0 && want[c.width] == '\0') {
      continue;
    }
    m.count.fetch_add(1, std::memory_order_relaxed);
    const std::lock_guard lock(m.shown_mutex);
    if (m.shown++ < 20) {
      std::printf("%s of %.9g (bits %08x): \"%.*s\", expected \"%s\"\n", c.name,
                  static_cast<double>(value), static_cast<unsigned>(bits), c.width, got, want);
    }
  }
}

// How many bit patterns of the range a stride visits.
std::uint64_t visited(const Check& c, std::uint64_t stride) {
  return (std::uint64_t{c.last_bits} - c.first_bits) / stride + 1;
}

std::uint64_t run(const Check& c, std::uint64_t stride, unsigned threads) {
  Mismatches m;
  constexpr std::uint64_t kChunk = 1 << 20;
  const std::uint64_t count = visited(c, stride);
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        const std::uint64_t from = next.fetch_add(kChunk);
        if (from >= count) return;
        check_range(c, stride, from, std::min(from + kChunk, count) - 1, m);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  return m.count.load();
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::thread::hardware_concurrency();
  std::uint64_t stride = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::string_view(argv[i]) == "--stride" && i + 1 < argc) {
      stride = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: %s [--threads N] [--stride N]\n", argv[0]);
      return 64;
    }
  }
  if (threads == 0) threads = 1;
  if (stride == 0) stride = 1;

  const std::uint32_t smallest = 1;  // the smallest positive subnormal
  const std::uint32_t largest = std::bit_cast<std::uint32_t>(3.4028235e38f);
  const std::uint32_t up_to_360 = std::bit_cast<std::uint32_t>(360.0f);
  const std::uint32_t minus = 0x80000000u;
  const std::uint32_t inf = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
  const Check checks[] = {
      {"ES8.2", smallest, largest, 8, expected_scientific,
       [](char* out, float v) { put_scientific(out, 8, 2, v); }},
      {"day ES8.2", smallest, largest, 8, expected_scientific, put_es8_2},
      {"day ES8.2", 0, 0, 8, general_scientific, put_es8_2},
      {"day ES8.2", inf, 0xffffffffu, 8, general_scientific, put_es8_2},
      {"F10.5", 0, up_to_360, 10, expected_fixed,
       [](char* out, float v) { put_fixed(out, 10, 5, v); }},
      {"F10.5", minus, minus | up_to_360, 10, expected_fixed,
       [](char* out, float v) { put_fixed(out, 10, 5, v); }},
  };
  std::uint64_t total = 0;
  for (const Check& c : checks) {
    const std::uint64_t values = visited(c, stride);
    const std::uint64_t bad = run(c, stride, threads);
    std::printf("%s: %llu values from %.9g to %.9g (bits %08x to %08x), %llu mismatches\n", c.name,
                static_cast<unsigned long long>(values),
                static_cast<double>(std::bit_cast<float>(c.first_bits)),
                static_cast<double>(std::bit_cast<float>(c.last_bits)),
                static_cast<unsigned>(c.first_bits), static_cast<unsigned>(c.last_bits),
                static_cast<unsigned long long>(bad));
    total += bad;
  }
  return total == 0 ? 0 : 1;
}
