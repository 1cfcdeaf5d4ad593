// Precision contract: reals are 32-bit floats. Output rounds the float's exact
// binary value (records/decimal.hpp, integer arithmetic only); input goes through
// the shared number rule (records/number.hpp). Neither depends on the optimisation
// level.
#include "records/fields.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "records/decimal.hpp"
#include "records/number.hpp"
#include "records/plain_fixed.hpp"

namespace tolvane {

namespace {

void fill(char* out, int w, char c) {
  if (w > 0) std::memset(out, c, static_cast<std::size_t>(w));
}

// 10^0 to 10^19.
constexpr auto kPow10 = [] {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
  return powers;
}();

// Number of decimal digits of n > 0, from its bit length (1233 / 4096 ~ log10 2).
int decimal_length(std::uint64_t n) {
  int guess = (std::bit_width(n) * 1233) >> 12;
  return guess + 1 - (n < kPow10[guess] ? 1 : 0);
}

// "00" to "99", two digits at a time halve the chain of divisions.
constexpr struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

// Writes the last `count` digits of n (leading zeros included) just before p, takes
// them off n, and returns the first written.
char* low_digits_before(char* p, std::uint32_t& n, int count) {
  for (; count >= 2; count -= 2) {
    p -= 2;
    std::memcpy(p, kDigitPairs.text + 2 * (n % 100), 2);
    n /= 100;
  }
  if (count == 1) {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return p;
}

// Writes the decimal digits of n ending just before `end`; returns the first.
char* digits_before(char* end, std::uint32_t n) {
  while (n >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * n, 2);
    return end;
  }
  *--end = static_cast<char>('0' + n);
  return end;
}

// "Inf", "NaN", "-Inf" or "-NaN" at the left edge, blanks after it.
void put_not_finite(char* out, int w, float value) {
  const char* word = std::isnan(value) ? "NaN" : "Inf";
  bool minus = std::signbit(value);
  int length = 3 + (minus ? 1 : 0);
  if (length > w) return fill(out, w, '*');
  char* p = out;
  if (minus) *p++ = '-';
  std::memcpy(p, word, 3);
  fill(out + length, w - length, ' ');
}

// n without its last `count` (1 to 9) digits; constant divisors become
// multiplications, and a plot file's fields mostly drop the same count.
std::uint64_t drop_digits(std::uint64_t n, int count) {
  switch (count) {
    case 1:
      return n / 10;
    case 2:
      return n / 100;
    case 3:
      return n / 1000;
    case 4:
      return n / 10000;
    case 5:
      return n / 100000;
    case 6:
      return n / 1000000;
    case 7:
      return n / 10000000;
    case 8:
      return n / 100000000;
    default:
      return n / kPow10[count];
  }
}

// The digit's value, or 10 and more for any other character.
unsigned digit_value(char c) {
  return static_cast<unsigned>(static_cast<unsigned char>(c)) - static_cast<unsigned>('0');
}

bool is_blank(char c) {
  return c == ' ';
}

bool same_letters(std::string_view text, const char* upper) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

FieldStatus finish_real(bool negative, const DecimalDigits& digits, long exponent, float& value) {
  if (!digits.any || digits.significand == 0) {
    value = negative ? -0.0f : 0.0f;
    return FieldStatus::ok;
  }
  exponent = std::clamp(exponent, -kExponentClamp, kExponentClamp);
  return decimal_to_float(negative, digits.significand, exponent, value) == NumberStatus::ok
             ? FieldStatus::ok
             : FieldStatus::out_of_range;
}

// "INF" or "NAN" after the sign, then only blanks.
bool read_not_finite(std::string_view rest, bool negative, float& value) {
  if (rest.size() < 3) return false;
  bool inf = same_letters(rest.substr(0, 3), "INF");
  if (!inf && !same_letters(rest.substr(0, 3), "NAN")) return false;
  if (!std::all_of(rest.begin() + 3, rest.end(), is_blank)) return false;
  float magnitude =
      inf ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  value = negative ? -magnitude : magnitude;
  return true;
}

// The full input rule for a real field, blanks ignored anywhere.
FieldStatus get_real_general(std::string_view field, int decimals, float& value) {
  enum Phase { before_sign, mantissa, exponent_sign, exponent_digits };
  Phase phase = before_sign;
  bool negative = false;
  bool point = false;
  DecimalDigits digits;
  bool exponent_negative = false;
  bool exponent_any = false;
  long exponent = 0;

  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c == ' ') continue;
    unsigned digit = digit_value(c);
    bool sign = c == '+' || c == '-';
    switch (phase) {
      case before_sign:
        if (sign) {
          negative = c == '-';
          phase = mantissa;
          continue;
        }
        phase = mantissa;
        [[fallthrough]];
      case mantissa:
        if (digit < 10) {
          digits.add(static_cast<int>(digit), point);
        } else if (c == '.' && !point) {
          point = true;
        } else if (!digits.any) {
          // INF or NAN, after the sign if any. Otherwise: an exponent needs
          // digits before it, and a sign here would be a second sign.
          if (!point && read_not_finite(field.substr(i), negative, value)) return FieldStatus::ok;
          return FieldStatus::invalid_character;
        } else if (is_exponent_letter(c)) {
          phase = exponent_sign;
        } else if (sign) {
          exponent_negative = c == '-';
          phase = exponent_digits;
        } else {
          return FieldStatus::invalid_character;
        }
        break;
      case exponent_sign:
        if (sign) {
          exponent_negative = c == '-';
          phase = exponent_digits;
          break;
        }
        [[fallthrough]];
      case exponent_digits:
        if (digit >= 10) return FieldStatus::invalid_character;
        exponent = std::min(exponent * 10 + static_cast<long>(digit), kExponentClamp);
        exponent_any = true;
        phase = exponent_digits;
        break;
    }
  }
  // An exponent letter or sign with no digits after it cannot be read as a
  // number: it counts as an invalid character, like any other stray letter.
  if ((phase == exponent_sign || phase == exponent_digits) && !exponent_any) {
    return FieldStatus::invalid_character;
  }
  long scale = digits.exponent + (exponent_negative ? -exponent : exponent);
  if (!point) scale -= decimals;
  return finish_real(negative, digits, scale, value);
}

}  // namespace

// --- output ----------------------------------------------------------------

void put_integer(char* out, int w, std::int32_t value) {
  char text[12];
  char* end = text + sizeof text;
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  char* begin = digits_before(end, magnitude);
  if (value < 0) *--begin = '-';
  int length = static_cast<int>(end - begin);
  if (length > w) return fill(out, w, '*');
  fill(out, w - length, ' ');
  std::memcpy(out + (w - length), begin, static_cast<std::size_t>(length));
}

void put_text(char* out, int w, std::string_view text) {
  if (w <= 0) return;
  auto width = static_cast<std::size_t>(w);
  if (width <= text.size()) {
    std::memcpy(out, text.data(), width);
    return;
  }
  std::size_t pad = width - text.size();
  std::memset(out, ' ', pad);
  if (!text.empty()) std::memcpy(out + pad, text.data(), text.size());
}

// Zero in w columns: "0." and d zeros, right-justified, without sign; the "0" only
// when there is room for it.
static void put_zero(char* out, int w, int d) {
  if (w < d + 1) return fill(out, w, '*');
  fill(out + (w - d), d, '0');
  out[w - d - 1] = '.';
  if (w >= d + 2) {
    out[w - d - 2] = '0';
    fill(out, w - d - 2, ' ');
  }
}

void put_fixed(char* out, int w, int d, float value) {
  if (!std::isfinite(value)) return put_not_finite(out, w, value);
  if (value == 0.0f) return put_zero(out, w, d);
  RoundedDecimal rounded = round_fixed(value, d);
  bool minus = std::signbit(value) && rounded.digits != 0;
  // The shown digits are `digits` followed by `zeros` zeros, the last d of them
  // after the point.
  std::uint32_t n = rounded.digits;
  int zeros = rounded.scale + d;
  int whole = n == 0 ? 0 : std::max(0, decimal_length(n) + zeros - d);  // digits before the point
  int sign = minus ? 1 : 0;
  bool lead_zero = whole == 0 && w > sign + d + 1;
  int length = sign + whole + (lead_zero ? 1 : 0) + 1 + d;
  if (length > w) return fill(out, w, '*');

  char* p = out + w;
  int fraction_zeros = std::min(zeros, d);
  p -= fraction_zeros;
  fill(p, fraction_zeros, '0');
  p = low_digits_before(p, n, d - fraction_zeros);
  *--p = '.';
  if (n != 0) {
    int whole_zeros = std::max(0, zeros - d);
    p -= whole_zeros;
    fill(p, whole_zeros, '0');
    p = digits_before(p, n);
  }
  if (lead_zero) *--p = '0';
  if (minus) *--p = '-';
  fill(out, static_cast<int>(p - out), ' ');
}

void put_scientific(char* out, int w, int d, float value) {
  if (!std::isfinite(value)) return put_not_finite(out, w, value);
  int mantissa_width = w - 4;
  if (value == 0.0f) {
    // The fixed zero form, then "E+00".
    if (mantissa_width < d + 1) return fill(out, w, '*');
    put_zero(out, mantissa_width, d);
    std::memcpy(out + mantissa_width, "E+00", 4);
    return;
  }
  bool minus = std::signbit(value);
  int sign = minus ? 1 : 0;
  if (sign + 2 + d > mantissa_width) return fill(out, w, '*');
  int significant = std::min(d + 1, 9);
  RoundedDecimal rounded = round_significant(value, significant);
  int exponent = rounded.scale + significant - 1;

  char* p = out + w;
  int magnitude = exponent < 0 ? -exponent : exponent;  // at most 45 for a float
  *--p = static_cast<char>('0' + magnitude % 10);
  *--p = static_cast<char>('0' + magnitude / 10);
  *--p = exponent < 0 ? '-' : '+';
  *--p = 'E';
  // Fraction: zeros past the nine digits, then the digits after the first.
  fill(p - (d + 1 - significant), d + 1 - significant, '0');
  p -= d + 1 - significant;
  std::uint32_t n = rounded.digits;
  p = low_digits_before(p, n, significant - 1);
  *--p = '.';
  *--p = static_cast<char>('0' + n);
  if (minus) *--p = '-';
  fill(out, static_cast<int>(p - out), ' ');
}

namespace {

// "1.00" to "9.99" for the digits 100 to 999, and "E-38" to "E+38": an ES8.2 field is
// two table entries.
struct Es82Texts {
  char mantissa[900][4];
  char exponent[77][4];
  constexpr Es82Texts() : mantissa(), exponent() {
    for (int n = 100; n < 1000; ++n) {
      char* t = mantissa[n - 100];
      t[0] = static_cast<char>('0' + n / 100);
      t[1] = '.';
      t[2] = static_cast<char>('0' + n / 10 % 10);
      t[3] = static_cast<char>('0' + n % 10);
    }
    for (int p = -38; p <= 38; ++p) {
      char* t = exponent[p + 38];
      int magnitude = p < 0 ? -p : p;
      t[0] = 'E';
      t[1] = p < 0 ? '-' : '+';
      t[2] = static_cast<char>('0' + magnitude / 10);
      t[3] = static_cast<char>('0' + magnitude % 10);
    }
  }
};
constexpr Es82Texts kEs82;

}  // namespace

void put_es8_2(char* out, float value) {
  // Calm hours give many exact zeros.
  if (value == 0.0f) {
    std::memcpy(out, "0.00E+00", 8);
    return;
  }
  RoundedDecimal rounded;
  if (!round_three_significant_quickly(value, rounded)) return put_scientific(out, 8, 2, value);
  std::memcpy(out, kEs82.mantissa[rounded.digits - 100], 4);
  std::memcpy(out + 4, kEs82.exponent[rounded.scale + 2 + 38], 4);
}

// --- input -----------------------------------------------------------------

FieldStatus get_integer(std::string_view field, std::int32_t& value) {
  // Four digits, as a date's MMDD always is: read at once.
  if (field.size() == 4) {
    const unsigned a = digit_value(field[0]);
    const unsigned b = digit_value(field[1]);
    const unsigned c = digit_value(field[2]);
    const unsigned d = digit_value(field[3]);
    if ((a | b | c | d) < 10) {
      value = static_cast<std::int32_t>(((a * 10 + b) * 10 + c) * 10 + d);
      return FieldStatus::ok;
    }
  }
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  bool negative = false;
  bool signed_already = false;
  bool significant = false;  // a non-zero digit was seen
  std::int64_t magnitude = 0;
  for (char c : field) {
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      if (c != '0') significant = true;
      if (significant && magnitude <= kLimit) magnitude = magnitude * 10 + (c - '0');
    } else if ((c == '+' || c == '-') && !significant && !signed_already) {
      signed_already = true;
      negative = c == '-';
    } else {
      return FieldStatus::invalid_character;
    }
  }
  if (magnitude > (negative ? kLimit : kLimit - 1)) return FieldStatus::out_of_range;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return FieldStatus::ok;
}

namespace {

// The same, column by column, for any width: false when the shape is not that, or
// there are more than ten digits before the point.
bool plain_fixed_columns(const char* f, std::size_t n, std::size_t point, std::uint64_t& whole,
                         std::uint64_t& fraction, bool& negative) {
  fraction = 0;
  for (std::size_t k = point + 1; k < n; ++k) {
    const unsigned d = digit_value(f[k]);
    if (d >= 10) return false;
    fraction = fraction * 10 + d;
  }
  whole = 0;
  std::uint64_t scale = 1;
  std::size_t i = point;
  for (unsigned d; i > 0 && (d = digit_value(f[i - 1])) < 10; --i) {
    if (scale > 1000000000) return false;  // more digits than ten significant ones
    whole += d * scale;
    scale *= 10;
  }
  negative = false;
  if (i > 0 && (f[i - 1] == '-' || f[i - 1] == '+')) negative = f[--i] == '-';
  for (; i > 0; --i) {
    if (f[i - 1] != ' ') return false;
  }
  return true;
}

// The commonest field of all: blanks, an optional sign, digits and the point exactly
// where the field's decimals put it ("      2.05001" in F13.5), ten significant digits
// at most. Read a word at a time where the columns allow, else column by column, then
// with the number rule's one division; false for any other shape, which the paths
// below then read.
bool read_plain_fixed(std::string_view field, int decimals, float& value) {
  const std::size_t n = field.size();
  if (decimals < 1 || decimals > 9 || n < static_cast<std::size_t>(decimals) + 1) return false;
  const char* f = field.data();
  const std::size_t point = n - static_cast<std::size_t>(decimals) - 1;
  if (f[point] != '.') return false;
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  bool negative = false;
  if (!plain_fixed::plain_fixed_words(f, n, point, decimals, whole, fraction, negative) &&
      !plain_fixed_columns(f, n, point, whole, fraction, negative)) {
    return false;
  }
  return plain_fixed_value(whole, fraction, negative, decimals, value);
}

}  // namespace

FieldStatus get_real(std::string_view field, int decimals, float& value) {
  if (read_plain_fixed(field, decimals, value)) return FieldStatus::ok;
  // The common shape first: blanks, an optional sign, digits with at most one
  // point, blanks, at most 19 digits. Anything else takes the full rule.
  const char* p = field.data();
  const char* end = p + field.size();
  while (p != end && *p == ' ') ++p;
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  std::uint64_t digits = 0;
  const char* first = p;
  for (unsigned d; p != end && (d = digit_value(*p)) < 10; ++p) digits = digits * 10 + d;
  auto count = p - first;
  long exponent = -decimals;
  if (p != end && *p == '.') {
    const char* fraction = ++p;
    for (unsigned d; p != end && (d = digit_value(*p)) < 10; ++p) {
      digits = digits * 10 + d;
    }
    exponent = -(p - fraction);
    count += p - fraction;
  }
  while (p != end && *p == ' ') ++p;
  if (p != end || count > 19) return get_real_general(field, decimals, value);
  if (digits == 0) {
    value = negative ? -0.0f : 0.0f;
    return FieldStatus::ok;
  }
  // Only the first ten significant digits count: the rest are cut off.
  int significant = decimal_length(digits);
  if (significant > 10) {
    digits = drop_digits(digits, significant - 10);
    exponent += significant - 10;
  }
  return decimal_to_float(negative, digits, exponent, value) == NumberStatus::ok
             ? FieldStatus::ok
             : FieldStatus::out_of_range;
}

void get_text(std::string_view field, int width, std::size_t length, std::string& value) {
  // The field as declared: the part beyond the record's end reads as blanks.
  auto w = static_cast<std::size_t>(std::max(width, 0));
  field = field.substr(0, w);
  value.assign(length, ' ');
  if (w >= length) {
    // The rightmost `length` columns of the field.
    std::size_t start = w - length;
    if (field.size() > start) value.replace(0, field.size() - start, field.substr(start));
  } else {
    value.replace(0, field.size(), field);
  }
}

}  // namespace tolvane
