// Exact decimal rounding of 32-bit floats for the real output fields.
//
// Precision contract: the input is a 32-bit float, taken at its exact binary value
// m x 2^e (m < 2^24). The result is that value rounded to the nearest multiple of
// a power of ten, an exact halfway case going to the even digit. No step goes
// through a floating-point operation that could round, so the result does not
// depend on the compiler, the optimisation level or the FPU mode.
#pragma once

#include <cstdint>

namespace tolvane {

// A rounded positive decimal: digits x 10^scale.
struct RoundedDecimal {
  std::uint32_t digits = 0;  // at most ten digits (10^9 after a carry)
  int scale = 0;             // power of ten of the last digit
};

// |value| (finite, non-zero) rounded to `significant` digits (1 to 9). The digits
// are always exactly `significant` long: a carry to a new digit (9.996 to 3 digits)
// gives 100 with the scale raised by one.
RoundedDecimal round_significant(float value, int significant);

// |value| (finite, non-zero) rounded to `decimals` digits after the point, but
// never to more than nine significant digits: when the value would show more, it
// is rounded to nine significant digits instead and the scale is above -decimals.
// The digits may be 0 (the value rounds to zero).
RoundedDecimal round_fixed(float value, int decimals);

// round_significant(value, 3) for a positive normal float, the quick way: digits
// 100 to 999. False, with `out` untouched, for zero, subnormal, negative and not
// finite values and for the few lying too near a halfway point to tell quickly
// (every exact halfway case among them); round_significant decides those.
bool round_three_significant_quickly(float value, RoundedDecimal& out);

}  // namespace tolvane
