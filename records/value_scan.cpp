/*
 * Reads integers and reals as small state machines that take one character at a time and give
 * their verdict only when result is called. A character that cannot belong to the number spoils
 * the scan for good, whatever follows. The parse functions run a fresh scan over a whole text, and
 * on failure the integer one leaves its output untouched.
 */
#include "records/value_scan.hpp"

namespace tolvane {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// 2147483648, the magnitude of the lowest 32-bit value and one more than the highest, so it needs
// the 64-bit type.
constexpr std::int64_t kMostNegative = std::int64_t{1} << 31;

}  // namespace

void IntegerScan::add(char c) {
  const bool first = !started_;
  started_ = true;
  // A sign counts only as the very first character: "5-" is unreadable, and so is a lone "-",
  // which leaves digits_ false.
  if (first && (c == '+' || c == '-')) {
    negative_ = c == '-';
    return;
  }
  if (!is_digit(c)) {
    invalid_ = true;
    return;
  }
  digits_ = true;
  // Once past the range the magnitude stays past it: no overflow however many digits.
  if (magnitude_ <= kMostNegative) magnitude_ = magnitude_ * 10 + (c - '0');
}

ValueStatus IntegerScan::result(std::int32_t& out) const {
  if (invalid_ || !digits_) return ValueStatus::unreadable;
  // The two sides differ by one: "-2147483648" is read, "2147483648" is out of range.
  const std::int64_t limit = negative_ ? kMostNegative : kMostNegative - 1;
  if (magnitude_ > limit) return ValueStatus::out_of_range;
  out = static_cast<std::int32_t>(negative_ ? -magnitude_ : magnitude_);
  return ValueStatus::ok;
}

void RealScan::add(char c) {
  switch (part_) {
    case Part::start:
      part_ = Part::mantissa;
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        return;
      }
      // A first character that is no sign already belongs to the mantissa and must be judged
      // there, not dropped.
      [[fallthrough]];
    case Part::mantissa:
      if (is_digit(c)) {
        digits_.add(c - '0', point_);
      } else if (c == '.' && !point_) {
        point_ = true;
      } else if (!digits_.any) {
        // Before any digit neither an exponent nor a second sign is allowed, so "E5" and "+-5" end
        // here.
        part_ = Part::invalid;
      } else if (is_exponent_letter(c)) {
        part_ = Part::exponent_mark;
      } else if (c == '+' || c == '-') {  // the sign alone starts the exponent
        exponent_negative_ = c == '-';
        part_ = Part::exponent_sign;
      } else {
        part_ = Part::invalid;
      }
      return;
    case Part::exponent_mark:
      if (c == '+' || c == '-') {
        exponent_negative_ = c == '-';
        part_ = Part::exponent_sign;
        return;
      }
      [[fallthrough]];
    case Part::exponent_sign:
    case Part::exponent_digits:
      if (!is_digit(c)) {
        part_ = Part::invalid;
        return;
      }
      part_ = Part::exponent_digits;
      // Growth stops at the clamp so that a long run of exponent digits cannot overflow; later
      // digits are still checked.
      if (exponent_ < kExponentClamp) exponent_ = exponent_ * 10 + (c - '0');
      return;
    case Part::invalid:
      return;
  }
}

ValueStatus RealScan::result(float& out) const {
  // "1.5" and "1.5+3" are complete; "1.5E" and "1.5E+" stop before an exponent digit and are
  // unreadable.
  const bool complete = (part_ == Part::mantissa && digits_.any) || part_ == Part::exponent_digits;
  if (!complete) return ValueStatus::unreadable;
  const long exponent = exponent_negative_ ? -exponent_ : exponent_;
  if (decimal_to_float(negative_, digits_.significand, digits_.exponent + exponent, out) !=
      NumberStatus::ok) {
    return ValueStatus::out_of_range;
  }
  return ValueStatus::ok;
}

ValueStatus parse_integer(std::string_view s, std::int32_t& out) {
  IntegerScan scan;
  for (const char c : s) scan.add(c);
  return scan.result(out);
}

ValueStatus parse_real(std::string_view s, float& out) {
  RealScan scan;
  for (const char c : s) scan.add(c);
  return scan.result(out);
}

}  // namespace tolvane
