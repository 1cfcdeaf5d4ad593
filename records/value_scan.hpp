// Free-format values scanned one character at a time, so that a value of any length
// is read in bounded memory: a number is held by the state of its conversion (the
// significant digits that the number rule takes, and the exponent), a text only as
// far as its destination keeps it. Fed a whole text, a scan gives exactly what the
// conversion of that text gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/number.hpp"

namespace tolvane {

// What the conversion of a value gives.
enum class ValueStatus { ok, unreadable, out_of_range };

// Optional sign and decimal digits, within the 32-bit signed range. Every character
// is checked before the range, so "99999999999x" is unreadable rather than too large.
class IntegerScan {
 public:
  void add(char c);
  ValueStatus result(std::int32_t& out) const;
  // No character more can make it readable.
  bool unreadable() const { return invalid_; }

 private:
  bool started_ = false;
  bool negative_ = false;
  bool digits_ = false;
  bool invalid_ = false;
  std::int64_t magnitude_ = 0;  // stops just above the range
};

// Optional sign, digits with at most one point, an optional exponent (E, D or Q in
// either case and a signed integer, or a sign directly after the digits).
class RealScan {
 public:
  void add(char c);
  ValueStatus result(float& out) const;
  // No character more can make it readable.
  bool unreadable() const { return part_ == Part::invalid; }

 private:
  enum class Part { start, mantissa, exponent_mark, exponent_sign, exponent_digits, invalid };
  Part part_ = Part::start;
  bool negative_ = false;
  bool point_ = false;
  DecimalDigits digits_;
  bool exponent_negative_ = false;
  long exponent_ = 0;  // clamped at kExponentClamp
};

// One value: its first `keep` characters, its length, and its conversions to both
// kinds of number.
struct ValueScan {
  explicit ValueScan(std::size_t keep_ = 0) : keep(keep_) { text.reserve(keep); }
  // Ready for the next value; the text's memory serves again.
  void reset() {
    text.clear();
    length = 0;
    settled = false;
    integer = {};
    real = {};
  }
  void add(char c) {
    ++length;
    if (settled) return;
    if (text.size() < keep) text.push_back(c);
    integer.add(c);
    real.add(c);
    settled = text.size() >= keep && integer.unreadable() && real.unreadable();
  }

  std::size_t keep;
  std::string text;
  std::int64_t length = 0;
  bool settled = false;  // nothing more of the value can change what it gives
  IntegerScan integer;
  RealScan real;
};

ValueStatus parse_integer(std::string_view s, std::int32_t& out);
ValueStatus parse_real(std::string_view s, float& out);

}  // namespace tolvane
