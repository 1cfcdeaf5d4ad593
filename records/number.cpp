#include "records/number.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

namespace tolvane {

// The nearest double comes from one multiplication or division rounded to binary64
// and no wider (no x87 extended precision), and the float from its IEEE narrowing.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);
static_assert(FLT_EVAL_METHOD == 0);

namespace {

constexpr double kLargestQuoted = 3.4028235e38;

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Nearest double to significand x 10^exponent, or false when it is beyond a double.
bool nearest_double(std::uint64_t significand, long exponent, double& out) {
  // At most ten digits fit exactly in a double, and so do the powers of ten up to
  // 10^22: one correctly rounded multiplication or division gives the nearest double.
  if (exponent >= 0 && exponent <= 22) {
    out = static_cast<double>(significand) * kPowersOfTen[exponent];
    return true;
  }
  if (exponent < 0 && exponent >= -22) {
    out = static_cast<double>(significand) / kPowersOfTen[-exponent];
    return true;
  }
  if (exponent > 400) return false;
  if (exponent < -400) {
    out = 0.0;
    return true;
  }
  char text[48];
  auto [end, ec] = std::to_chars(text, text + 24, significand);
  *end++ = 'e';
  auto [stop, ec2] = std::to_chars(end, text + sizeof text, exponent);
  (void)ec;
  (void)ec2;
  auto result = std::from_chars(text, stop, out);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow as out of range too; tell the two apart.
    out = exponent < 0 ? 0.0 : HUGE_VAL;
    return exponent < 0;
  }
  return true;
}

}  // namespace

NumberStatus decimal_to_float(bool negative, std::uint64_t significand, long exponent,
                              float& value) {
  if (significand == 0) {
    value = negative ? -0.0f : 0.0f;
    return NumberStatus::ok;
  }
  double magnitude = 0.0;
  if (!nearest_double(significand, exponent, magnitude)) return NumberStatus::out_of_range;
  // The largest float is quoted to users as 3.4028235E+38: that text, which rounds to
  // it, must read back, so the bound is the quoted value rather than the exact one.
  if (magnitude > kLargestQuoted) return NumberStatus::out_of_range;
  // A magnitude below the float range narrows as IEEE arithmetic does, to a subnormal
  // or to zero of its sign: a model writes such values after strong depletion.
  value = static_cast<float>(negative ? -magnitude : magnitude);
  return NumberStatus::ok;
}

}  // namespace tolvane
