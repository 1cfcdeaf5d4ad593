// The one number rule that both readers (fixed columns and free format) share, so
// that the same decimal text always gives the same 32-bit float: only the first ten
// significant digits take part (further digits are ignored, not rounded), and the
// digit string times its power of ten goes through the nearest double to the
// nearest float.
#pragma once

#include <cstdint>

namespace tolvane {

enum class NumberStatus { ok, out_of_range };

// Collects the digits of one decimal number as they are met.
struct DecimalDigits {
  std::uint64_t significand = 0;  // the first ten significant digits as an integer
  int taken = 0;                  // significant digits taken into the significand
  long exponent = 0;              // power of ten that the significand is multiplied by
  bool any = false;               // at least one digit was seen

  // One digit; `fraction` when it stands after the decimal point.
  void add(int digit, bool fraction) {
    any = true;
    if (taken == 0 && digit == 0) {
      if (fraction) --exponent;  // a leading zero after the point only shifts the scale
      return;
    }
    if (taken < 10) {
      significand = significand * 10 + static_cast<unsigned>(digit);
      ++taken;
      if (fraction) --exponent;
    } else if (!fraction) {
      ++exponent;  // an ignored digit before the point still counts as a position
    }
  }
};

// The letters that may start an exponent: E, D and Q, in either case.
inline bool is_exponent_letter(char c) {
  switch (c) {
    case 'E':
    case 'e':
    case 'D':
    case 'd':
    case 'Q':
    case 'q':
      return true;
    default:
      return false;
  }
}

// Exponents beyond this are clamped while parsing; any such number is out of range
// (or zero) anyway, and the clamp keeps the arithmetic from overflowing.
constexpr long kExponentClamp = 100000;

// significand x 10^exponent, negated when `negative`, by the number rule. A non-zero
// magnitude above the largest float is out of range; one below the smallest float
// goes to the nearest float as the double's narrowing gives it (1.0E-46 to 0, 1.4E-45
// to 2^-149, -1.0E-50 to -0). Zero keeps its sign.
NumberStatus decimal_to_float(bool negative, std::uint64_t significand, long exponent,
                              float& value);

}  // namespace tolvane
