#include "records/fields.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records/text_cut.hpp"

namespace tolvane {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kTiny = std::numeric_limits<float>::denorm_min();
constexpr float kMax = std::numeric_limits<float>::max();

std::string integer_field(int w, std::int32_t v) {
  std::string out(static_cast<std::size_t>(w), '?');
  put_integer(out.data(), w, v);
  return out;
}

std::string text_field(int w, std::string_view v) {
  std::string out(static_cast<std::size_t>(w), '?');
  put_text(out.data(), w, v);
  return out;
}

// kind 'F' (Fw.d), 'E' (ESw.d) or 'D' (the day lines' ES8.2, w and d ignored).
std::string real_field(char kind, int w, int d, float v) {
  std::string out(static_cast<std::size_t>(w), '?');
  if (kind == 'F') {
    put_fixed(out.data(), w, d, v);
  } else if (kind == 'D') {
    put_es8_2(out.data(), v);
  } else {
    put_scientific(out.data(), w, d, v);
  }
  return out;
}

// --- output ------------------------------------------------------------------

struct IntegerOut {
  int w;
  std::int32_t value;
  const char* expected;
};

const IntegerOut kIntegerOut[] = {
    {4, 1998, "1998"},
    {4, -5, "  -5"},
    {4, 12345, "****"},
    {3, 0, "  0"},
    {4, -999, "-999"},
    {3, -100, "***"},
    {11, std::numeric_limits<std::int32_t>::min(), "-2147483648"},
    {10, std::numeric_limits<std::int32_t>::min(), "**********"},
    {10, std::numeric_limits<std::int32_t>::max(), "2147483647"},
};

TEST(IntegerOutput, FieldRule) {
  for (const auto& c : kIntegerOut) {
    EXPECT_EQ(integer_field(c.w, c.value), c.expected) << "I" << c.w << " " << c.value;
  }
}

TEST(TextOutput, CutOrRightJustified) {
  const std::string name = "Receptor name of 25 chars";
  ASSERT_EQ(name.size(), 25u);
  EXPECT_EQ(text_field(12, name), "Receptor nam");
  EXPECT_EQ(text_field(25, name), name);
  EXPECT_EQ(text_field(30, name), "     " + name);
  EXPECT_EQ(text_field(3, ""), "   ");
}

struct RealOut {
  char kind;  // 'F' or 'E' (ES)
  int w;
  int d;
  float value;
  const char* expected;
};

const RealOut kRealOut[] = {
    {'F', 6, 3, 0.5f, " 0.500"},
    {'F', 6, 3, -0.5f, "-0.500"},
    {'F', 6, 3, 36.1447105f, "36.145"},
    {'F', 6, 3, -33.5f, "******"},
    {'F', 6, 3, -0.0004f, " 0.000"},
    {'F', 6, 3, -0.0006f, "-0.001"},
    {'F', 6, 3, 0.0f, " 0.000"},
    {'F', 6, 3, -0.0f, " 0.000"},
    {'F', 5, 3, -0.5f, "-.500"},
    {'F', 4, 3, 0.5f, ".500"},
    {'F', 4, 3, -0.5f, "****"},
    {'F', 4, 3, 0.0f, ".000"},
    {'F', 4, 3, -0.0004f, ".000"},
    {'F', 3, 3, 0.0f, "***"},
    {'F', 8, 3, 99.9996f, " 100.000"},
    {'F', 8, 3, -105.25f, "-105.250"},
    {'F', 10, 5, 40.5f, "  40.50000"},
    {'F', 10, 5, 0.000006f, "   0.00001"},
    {'F', 13, 5, 4512345.5f, "4512345.50000"},
    {'F', 13, 5, 12345678.0f, "*************"},
    {'F', 13, 5, 1234567.125f, "1234567.12000"},
    {'F', 13, 5, 512345.03125f, " 512345.03100"},
    {'F', 13, 5, 431050.0f, " 431050.00000"},
    {'F', 13, 5, 999999.9375f, " 999999.93800"},  // nine digits, a halfway case
    {'F', 5, 2, 0.125f, " 0.12"},
    {'F', 5, 2, 0.375f, " 0.38"},
    {'F', 4, 0, 2.5f, "  2."},
    {'F', 4, 0, 3.5f, "  4."},
    {'F', 12, 2, 123456792.0f, "123456792.00"},
    {'F', 12, 0, 1e10f, "10000000000."},
    {'F', 10, 5, kInf, "Inf       "},
    {'F', 10, 5, -kInf, "-Inf      "},
    {'F', 10, 5, kNaN, "NaN       "},
    {'F', 10, 5, -kNaN, "-NaN      "},
    {'F', 3, 1, kInf, "Inf"},
    {'F', 3, 1, -kInf, "***"},
    {'E', 8, 2, 12.3456f, "1.23E+01"},
    {'E', 8, 2, 0.0f, "0.00E+00"},
    {'E', 8, 2, -0.0f, "0.00E+00"},
    {'E', 7, 2, 0.0f, ".00E+00"},
    {'E', 6, 2, 0.0f, "******"},
    {'E', 8, 2, 0.00012345f, "1.23E-04"},
    {'E', 8, 2, 9.996f, "1.00E+01"},
    {'E', 8, 2, kTiny, "1.40E-45"},
    {'E', 8, 2, kMax, "3.40E+38"},
    {'E', 8, 2, -1.0f, "********"},
    {'E', 9, 2, -1.0f, "-1.00E+00"},
    {'E', 8, 2, 1.125f, "1.12E+00"},
    {'E', 8, 2, 1.375f, "1.38E+00"},
    {'E', 8, 2, 1000.0f, "1.00E+03"},
    {'E', 10, 2, 5.0f, "  5.00E+00"},
    {'E', 6, 0, 7.5f, "8.E+00"},
    {'E', 16, 10, 1.0f / 3.0f, "3.3333334300E-01"},
    {'E', 8, 2, kNaN, "NaN     "},
    {'E', 8, 2, -kInf, "-Inf    "},
};

TEST(RealOutput, FieldRules) {
  for (const auto& c : kRealOut) {
    EXPECT_EQ(real_field(c.kind, c.w, c.d, c.value), c.expected)
        << c.kind << c.w << "." << c.d << " of " << c.value;
  }
}

// The day lines' own ES8.2 writer at its boundaries, each value also through the
// general writer: carries to a new digit, exact halfway cases (to the even digit) and
// their neighbours, floats next to powers of ten, the ends of the normal range (and
// past them, where the general writer takes over), zeros, negative values and not
// finite ones.
TEST(RealOutput, DayLinesEs82AtItsBoundaries) {
  const float normal_min = std::numeric_limits<float>::min();
  const struct {
    float value;
    const char* expected;
  } cases[] = {
      {9.995f, "9.99E+00"},  // 9.99499988...
      {9.996f, "1.00E+01"},
      {99.95f, "9.99E+01"},  // 99.9499969...
      {999.5f, "1.00E+03"},  // halfway, up to the even 1000
      {998.5f, "9.98E+02"},  // halfway, down to the even 998
      {1.125f, "1.12E+00"},
      {std::nextafter(1.125f, kInf), "1.13E+00"},
      {std::nextafter(1.125f, 0.0f), "1.12E+00"},
      {12.25f, "1.22E+01"},
      {12.35f, "1.24E+01"},  // 12.3500004...
      {0.03125f, "3.12E-02"},
      {1000.0f, "1.00E+03"},
      {std::nextafter(1000.0f, 0.0f), "1.00E+03"},
      {1e-10f, "1.00E-10"},
      {std::nextafter(1e-10f, 0.0f), "1.00E-10"},
      {std::nextafter(1e10f, 0.0f), "1.00E+10"},
      {9.995e-6f, "1.00E-05"},  // 9.99500026...e-06
      {std::nextafter(1e38f, 0.0f), "1.00E+38"},
      {kMax, "3.40E+38"},
      {normal_min, "1.18E-38"},
      {std::nextafter(normal_min, 0.0f), "1.18E-38"},
      {1e-38f, "1.00E-38"},
      {kTiny, "1.40E-45"},
      {0.0f, "0.00E+00"},
      {-0.0f, "0.00E+00"},
      {-2.5f, "********"},
      {-kTiny, "********"},
      {kInf, "Inf     "},
      {-kInf, "-Inf    "},
      {kNaN, "NaN     "},
      {-kNaN, "-NaN    "},
  };
  for (const auto& c : cases) {
    std::string day(8, '?');
    put_es8_2(day.data(), c.value);
    EXPECT_EQ(day, c.expected) << std::hexfloat << c.value;
    EXPECT_EQ(real_field('E', 8, 2, c.value), c.expected) << std::hexfloat << c.value;
  }
}

// --- the exact decimal value, for the property test ----------------------------

// |v| as a decimal digit string times 10^scale, computed with base-10^9 limbs:
// m x 2^e is m x 2^e for e >= 0 and m x 5^-e x 10^e otherwise.
struct Exact {
  std::string digits;  // no leading zeros
  int scale;
};

Exact exact_decimal(float v) {
  auto bits = std::bit_cast<std::uint32_t>(v);
  std::uint32_t m = bits & 0x7fffffu;
  int biased = static_cast<int>((bits >> 23) & 0xffu);
  int e = biased == 0 ? -149 : biased - 150;
  if (biased != 0) m |= 0x800000u;
  std::vector<std::uint64_t> limbs{m};  // little end first, base 10^9
  auto multiply = [&](std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs) {
      std::uint64_t x = limb * factor + carry;
      limb = x % 1000000000u;
      carry = x / 1000000000u;
    }
    while (carry != 0) {
      limbs.push_back(carry % 1000000000u);
      carry /= 1000000000u;
    }
  };
  // In steps of 2^30 or 5^13 (both below 2^31), then single factors.
  int steps = e >= 0 ? e : -e;
  for (; steps >= (e >= 0 ? 30 : 13); steps -= (e >= 0 ? 30 : 13)) {
    multiply(e >= 0 ? (1u << 30) : 1220703125u);
  }
  for (; steps > 0; --steps) multiply(e >= 0 ? 2 : 5);
  std::string digits;
  for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
    std::string part = std::to_string(*it);
    if (it != limbs.rbegin()) part.insert(0, 9 - part.size(), '0');
    digits += part;
  }
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return {digits, e >= 0 ? 0 : e};
}

// Place (power of ten) of the leading digit.
int leading_place(const Exact& x) {
  return x.scale + static_cast<int>(x.digits.size()) - 1;
}

// Digit at place q.
int digit_at(const Exact& x, int q) {
  int i = leading_place(x) - q;
  if (i < 0 || i >= static_cast<int>(x.digits.size())) return 0;
  return x.digits[static_cast<std::size_t>(i)] - '0';
}

// x rounded half to even to a multiple of 10^r.
Exact round_at(const Exact& x, int r) {
  std::string kept;
  for (int q = std::max(leading_place(x), r); q >= r; --q)
    kept += static_cast<char>('0' + digit_at(x, q));
  int first = digit_at(x, r - 1);
  bool rest = false;
  for (int q = r - 2; q >= x.scale; --q) rest = rest || digit_at(x, q) != 0;
  bool up = first > 5 || (first == 5 && (rest || (kept.back() - '0') % 2 == 1));
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      kept.insert(0, "1");
    } else {
      ++kept[static_cast<std::size_t>(i)];
    }
  }
  kept.erase(0, std::min(kept.find_first_not_of('0'), kept.size() - 1));
  return {kept, r};
}

bool is_zero(const Exact& x) {
  return x.digits == "0";
}

std::string fit(std::string text, int w) {
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

// Fw.d of a finite non-zero v: rounded to d decimals, or to nine significant
// digits when that would show more than nine.
std::string expected_fixed(float v, const Exact& x, int w, int d) {
  Exact r = round_at(x, -d);
  if (!is_zero(r) && leading_place(r) + d + 1 > 9) r = round_at(x, leading_place(x) - 8);
  std::string whole;
  for (int q = leading_place(r); q >= 0; --q) whole += static_cast<char>('0' + digit_at(r, q));
  if (is_zero(r)) whole.clear();
  std::string fraction;
  for (int q = -1; q >= -d; --q) fraction += static_cast<char>('0' + digit_at(r, q));
  std::string sign = std::signbit(v) && !is_zero(r) ? "-" : "";
  if (whole.empty() && w > static_cast<int>(sign.size()) + d + 1) whole = "0";
  return fit(sign + whole + "." + fraction, w);
}

// ESw.d of a finite non-zero v: d+1 significant digits (at most nine, then zeros).
std::string expected_scientific(float v, const Exact& x, int w, int d) {
  int significant = std::min(d + 1, 9);
  Exact r = round_at(x, leading_place(x) - significant + 1);
  int exponent = leading_place(r);
  std::string mantissa = std::signbit(v) ? "-" : "";
  mantissa += static_cast<char>('0' + digit_at(r, exponent));
  mantissa += '.';
  for (int i = 1; i <= d; ++i) mantissa += static_cast<char>('0' + digit_at(r, exponent - i));
  if (static_cast<int>(mantissa.size()) > w - 4)
    return std::string(static_cast<std::size_t>(w), '*');
  std::string power = std::to_string(std::abs(exponent));
  if (power.size() < 2) power.insert(0, "0");
  return fit(mantissa, w - 4) + "E" + (exponent < 0 ? "-" : "+") + power;
}

struct Format {
  char kind;
  int w;
  int d;
};

// The fields the files use ('D': the day lines' ES8.2), and a few wider ones that reach the
// nine-digit cap and the tiny values whose products leave 128 bits.
const Format kFormats[] = {{'E', 8, 2},   {'D', 8, 2},   {'F', 10, 5},  {'F', 13, 5}, {'E', 15, 8},
                           {'E', 16, 10}, {'F', 30, 20}, {'F', 60, 50}, {'F', 8, 3}};

std::vector<float> property_values() {
  std::mt19937 random(20240601);
  std::vector<float> values;
  // Random bit patterns over the finite range.
  for (int i = 0; i < 40000; ++i) {
    auto v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(v) && v != 0.0f) values.push_back(v);
  }
  // Small multiples of powers of two have short decimal expansions: many exact
  // halfway cases, and their neighbours on either side.
  std::uniform_int_distribution<std::uint32_t> mantissa(1, (1u << 24) - 1);
  std::uniform_int_distribution<int> power(-16, 8);
  for (int i = 0; i < 10000; ++i) {
    float v = std::ldexp(static_cast<float>(mantissa(random) >> (random() % 20)), power(random));
    if (v == 0.0f) continue;
    if (random() % 2 == 0) v = -v;
    values.push_back(v);
    values.push_back(std::nextafter(v, kInf));
    values.push_back(std::nextafter(v, -kInf));
  }
  // Halfway cases of three significant digits: (2a+1) x 5 x 10^q.
  for (int a = 100; a < 1000; ++a) {
    for (float scale : {0.1f, 1.0f, 10.0f, 100.0f}) {
      values.push_back(static_cast<float>(a) * scale + 0.5f * scale);
    }
  }
  return values;
}

TEST(RealOutput, MatchesExactDecimalRounding) {
  int failures = 0;
  for (float v : property_values()) {
    Exact x = exact_decimal(v);
    for (const Format& f : kFormats) {
      std::string expected =
          f.kind == 'F' ? expected_fixed(v, x, f.w, f.d) : expected_scientific(v, x, f.w, f.d);
      std::string got = real_field(f.kind, f.w, f.d, v);
      if (got != expected && ++failures <= 10) {
        ADD_FAILURE() << f.kind << f.w << "." << f.d << " of " << std::hexfloat << v << ": got \""
                      << got << "\", expected \"" << expected << "\"";
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// --- input -------------------------------------------------------------------

struct IntegerIn {
  const char* field;
  FieldStatus status;
  std::int32_t value;
};

const IntegerIn kIntegerIn[] = {
    {" 1 2", FieldStatus::ok, 12},
    {"     ", FieldStatus::ok, 0},
    {"", FieldStatus::ok, 0},
    {"  -5", FieldStatus::ok, -5},
    {"+7", FieldStatus::ok, 7},
    {" -  ", FieldStatus::ok, 0},
    {"0012", FieldStatus::ok, 12},
    {"- 0 0 3", FieldStatus::ok, -3},
    {"00-5", FieldStatus::ok, -5},
    {"2147483647", FieldStatus::ok, 2147483647},
    {"-2147483648", FieldStatus::ok, std::numeric_limits<std::int32_t>::min()},
    {"000000000002147483647", FieldStatus::ok, 2147483647},
    {"2147483648", FieldStatus::out_of_range, 0},
    {"-2147483649", FieldStatus::out_of_range, 0},
    {"99999999999999999999", FieldStatus::out_of_range, 0},
    {"99999999999999999x", FieldStatus::invalid_character, 0},
    {"1-2", FieldStatus::invalid_character, 0},
    {"--5", FieldStatus::invalid_character, 0},
    {"+-5", FieldStatus::invalid_character, 0},
    {"1+", FieldStatus::invalid_character, 0},
    {"2004.0", FieldStatus::invalid_character, 0},
    {"2OO4", FieldStatus::invalid_character, 0},
    {"1\t2", FieldStatus::invalid_character, 0},
    {"1E2", FieldStatus::invalid_character, 0},
};

TEST(IntegerInput, FieldRule) {
  for (const auto& c : kIntegerIn) {
    std::int32_t value = -77;
    EXPECT_EQ(get_integer(c.field, value), c.status) << '"' << c.field << '"';
    if (c.status == FieldStatus::ok) {
      EXPECT_EQ(value, c.value) << '"' << c.field << '"';
    }
  }
}

struct RealIn {
  const char* field;
  int d;
  FieldStatus status;
  float value;
};

const RealIn kRealIn[] = {
    {"   12.5", 5, FieldStatus::ok, 12.5f},
    {"125", 5, FieldStatus::ok, 0.00125f},
    {"1.5E2", 5, FieldStatus::ok, 150.0f},
    {"             ", 5, FieldStatus::ok, 0.0f},
    {"", 5, FieldStatus::ok, 0.0f},
    {"40.5", 5, FieldStatus::ok, 40.5f},
    {"4050000", 5, FieldStatus::ok, 40.5f},
    {"12", 5, FieldStatus::ok, 0.00012f},
    {"  431050.00000", 5, FieldStatus::ok, 431050.0f},
    {" -4 31 0 50.5", 5, FieldStatus::ok, -431050.5f},
    {"+.5", 5, FieldStatus::ok, 0.5f},
    {"5.", 5, FieldStatus::ok, 5.0f},
    {"1.5-3", 5, FieldStatus::ok, 0.0015f},
    {"1.5+3", 5, FieldStatus::ok, 1500.0f},
    {"1.5E+03", 5, FieldStatus::ok, 1500.0f},
    {"1.5e-2", 5, FieldStatus::ok, 0.015f},
    {"2.5D2", 5, FieldStatus::ok, 250.0f},
    {"2.5d 2", 5, FieldStatus::ok, 250.0f},
    {"2.5Q-1", 5, FieldStatus::ok, 0.25f},
    {"2.5q1", 5, FieldStatus::ok, 25.0f},
    {"15E1", 2, FieldStatus::ok, 1.5f},  // implied decimals, then the exponent
    {"+", 5, FieldStatus::ok, 0.0f},
    {"-", 5, FieldStatus::ok, -0.0f},
    {" . ", 5, FieldStatus::ok, 0.0f},
    {"-.", 5, FieldStatus::ok, -0.0f},
    {"0E99999999", 5, FieldStatus::ok, 0.0f},
    // Only ten significant digits count, the rest is cut, not rounded: the ten
    // digits give exactly 16777217, a tie that goes to 16777216.
    {"16777217.00001", 5, FieldStatus::ok, 16777216.0f},
    {"0.000000123456789012345", 5, FieldStatus::ok, 1.23456789e-7f},
    {"1.5E-45", 5, FieldStatus::ok, kTiny},
    {"3.4028234E38", 5, FieldStatus::ok, kMax},
    {"INF", 5, FieldStatus::ok, kInf},
    {"  -inf  ", 5, FieldStatus::ok, -kInf},
    {"+Inf", 5, FieldStatus::ok, kInf},
    {"- INF", 5, FieldStatus::ok, -kInf},
    {"3.5E38", 5, FieldStatus::out_of_range, 0.0f},
    {"-1.E39", 5, FieldStatus::out_of_range, 0.0f},
    {"1E39", 5, FieldStatus::ok, 1e34f},
    {"1E99999999999", 5, FieldStatus::out_of_range, 0.0f},
    // Below the float range: the nearest float, zero of the value's sign or a
    // subnormal (half of 2^-149 is 7.006E-46).
    {"1E-46", 5, FieldStatus::ok, 0.0f},
    {"1.4E-45", 5, FieldStatus::ok, kTiny},
    {"-1.0E-50", 5, FieldStatus::ok, -0.0f},
    {"0.282465-103", 5, FieldStatus::ok, 0.0f},
    {"7.0E-46", 5, FieldStatus::ok, 0.0f},
    {"7.1E-46", 5, FieldStatus::ok, kTiny},
    {"-2.2E-45", 5, FieldStatus::ok, -2 * kTiny},
    {"1E-99999999999", 5, FieldStatus::ok, 0.0f},
    {"43105x.00000", 5, FieldStatus::invalid_character, 0.0f},
    {"1.2.3", 5, FieldStatus::invalid_character, 0.0f},
    {"1.5E", 5, FieldStatus::invalid_character, 0.0f},
    {"1.5E+", 5, FieldStatus::invalid_character, 0.0f},
    {"1.5-", 5, FieldStatus::invalid_character, 0.0f},
    {"1.5E2.0", 5, FieldStatus::invalid_character, 0.0f},
    {"1.5E2-1", 5, FieldStatus::invalid_character, 0.0f},
    {"1.5EE2", 5, FieldStatus::invalid_character, 0.0f},
    {"--1", 5, FieldStatus::invalid_character, 0.0f},
    {"E5", 5, FieldStatus::invalid_character, 0.0f},
    {".E5", 5, FieldStatus::invalid_character, 0.0f},
    {"1,5", 5, FieldStatus::invalid_character, 0.0f},
    {"1\t5", 5, FieldStatus::invalid_character, 0.0f},
    {"INFX", 5, FieldStatus::invalid_character, 0.0f},
    {"INF 1", 5, FieldStatus::invalid_character, 0.0f},
    {"INFINITY", 5, FieldStatus::invalid_character, 0.0f},
    {"1INF", 5, FieldStatus::invalid_character, 0.0f},
    {"N", 5, FieldStatus::invalid_character, 0.0f},
};

TEST(RealInput, FieldRule) {
  for (const auto& c : kRealIn) {
    float value = -77.0f;
    EXPECT_EQ(get_real(c.field, c.d, value), c.status) << '"' << c.field << '"';
    if (c.status == FieldStatus::ok) {
      EXPECT_EQ(value, c.value) << '"' << c.field << '"';
      EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << '"' << c.field << '"';
    }
  }
}

TEST(RealInput, NotANumberAndSignedZero) {
  float value = 0.0f;
  for (const char* field : {"NAN", " nan ", "-NaN", "+nAn"}) {
    EXPECT_EQ(get_real(field, 5, value), FieldStatus::ok) << field;
    EXPECT_TRUE(std::isnan(value)) << field;
    EXPECT_EQ(std::signbit(value), field[0] == '-') << field;
  }
  ASSERT_EQ(get_real("-0.0", 5, value), FieldStatus::ok);
  EXPECT_TRUE(value == 0.0f && std::signbit(value));
}

// Random digit strings read by the ten-digit rule, computed here from the text:
// the first ten significant digits, the scale from the point (or the implied
// decimals), then strtod (correctly rounded) and the double to float.
TEST(RealInput, FirstTenSignificantDigitsThroughDouble) {
  std::mt19937 random(7);
  int failures = 0;
  for (int i = 0; i < 20000; ++i) {
    int length = 1 + static_cast<int>(random() % 19);
    std::string digits;
    for (int j = 0; j < length; ++j) {
      // Runs of zeros are common in the files: weight them.
      digits += random() % 3 == 0 ? '0' : static_cast<char>('0' + random() % 10);
    }
    int point = static_cast<int>(random() % (length + 2)) - 1;  // -1: no point
    int decimals = static_cast<int>(random() % 8);
    std::string field = random() % 2 == 0 ? "-" : "";
    field += point < 0 ? digits : digits.substr(0, point) + "." + digits.substr(point);
    field.insert(0, random() % 4, ' ');
    field.append(random() % 4, ' ');

    std::size_t first = digits.find_first_not_of('0');
    int fraction = point < 0 ? decimals : length - point;
    float expected = 0.0f;
    if (first != std::string::npos) {
      std::string significant = digits.substr(first, 10);
      int scale =
          (length - static_cast<int>(first) - static_cast<int>(significant.size())) - fraction;
      expected = static_cast<float>(
          std::strtod((significant + "e" + std::to_string(scale)).c_str(), nullptr));
    }
    if (field.find('-') != std::string::npos) expected = -expected;
    float value = 0.0f;
    // The same field with a zero exponent goes through the letter-exponent path.
    float with_exponent = 0.0f;
    FieldStatus status = get_real(field, decimals, value);
    FieldStatus status_exponent = get_real(field + "E0", decimals, with_exponent);
    bool good = status == FieldStatus::ok && status_exponent == FieldStatus::ok &&
                value == expected && with_exponent == expected;
    if (!good && ++failures <= 10) {
      ADD_FAILURE() << '"' << field << "\" F." << decimals << ": " << value << " and "
                    << with_exponent << ", expected " << expected;
    }
  }
  EXPECT_EQ(failures, 0);
}

// Fields of the plot file's shape (blanks, a sign, digits, the point where the
// decimals put it) take a quicker road than the general rule: the same field with a
// zero exponent goes the general way, and both must agree bit for bit, also on the
// shapes just off the quick road (a blank or letter inside, the point elsewhere,
// more than ten significant digits).
TEST(RealInput, QuickRoadAgreesWithTheGeneralRule) {
  std::mt19937 random(11);
  const char kChars[] = "0123456789012345678901234567890123456789 -+.xE";
  int failures = 0;
  for (int i = 0; i < 200000; ++i) {
    const int width = 8 + static_cast<int>(random() % 10);
    const int decimals = 1 + static_cast<int>(random() % 6);  // leaves at least two columns
    const int digits = 1 + static_cast<int>(random() % static_cast<unsigned>(width - decimals - 1));
    std::string field(static_cast<std::size_t>(width), ' ');
    for (int k = width - decimals; k < width; ++k)
      field[k] = static_cast<char>('0' + random() % 10);
    field[static_cast<std::size_t>(width - decimals - 1)] = '.';
    for (int k = width - decimals - 1 - digits; k < width - decimals - 1; ++k) {
      field[static_cast<std::size_t>(k)] = static_cast<char>('0' + random() % 10);
    }
    if (random() % 3 == 0 && width - decimals - 2 - digits >= 0) {
      field[static_cast<std::size_t>(width - decimals - 2 - digits)] = random() % 2 ? '-' : '+';
    }
    if (random() % 8 == 0) {
      field[random() % static_cast<unsigned>(width)] = kChars[random() % (sizeof kChars - 1)];
    }
    // An exponent already in the field would not take a second one: such fields are the
    // first property test's business.
    const std::size_t sign = field.find_last_of("+-");
    if (field.find('E') != std::string::npos ||
        (sign != std::string::npos && field.find_first_of("0123456789.") < sign)) {
      continue;
    }
    float quick = 0.0f;
    float general = 0.0f;
    const FieldStatus quick_status = get_real(field, decimals, quick);
    const FieldStatus general_status = get_real(field + "E0", decimals, general);
    const bool good = quick_status == general_status && (quick_status != FieldStatus::ok ||
                                                         std::bit_cast<std::uint32_t>(quick) ==
                                                             std::bit_cast<std::uint32_t>(general));
    if (!good && ++failures <= 10) {
      ADD_FAILURE() << '"' << field << "\" F." << decimals << ": " << quick << ", general "
                    << general;
    }
  }
  EXPECT_EQ(failures, 0);
}

struct TextIn {
  const char* field;  // as far as it lies within the record
  int width;
  std::size_t length;
  const char* expected;
};

const TextIn kTextIn[] = {
    {"POST", 4, 4, "POST"},   {"kl", 4, 4, "kl  "}, {"", 4, 4, "    "},
    {"abcdef", 6, 4, "cdef"}, {"abcd", 6, 4, "cd"},  // the last two columns lie beyond the record
    {"abc", 3, 5, "abc  "},   {"a", 3, 5, "a    "},
};

TEST(TextInput, RightmostOrPadded) {
  for (const auto& c : kTextIn) {
    std::string value = "old";
    get_text(c.field, c.width, c.length, value);
    std::string expected = c.expected;
    expected.resize(c.length, ' ');
    EXPECT_EQ(value, expected) << '"' << c.field << "\" A" << c.width;
  }
}

// A cut by bytes leaves out a UTF-8 character that it splits, only when the bytes
// before it are well-formed UTF-8.
TEST(TextCut, WholeCharactersOfUtf8AndEveryOtherTextAsCut) {
  struct Case {
    std::string kept;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 0},
      {"Station 12", 10},
      {"Messstation\xC3", 11},             // o umlaut cut after its first byte
      {"Messstation\xC3\xB6", 13},         // complete
      {"ab\xE2", 2},                       // the euro sign cut after one byte
      {"ab\xE2\x82", 2},                   // and after two
      {"ab\xE2\x82\xAC", 5},               // complete
      {"ab\xF0\x9F\x98", 2},               // a four-byte character cut after three
      {"ab\xF4\x8F", 2},                   // the last lead byte
      {"ab\xF5", 3},                       // no lead byte: as cut
      {"ab\xC1", 3},                       // an overlong lead: as cut
      {"ab\x80", 3},                       // a lone continuation byte: as cut
      {"a\xC3\xB6\xB6", 4},                // more continuation bytes than needed: as cut
      {"a\xC3\xB6\xE2\x82", 3},            // well-formed before the cut character
      {"Messstation \xF6stlich\xC3", 20},  // Latin-1 before: as cut
      {"a\xED\xA0\x80 b\xC3", 7},          // a surrogate before: as cut
      {"a\xE0\x80\x80 b\xC3", 7},          // an overlong form before: as cut
      {"a\xF4\x90\x80\x80 b\xC3", 8},      // beyond U+10FFFF before: as cut
      {"a\xC3", 1},
      {"\xC3", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_characters(c.kept), c.length) << testing::PrintToString(c.kept);
  }
  EXPECT_EQ(cut_to_width("Messstation\xC3\xB6", 12), "Messstation ");
  EXPECT_EQ(cut_to_width("Messstation\xC3\xB6", 13), "Messstation\xC3\xB6");
  EXPECT_EQ(cut_to_width("R1", 12), "R1          ");
  EXPECT_EQ(cut_to_width("M\xF6nchstation 12", 12), "M\xF6nchstation");
}

}  // namespace
}  // namespace tolvane
