#include "records/decimal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace tolvane {

// A float is taken apart by its bits: 1 sign bit, 8 exponent bits, 23 fraction bits.
static_assert(std::numeric_limits<float>::is_iec559);

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr int kMaxPow5 = 55;  // 5^55 is the largest power of five below 2^128

struct Pow5Table {
  u128 value[kMaxPow5 + 1];
  constexpr Pow5Table() : value() {
    value[0] = 1;
    for (int i = 1; i <= kMaxPow5; ++i) value[i] = value[i - 1] * 5;
  }
};
constexpr Pow5Table kPow5;

constexpr std::uint64_t kPow10[] = {1,       10,       100,       1000,       10000,         100000,
                                    1000000, 10000000, 100000000, 1000000000, 10000000000ull};

constexpr int bit_width(u128 x) {
  auto high = static_cast<std::uint64_t>(x >> 64);
  return high != 0 ? 64 + std::bit_width(high) : std::bit_width(static_cast<std::uint64_t>(x));
}

// |value| = m x 2^e exactly.
struct Binary {
  std::uint32_t m;
  int e;
};

Binary decompose(float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  std::uint32_t fraction = bits & 0x7fffffu;
  int biased = static_cast<int>((bits >> 23) & 0xffu);
  if (biased == 0) return {fraction, -149};
  return {fraction | 0x800000u, biased - 150};
}

// floor(log10 |value|) or one less: floor(e2 x log10 2) for the binary exponent e2
// of the leading bit, by the integer approximation 78913 / 2^18 of log10 2 (exact
// over the float range).
int decimal_exponent_estimate(Binary b) {
  int e2 = b.e + std::bit_width(b.m) - 1;
  return (e2 * 78913) >> 18;
}

// v / 10^r as its integer part and where the rest lies against one half.
struct Scaled {
  enum Rest { none, below_half, half, above_half };
  std::uint64_t whole = 0;
  Rest rest = none;
};

template <typename T>
Scaled::Rest rest_of(T remainder, T divisor) {
  if (remainder == 0) return Scaled::none;
  T other = divisor - remainder;
  return remainder < other    ? Scaled::below_half
         : remainder == other ? Scaled::half
                              : Scaled::above_half;
}

template <typename T>
Scaled shifted(T x, int shift) {
  T whole = x >> shift;
  return {static_cast<std::uint64_t>(whole), rest_of<T>(x - (whole << shift), T(1) << shift)};
}

// m x 2^e / 10^r in integers: 10^r = 5^r x 2^r, so only a power of five is ever
// multiplied or divided, and a power of two shifted. False when the numbers leave
// 128 bits (only for scales far below the value's own digits) or the integer part
// leaves 64.
bool scale_exactly(std::uint32_t m, int e, int r, Scaled& out) {
  if (r <= 0) {
    int k = -r;
    if (k <= 17) {
      // The usual magnitudes: m x 5^k < 2^24 x 2^40 and a shift below 64.
      std::uint64_t x = static_cast<std::uint64_t>(kPow5.value[k]) * m;
      int t = e + k;
      if (t < 0 && t > -64) {
        out = shifted(x, -t);
        return true;
      }
    }
    if (k > kMaxPow5) return false;
    u128 p5 = kPow5.value[k];
    if (bit_width(p5) + std::bit_width(m) > 128) return false;
    u128 x = p5 * m;
    int t = e + k;  // v x 10^k = x x 2^t
    if (t >= 0) {
      if (bit_width(x) + t > 64) return false;
      out = {static_cast<std::uint64_t>(x << t), Scaled::none};
      return true;
    }
    int shift = -t;
    if ((x >> 64) == 0 && shift < 64) {
      out = shifted(static_cast<std::uint64_t>(x), shift);
      return true;
    }
    if (shift >= 128) {
      // x < 2^128: below one half for shifts beyond 128.
      bool above = shift == 128 && (x >> 127) != 0;
      Scaled::Rest rest = shift > 128 || !above   ? Scaled::below_half
                          : x == (u128(1) << 127) ? Scaled::half
                                                  : Scaled::above_half;
      out = {0, rest};
      return true;
    }
    Scaled s = shifted(x, shift);
    if (((x >> shift) >> 64) != 0) return false;
    out = s;
    return true;
  }
  // A float is below 2^128, so r <= 38 and m x 2^(e-r) stays below 2^127; the
  // callers' places keep the integer part below 10^10, so this branch never fails.
  u128 p5 = kPow5.value[r];
  int t = e - r;  // v / 10^r = m x 2^t / 5^r
  if (t >= 0) {
    u128 x = static_cast<u128>(m) << t;
    if ((x >> 64) == 0 && (p5 >> 64) == 0) {
      auto x64 = static_cast<std::uint64_t>(x);
      auto d64 = static_cast<std::uint64_t>(p5);
      out = {x64 / d64, rest_of(x64 % d64, d64)};
      return true;
    }
    u128 whole = x / p5;
    if ((whole >> 64) != 0) return false;
    out = {static_cast<std::uint64_t>(whole), rest_of<u128>(x % p5, p5)};
    return true;
  }
  int shift = -t;
  if (bit_width(p5) + shift > 64) {
    out = {0, Scaled::below_half};  // m < 2^24 is far below half the divisor
    return true;
  }
  auto den = static_cast<std::uint64_t>(p5 << shift);
  out = {m / den, rest_of<std::uint64_t>(m % den, den)};
  return true;
}

// The same for the rare tiny values whose products leave 128 bits (there r <= 0).
// A float widened to double is exact, and its exact decimal expansion has at most
// 149 digits after the point, so to_chars with 149 decimals writes it without any
// rounding.
Scaled scale_by_text(float v, int r) {
  char text[48 + 150];
  const char* end = std::to_chars(text, text + sizeof text, static_cast<double>(std::fabs(v)),
                                  std::chars_format::fixed, 149)
                        .ptr;
  const char* point = std::find(static_cast<const char*>(text), end, '.');
  // Digits up to place r (r <= 0) make the integer part, the rest decides the rounding.
  const char* last = point + (-r);
  Scaled s;
  for (const char* c = text; c <= last; ++c) {
    if (c != point) s.whole = s.whole * 10 + static_cast<unsigned>(*c - '0');
  }
  const char* rest = last + 1;
  if (rest < end) {
    bool more = std::any_of(rest + 1, end, [](char c) { return c != '0'; });
    s.rest = *rest > '5' || (*rest == '5' && more) ? Scaled::above_half
             : *rest == '5'                        ? Scaled::half
             : *rest > '0' || more                 ? Scaled::below_half
                                                   : Scaled::none;
  }
  return s;
}

Scaled scale(float v, Binary b, int r) {
  Scaled s;
  if (!scale_exactly(b.m, b.e, r, s)) s = scale_by_text(v, r);
  return s;
}

// The same value at place r + 1.
Scaled one_place_up(Scaled s) {
  auto digit = static_cast<int>(s.whole % 10);
  s.whole /= 10;
  if (digit > 5 || (digit == 5 && s.rest != Scaled::none)) {
    s.rest = Scaled::above_half;
  } else if (digit == 5) {
    s.rest = Scaled::half;
  } else if (digit != 0 || s.rest != Scaled::none) {
    s.rest = Scaled::below_half;
  }
  return s;
}

// Half to even.
std::uint64_t rounded(Scaled s) {
  bool up = s.rest == Scaled::above_half || (s.rest == Scaled::half && (s.whole & 1) != 0);
  return s.whole + (up ? 1 : 0);
}

// Rounded at place r, or at r + 1 when the integer part at r has reached `limit`:
// the value then has one digit more than the decimal exponent estimate said.
RoundedDecimal rounded_below(float v, Binary b, int r, std::uint64_t limit) {
  Scaled s = scale(v, b, r);
  if (s.whole >= limit) {
    s = one_place_up(s);
    ++r;
  }
  return {static_cast<std::uint32_t>(rounded(s)), r};
}

// --- three significant digits, the quick way ---------------------------------------

// 10^k ~ c x 2^b with c in [2^63, 2^64), truncated: c is below the exact value by
// less than one part in 2^63.
struct PowerOfTen {
  std::uint64_t c;
  int b;
};

constexpr PowerOfTen power_of_ten(int k) {
  if (k >= 0) {
    // 10^k = 5^k x 2^k.
    u128 p5 = kPow5.value[k];
    int width = bit_width(p5);
    auto c = static_cast<std::uint64_t>(width > 64 ? p5 >> (width - 64) : p5 << (64 - width));
    return {c, k + width - 64};
  }
  // 10^k = 2^k / 5^j: floor(2^(63 + width) / 5^j) by long division, where 5^j lies
  // in [2^(width-1), 2^width) and so the quotient in [2^63, 2^64).
  u128 divisor = kPow5.value[-k];
  int width = bit_width(divisor);
  u128 rest = 1;
  std::uint64_t c = 0;
  for (int i = 0; i < 63 + width; ++i) {
    rest <<= 1;
    c <<= 1;
    if (rest >= divisor) {
      rest -= divisor;
      c |= 1;
    }
  }
  return {c, k - 63 - width};
}

// How the floats of one binary exponent are scaled to three digits before the point.
// Their leading digit is at the place p of floor(log10 2^(e+23)) or at p + 1; they
// are read at p + 1 from the float bits of 10^(p+1), truncated, upwards (Inf bits
// above the float range). A value that lies within a float's precision below 10^(p+1)
// is so read one place too high, but there it rounds up to 1.00 x 10^(p+1), which is
// what it rounds to at p as well.
struct Binade {
  std::uint32_t next_bits;
  std::int8_t place[2];  // p, p + 1
  // value x 10^(2-place) = m x c x 2^-(64+shift) with the truncated 10^(2-place),
  // m the 24-bit mantissa. The scaled value is below 1001, m x c at least 2^86, so
  // the shift lies in [13, 17].
  std::uint8_t shift[2];
  std::uint64_t c[2];
};

constexpr auto kBinades = [] {
  std::array<Binade, 255> table{};  // by the biased exponent of the normal floats, 1 to 254
  for (int biased = 1; biased < 255; ++biased) {
    int e = biased - 150;  // value = m x 2^e
    int p = ((e + 23) * 78913) >> 18;
    Binade& t = table[static_cast<std::size_t>(biased)];
    PowerOfTen next = power_of_ten(p + 1);
    int next_biased = next.b + 63 + 127;
    t.next_bits = next_biased >= 255 ? 0x7f800000u
                                     : static_cast<std::uint32_t>(next_biased) << 23 |
                                           static_cast<std::uint32_t>(next.c >> 40 & 0x7fffffu);
    for (int i = 0; i < 2; ++i) {
      PowerOfTen scale = power_of_ten(2 - p - i);
      t.place[i] = static_cast<std::int8_t>(p + i);
      t.shift[i] = static_cast<std::uint8_t>(-(e + scale.b) - 64);
      t.c[i] = scale.c;
    }
  }
  return table;
}();

// Both shifts below must stay within a 64-bit word.
static_assert([] {
  for (int biased = 1; biased < 255; ++biased) {
    for (int shift : kBinades[static_cast<std::size_t>(biased)].shift) {
      if (shift < 1 || shift > 63) return false;
    }
  }
  return true;
}());

}  // namespace

RoundedDecimal round_significant(float value, int significant) {
  Binary b = decompose(value);
  int p = decimal_exponent_estimate(b);
  RoundedDecimal out = rounded_below(value, b, p - significant + 1, kPow10[significant]);
  if (out.digits == kPow10[significant]) {
    // A carry to a new digit: 9.996 to three digits is 100 x 10^-1.
    out.digits = static_cast<std::uint32_t>(kPow10[significant - 1]);
    ++out.scale;
  }
  return out;
}

RoundedDecimal round_fixed(float value, int decimals) {
  // Nine significant digits at most: the last place shown is never below p - 8.
  Binary b = decompose(value);
  int p = decimal_exponent_estimate(b);
  return rounded_below(value, b, std::max(-decimals, p - 8), kPow10[9]);
}

// The value scaled to three digits before the point (or, as said at Binade, just
// below 100) is below 1001; with the truncated scale, the 128-bit product m x c holds
// it to less than 2^-53 below the exact value. Rounding to the nearest integer can
// only go wrong when its fraction lies that near one half, so fractions within
// kNearHalf of a half (2^-44) are left to the exact path: every exact halfway case
// and, for the rest, about one value in 10^13.
bool round_three_significant_quickly(float value, RoundedDecimal& out) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  std::uint32_t biased = bits >> 23;  // with the sign bit: a negative value is above 255
  if (biased - 1 >= 254) return false;
  std::uint32_t m = (bits & 0x7fffffu) | 0x800000u;
  const Binade& binade = kBinades[biased];
  int up = bits >= binade.next_bits ? 1 : 0;  // read at p + 1
  u128 x = static_cast<u128>(m) * binade.c[up];
  int shift = binade.shift[up];
  auto high = static_cast<std::uint64_t>(x >> 64);
  auto low = static_cast<std::uint64_t>(x);
  std::uint64_t whole = high >> shift;
  std::uint64_t fraction = high << (64 - shift) | low >> shift;
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  constexpr std::uint64_t kNearHalf = std::uint64_t{1} << 20;
  if (fraction - (kHalf - kNearHalf) < 2 * kNearHalf) return false;
  whole += fraction >> 63;
  // A carry to a new digit: 999.6 is 1.00 at the next place.
  bool carry = whole == 1000;
  out.digits = static_cast<std::uint32_t>(carry ? 100 : whole);
  out.scale = binade.place[up] - 2 + (carry ? 1 : 0);
  return true;
}

}  // namespace tolvane
