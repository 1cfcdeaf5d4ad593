// The commonest real field, read eight characters at a time: blanks, an optional
// sign, digits and the point exactly where the field's decimals put it
// ("      2.05001" in F13.5). The field readers take it first, and so can a reader
// of many records that has found the field's columns once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane {

namespace plain_fixed {

inline constexpr double kPow10Double[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// --- eight characters at once ----------------------------------------------------

inline constexpr std::uint64_t kEachByte = 0x0101010101010101ull;

inline std::uint64_t load_word(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The top bit of every byte of `word` that is not zero.
inline std::uint64_t nonzero_bytes(std::uint64_t word) {
  return (((word & (0x7f * kEachByte)) + 0x7f * kEachByte) | word) & (0x80 * kEachByte);
}

// The top bit of every byte that is not an ASCII digit.
inline std::uint64_t nondigit_bytes(std::uint64_t word) {
  const std::uint64_t high = nonzero_bytes((word & (0xf0 * kEachByte)) ^ (0x30 * kEachByte));
  const std::uint64_t low = (((word & (0x0f * kEachByte)) + 0x06 * kEachByte) & (0x10 * kEachByte))
                            << 3;
  return high | low;
}

// The number written by eight ASCII digits, the first in the lowest byte.
inline std::uint64_t eight_digits(std::uint64_t word) {
  word -= 0x30 * kEachByte;
  word = (word * 10 + (word >> 8)) & 0x00ff00ff00ff00ffull;
  word = (word * 100 + (word >> 16)) & 0x0000ffff0000ffffull;
  return (word * 10000 + (word >> 32)) & 0xffffffffull;
}

// The digits of a plain fixed field read a word at a time: at most eight columns
// before the point (blanks, an optional sign, digits) and at most seven after it
// (digits), in a field of eight columns or more. False for any other shape, also
// for some that the column-by-column reading takes; `whole` and `fraction` are then
// unset.
[[gnu::always_inline]] inline bool plain_fixed_words(const char* f, std::size_t n,
                                                     std::size_t point, int decimals,
                                                     std::uint64_t& whole, std::uint64_t& fraction,
                                                     bool& negative) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (n < 8 || point < 1 || point > 8 || decimals > 7) return false;
  // The fraction in the top bytes of the last word, '0' below it.
  const std::uint64_t below_fraction = ~std::uint64_t{0} >> (8 * decimals);
  const std::uint64_t fraction_word =
      (load_word(f + n - 8) & ~below_fraction) | (0x30 * kEachByte & below_fraction);
  if (nondigit_bytes(fraction_word) != 0) return false;
  fraction = eight_digits(fraction_word);
  // The columns before the point in the top bytes of the first word, blanks below.
  const std::uint64_t fill = point == 8 ? 0 : (0x20 * kEachByte) >> (8 * point);
  const std::uint64_t word = (load_word(f) << (8 * (8 - point))) | fill;
  const std::uint64_t nondigits = nondigit_bytes(word);
  negative = false;
  if (nondigits == 0) {
    whole = eight_digits(word);
    return true;
  }
  // Digits above the last non-digit, blanks below it, and it a blank or a sign.
  const int last = (63 - std::countl_zero(nondigits)) / 8;
  const std::uint64_t blanks = ~nonzero_bytes(word ^ (0x20 * kEachByte)) & (0x80 * kEachByte);
  const std::uint64_t below = (0x80 * kEachByte) & ((std::uint64_t{1} << (8 * last)) - 1);
  if ((blanks & below) != below) return false;
  const auto c = static_cast<char>(word >> (8 * last));
  if (c == '-' || c == '+') {
    negative = c == '-';
  } else if (c != ' ') {
    return false;
  }
  const std::uint64_t above = last == 7 ? 0 : ~std::uint64_t{0} << (8 * (last + 1));
  whole = eight_digits((word & above) | (0x30 * kEachByte & ~above));
  return true;
}

}  // namespace plain_fixed

// The value of a field's digits read as one number, `decimals` of them after the
// point: false when they are more than ten (the number rule would cut digits). As the
// number rule: one correctly rounded division, then to the nearest float; at most ten
// digits with at most nine decimals are never out of range.
[[gnu::always_inline]] inline bool plain_fixed_digits_value(std::uint64_t digits, bool negative,
                                                            int decimals, float& value) {
  if (digits >= 10000000000ull) return false;
  if (digits == 0) {
    value = negative ? -0.0f : 0.0f;
    return true;
  }
  const double magnitude = static_cast<double>(digits) / plain_fixed::kPow10Double[decimals];
  value = static_cast<float>(negative ? -magnitude : magnitude);
  return true;
}

// The value of the digits before and after the point, as plain_fixed_digits_value.
[[gnu::always_inline]] inline bool plain_fixed_value(std::uint64_t whole, std::uint64_t fraction,
                                                     bool negative, int decimals, float& value) {
  static constexpr std::uint64_t kPow10[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
  return plain_fixed_digits_value(whole * kPow10[decimals] + fraction, negative, decimals, value);
}

// The shape read for the fields of many records in one layout, with what depends on
// the layout alone worked out once: a field of `width` columns with 1 to 7 decimals, at
// most eight columns before the point, of which every one is a digit or a leading
// blank (a sign, or any other shape, is left to the field readers). Reads up to
// reach_before() bytes before the field: a record's field must stand that far into it.
class PlainFixedShape {
 public:
  // False when no field of this layout has the shape.
  bool set(int width, int decimals) {
    if (decimals < 1 || decimals > 7 || width < 8) return false;
    const int point = width - decimals - 1;
    if (point < 1 || point > 8) return false;
    width_ = static_cast<std::size_t>(width);
    point_ = static_cast<std::size_t>(point);
    decimals_ = decimals;
    outside_ = point == 8 ? 0 : ~std::uint64_t{0} >> (8 * point);
    below_fraction_ = ~std::uint64_t{0} >> (8 * decimals);
#if defined(__SSE2__)
    if (width <= 16) {
      // The field as the last `width` bytes of sixteen: a bit for each of its columns.
      const unsigned at = 16 - static_cast<unsigned>(width);
      whole_bits_ = ((1u << point) - 1) << at;
      fraction_bits_ = (0xffffu << (at + static_cast<unsigned>(point) + 1)) & 0xffffu;
      for (unsigned i = 0; i < 16; ++i) {
        whole_bytes_[i] = (whole_bits_ >> i & 1u) != 0 ? '\xff' : '\0';
        fraction_bytes_[i] = (fraction_bits_ >> i & 1u) != 0 ? '\xff' : '\0';
      }
    }
#endif
    return true;
  }
  // How many bytes before the field are read.
  std::size_t reach_before() const {
#if defined(__SSE2__)
    if (width_ <= 16) return std::max(8 - point_, 16 - width_);
#endif
    return 8 - point_;
  }

  [[gnu::always_inline]] bool read(const char* f, float& value) const {
    using namespace plain_fixed;
    if constexpr (std::endian::native != std::endian::little) return false;
    if (f[point_] != '.') return false;
#if defined(__SSE2__)
    if (width_ <= 16) {
      // Every column a digit, or before the point a leading blank: sixteen bytes at once.
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + width_ - 16));
      const __m128i digit_values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
      const __m128i is_digit =
          _mm_cmpeq_epi8(_mm_min_epu8(digit_values, _mm_set1_epi8(9)), digit_values);
      const auto digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
      const auto blanks =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
      const unsigned leading = (blanks & whole_bits_) >> (16 - width_);
      if ((digits & fraction_bits_) != fraction_bits_ ||
          ((digits | blanks) & whole_bits_) != whole_bits_ || (leading & (leading + 1)) != 0) {
        return false;
      }
      return plain_fixed_digits_value(field_digits(digit_values, is_digit), false, decimals_,
                                      value);
    }
#endif
    const std::uint64_t fraction_word =
        (load_word(f + point_ + 1 + decimals_ - 8) & ~below_fraction_) |
        (0x30 * kEachByte & below_fraction_);
    // The columns before the point, and blanks in place of the bytes before the field.
    const std::uint64_t word =
        (load_word(f + point_ - 8) & ~outside_) | (0x20 * kEachByte & outside_);
    {
      const std::uint64_t blanks = ~nonzero_bytes(word ^ (0x20 * kEachByte)) & (0x80 * kEachByte);
      // Leading blanks are the low bytes: as a mask of whole bytes, one less than a
      // power of two.
      const std::uint64_t leading = (blanks >> 7) * 0xff;
      if (((nondigit_bytes(word) & ~blanks) | nondigit_bytes(fraction_word) |
           (leading & (leading + 1))) != 0) {
        return false;
      }
    }
    // A blank with the 0x10 bit set is the digit zero.
    return plain_fixed_value(eight_digits(word | 0x10 * kEachByte), eight_digits(fraction_word),
                             false, decimals_, value);
  }

 private:
#if defined(__SSE2__)
  // The number that the field's digits write, the point left out and its leading blanks
  // read as zeros, from the values of sixteen bytes ending with the field (each byte
  // less '0') and which of them are digits: the digits before the point are moved up
  // into its place, then added up in pairs, fours and eights.
  [[gnu::always_inline]] std::uint64_t field_digits(__m128i digit_values, __m128i is_digit) const {
    const auto mask = [](const char* bytes) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    };
    const __m128i values = _mm_and_si128(digit_values, is_digit);
    const __m128i packed =
        _mm_or_si128(_mm_and_si128(values, mask(fraction_bytes_)),
                     _mm_slli_si128(_mm_and_si128(values, mask(whole_bytes_)), 1));
    // The first of two bytes is the tens: 16-bit lanes of two digits each.
    const __m128i pairs = _mm_add_epi16(
        _mm_mullo_epi16(_mm_and_si128(packed, _mm_set1_epi16(0xff)), _mm_set1_epi16(10)),
        _mm_srli_epi16(packed, 8));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100, 1
    const __m128i eights =
        _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10000, 1
    const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    return (both & 0xffffffffu) * 100000000u + (both >> 32);
  }
  alignas(16) char whole_bytes_[16] = {};     // of sixteen bytes ending with the field: 0xff
  alignas(16) char fraction_bytes_[16] = {};  // before the point, and after it
#endif
  std::size_t width_ = 0;
  std::size_t point_ = 0;
  int decimals_ = 0;
  std::uint64_t outside_ = 0;         // the bytes of the first word before the field
  std::uint64_t below_fraction_ = 0;  // the bytes of the last word before the fraction
  unsigned whole_bits_ = 0;           // of sixteen bytes ending with the field: before the point
  unsigned fraction_bits_ = 0;        // and after it
};

}  // namespace tolvane
