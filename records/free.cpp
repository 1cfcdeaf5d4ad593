// Free-format records.
//
// Precision contract: integers are 32-bit signed; reals are 32-bit floats. On output
// a float is widened to double (exactly) and printed with nine significant digits by
// std::to_chars, which rounds the exact binary value half to even, as the real
// fields do. On input every real goes through decimal_to_float, the number rule the
// fixed-column reader uses too, so one decimal text gives one float either way.
#include "records/free.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "records/number.hpp"

namespace tolvane {

// --- writing ---------------------------------------------------------------

std::string free_float(float value) {
  if (std::isnan(value)) return std::signbit(value) ? "-NaN" : "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  // Minus zero is written as zero, without sign, as the real fields write it.
  if (value == 0.0f) return "0.00000000E+00";

  // "d.dddddddde+XX" (optionally signed): the nine digits rounded half to even from
  // the exact value, and the exponent of the rounded value (a carry such as
  // 9.999999995 -> 1.00000000e+01 is already taken into it).
  char sci[32];
  auto end = std::to_chars(sci, sci + sizeof sci, static_cast<double>(value),
                           std::chars_format::scientific, 8)
                 .ptr;
  const bool negative = sci[0] == '-';
  const char* mantissa = sci + (negative ? 1 : 0);  // d.dddddddd
  const char* e = mantissa + 10;                    // 'e'
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);

  std::string out;
  out.reserve(16);
  if (negative) out.push_back('-');
  // Fixed notation from 0.1 up to (not including) 1e9, that is for a rounded
  // exponent of -1 to 8. For 32-bit floats this is the same as testing the
  // magnitude itself: no float lies within half a unit of the ninth digit of 0.1
  // or of 1e9 without being on the same side of it.
  if (exponent >= -1 && exponent <= 8) {
    char digits[9];
    digits[0] = mantissa[0];
    for (int i = 0; i < 8; ++i) digits[i + 1] = mantissa[2 + i];
    if (exponent < 0) {
      out.append("0.");
      out.append(digits, 9);
    } else {
      const int before = exponent + 1;
      out.append(digits, static_cast<std::size_t>(before));
      out.push_back('.');
      out.append(digits + before, static_cast<std::size_t>(9 - before));
    }
    return out;
  }
  out.append(mantissa, 10);
  out.push_back('E');
  out.append(e + 1, static_cast<std::size_t>(end - (e + 1)));  // sign, two digits
  return out;
}

std::string free_line(std::span<const Value> values) {
  std::string line(1, ' ');
  bool last_was_number = false;
  bool last_was_text = false;
  for (const Value& value : values) {
    if (const auto* text = std::get_if<std::string_view>(&value)) {
      line.append(*text);
      last_was_text = true;
      last_was_number = false;
      continue;
    }
    if (last_was_text) line.push_back(' ');
    if (const auto* integer = std::get_if<std::int32_t>(&value)) {
      char digits[16];
      line.append(digits, std::to_chars(digits, digits + sizeof digits, *integer).ptr);
    } else {
      line.append(free_float(std::get<float>(value)));
    }
    line.push_back(' ');
    last_was_number = true;
    last_was_text = false;
  }
  if (last_was_number) line.pop_back();
  return line;
}

void freewrite(OutputChannel& channel, std::span<const Value> values) {
  write_record(channel, free_line(values));
}

void freewrite(OutputChannel& channel, std::initializer_list<Value> values) {
  freewrite(channel, std::span<const Value>(values.begin(), values.size()));
}

void freewrite(Console& console, std::span<const Value> values) {
  // The console does not show the line-control blank of column 1.
  console_show(console, std::string_view(free_line(values)).substr(1));
}

void freewrite(Console& console, std::initializer_list<Value> values) {
  freewrite(console, std::span<const Value>(values.begin(), values.size()));
}

}  // namespace tolvane
