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
#include <optional>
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

// --- reading ---------------------------------------------------------------

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool ends_value(char c, bool slashes_kept) {
  return c == ' ' || c == '\t' || c == ',' || (c == '/' && !slashes_kept);
}

enum class Conversion { ok, invalid_character, out_of_range };

// Optional sign and decimal digits, within the 32-bit signed range.
Conversion parse_integer(std::string_view s, std::int32_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return Conversion::invalid_character;
  // Every character is checked before the range, so "99999999999x" is unreadable
  // rather than too large.
  for (std::size_t j = i; j < s.size(); ++j) {
    if (!is_digit(s[j])) return Conversion::invalid_character;
  }
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    magnitude = magnitude * 10 + (s[i] - '0');
    if (magnitude > limit) return Conversion::out_of_range;
  }
  out = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return Conversion::ok;
}

// Optional sign, digits with at most one point, an optional exponent (E, D or Q in
// either case and a signed integer, or a sign directly after the digits).
Conversion parse_real(std::string_view s, float& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  DecimalDigits digits;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      digits.add(s[i] - '0', point);
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits.any) return Conversion::invalid_character;
  long exponent = 0;
  if (i < s.size()) {
    switch (s[i]) {
      case 'E':
      case 'e':
      case 'D':
      case 'd':
      case 'Q':
      case 'q':
        ++i;
        break;
      case '+':
      case '-':
        break;  // the sign alone starts the exponent
      default:
        return Conversion::invalid_character;
    }
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    if (i == s.size()) return Conversion::invalid_character;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return Conversion::invalid_character;
      if (exponent < kExponentClamp) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (decimal_to_float(negative, digits.significand, digits.exponent + exponent, out) !=
      NumberStatus::ok) {
    return Conversion::out_of_range;
  }
  return Conversion::ok;
}

enum class Outcome { done, end_of_input, fault };

// One free-format read in progress on a channel.
struct FreeReader {
  InputChannel& channel;
  RecordError& error;
  std::string_view line;
  std::size_t pos = 0;

  Outcome end_of_input() {
    error = tolvane::end_of_input(channel);
    return Outcome::end_of_input;
  }

  Outcome fault(Fault kind, std::size_t first, std::size_t length) {
    error = error_at(channel, kind);
    error.text = std::string(line.substr(first, length));
    error.first_column = static_cast<int>(first + 1);
    error.last_column = static_cast<int>(first + length);
    return Outcome::fault;
  }

  bool next_line() {
    pos = 0;
    return try_read_record(channel, line);
  }

  // Passes over blanks, tabs and line ends up to the next character that starts
  // something. False at the end of the input.
  bool skip_blanks() {
    for (;;) {
      while (pos < line.size() && is_blank(line[pos])) ++pos;
      if (pos < line.size()) return true;
      if (!next_line()) return false;
    }
  }

  // A quoted text from the opening quote at pos on; it may run over line ends,
  // which are not part of it, and a doubled quote stands for one.
  bool quoted(std::string& text) {
    const char quote = line[pos++];
    text.clear();
    for (;;) {
      while (pos < line.size()) {
        const char c = line[pos++];
        if (c != quote) {
          text.push_back(c);
        } else if (pos < line.size() && line[pos] == quote) {
          text.push_back(quote);
          ++pos;
        } else {
          return true;
        }
      }
      if (!next_line()) return false;
    }
  }
};

void store_text(const TextDest& dest, std::string_view value) {
  dest.text->assign(value.substr(0, dest.length));
  dest.text->resize(dest.length, ' ');
}

// Converts one value for its destination; false with `kind` set when it cannot.
bool convert(const Dest& dest, std::string_view value, Fault& kind) {
  Conversion result = Conversion::ok;
  if (const auto* text = std::get_if<TextDest>(&dest)) {
    store_text(*text, value);
    return true;
  }
  if (auto* const* integer = std::get_if<std::int32_t*>(&dest)) {
    std::int32_t v = 0;
    result = parse_integer(value, v);
    if (result == Conversion::ok) **integer = v;
    kind = Fault::integer_range;
  } else {
    float v = 0.0f;
    result = parse_real(value, v);
    if (result == Conversion::ok) *std::get<float*>(dest) = v;
    kind = Fault::real_range;
  }
  if (result == Conversion::invalid_character) kind = Fault::invalid_character;
  return result == Conversion::ok;
}

// A text destination that takes a file name: a slash belongs to the value.
bool slashes_kept(const Dest& dest) {
  const auto* text = std::get_if<TextDest>(&dest);
  return text != nullptr && text->slashes_kept;
}

// What a read carries from one destination to the next.
struct ReadState {
  bool after_value = false;  // a value was taken and its separator comma not yet met
  std::int64_t copies = 0;   // repeats still owed to the following destinations
  bool copies_null = false;
  std::string_view repeated;                      // the repeated value, in the current line
  std::size_t token_first = 0, token_length = 0;  // where the last value stood
  std::string quoted;
};

// Each step either leaves the destination done and the read going on (nullopt), or
// ends the read.
using Step = std::optional<Outcome>;

// A destination served by a repeat count met earlier.
Step take_copy(FreeReader& in, ReadState& st, const Dest& dest) {
  --st.copies;
  Fault kind = Fault::invalid_character;
  if (!st.copies_null && !convert(dest, st.repeated, kind)) {
    return in.fault(kind, st.token_first, st.token_length);
  }
  return std::nullopt;
}

// Passes over blanks and line ends, and over the comma that ends the value before;
// false at the end of the input.
bool reach_next_value(FreeReader& in, ReadState& st) {
  if (!in.skip_blanks()) return false;
  if (in.line[in.pos] == ',' && st.after_value) {
    ++in.pos;
    st.after_value = false;
    if (!in.skip_blanks()) return false;
  }
  return true;
}

// A quoted text, which only a text destination takes.
Step take_quoted(FreeReader& in, ReadState& st, const Dest& dest) {
  if (!std::holds_alternative<TextDest>(dest)) {
    const char quote = in.line[in.pos];
    const std::size_t close = in.line.find(quote, in.pos + 1);
    const std::size_t length =
        close == std::string_view::npos ? in.line.size() - in.pos : close + 1 - in.pos;
    return in.fault(Fault::quoted_number, in.pos, length);
  }
  if (!in.quoted(st.quoted)) return in.end_of_input();
  store_text(std::get<TextDest>(dest), st.quoted);
  st.after_value = true;
  return std::nullopt;
}

// Where a value's repeat count ends, or npos when it has none. For a number any
// asterisk marks one and the part before it must be digits; for a text only digits
// followed by an asterisk do. False, with `fault` set, for a malformed count.
bool find_repeat_star(std::string_view token, bool text_dest, std::size_t& star, Fault& fault) {
  star = std::string_view::npos;
  if (text_dest) {
    std::size_t d = 0;
    while (d < token.size() && is_digit(token[d])) ++d;
    if (d > 0 && d < token.size() && token[d] == '*') star = d;
    return true;
  }
  star = token.find('*');
  if (star == 0) {
    fault = Fault::bad_repeat_count;
    return false;
  }
  if (star == std::string_view::npos) return true;
  for (std::size_t d = 0; d < star; ++d) {
    if (!is_digit(token[d])) {
      fault = Fault::invalid_character;
      return false;
    }
  }
  return true;
}

// A value with a repeat count: this destination takes the first copy.
Step take_repeated(FreeReader& in, ReadState& st, const Dest& dest, std::string_view token,
                   std::size_t star) {
  std::int64_t count = 0;
  for (std::size_t d = 0; d < star; ++d) {
    // More copies than destinations are never used: saturate.
    count = std::min<std::int64_t>(count * 10 + (token[d] - '0'), std::int64_t{1} << 40);
  }
  if (count == 0) return in.fault(Fault::zero_repeat_count, st.token_first, st.token_length);
  st.repeated = token.substr(star + 1);
  st.copies_null = st.repeated.empty();
  st.copies = count;
  return take_copy(in, st, dest);
}

// An unquoted value, up to the next blank, comma or slash.
Step take_token(FreeReader& in, ReadState& st, const Dest& dest) {
  st.token_first = in.pos;
  while (in.pos < in.line.size() && !ends_value(in.line[in.pos], slashes_kept(dest))) ++in.pos;
  st.token_length = in.pos - st.token_first;
  const std::string_view token = in.line.substr(st.token_first, st.token_length);
  st.after_value = true;

  Fault kind = Fault::invalid_character;
  std::size_t star = std::string_view::npos;
  if (!find_repeat_star(token, std::holds_alternative<TextDest>(dest), star, kind)) {
    return in.fault(kind, st.token_first, st.token_length);
  }
  if (star != std::string_view::npos) return take_repeated(in, st, dest, token, star);
  if (!convert(dest, token, kind)) return in.fault(kind, st.token_first, st.token_length);
  return std::nullopt;
}

// The next value of the input for one destination.
Step take_value(FreeReader& in, ReadState& st, const Dest& dest) {
  if (!reach_next_value(in, st)) return in.end_of_input();
  const char c = in.line[in.pos];
  if (c == ',') {  // a null value: the destination keeps its content
    ++in.pos;
    return std::nullopt;
  }
  if (c == '/') {
    const bool lone =
        in.pos + 1 == in.line.size() || is_blank(in.line[in.pos + 1]) || in.line[in.pos + 1] == ',';
    // This and the later destinations keep theirs.
    if (!slashes_kept(dest) || lone) return Outcome::done;
  }
  if (c == '\'' || c == '"') return take_quoted(in, st, dest);
  return take_token(in, st, dest);
}

Outcome read_values(InputChannel& channel, std::span<const Dest> dests, RecordError& error) {
  FreeReader in{channel, error, {}, 0};
  if (dests.empty()) {
    // Only the line itself is consumed: nothing of it is kept.
    std::string_view line;
    return try_read_record(channel, line, 0) ? Outcome::done : in.end_of_input();
  }
  if (!in.next_line()) return in.end_of_input();
  ReadState st;
  for (const Dest& dest : dests) {
    const Step step = st.copies > 0 ? take_copy(in, st, dest) : take_value(in, st, dest);
    if (step) return *step;
  }
  // The rest of the last line is dropped: the next read starts on a new line.
  return Outcome::done;
}

}  // namespace

void freeread(InputChannel& channel, std::span<const Dest> dests) {
  RecordError error;
  if (read_values(channel, dests, error) != Outcome::done) throw RecordFailure(std::move(error));
}

void freeread(InputChannel& channel, std::initializer_list<Dest> dests) {
  freeread(channel, std::span<const Dest>(dests.begin(), dests.size()));
}

int freeread_status(InputChannel& channel, std::span<const Dest> dests) {
  RecordError error;  // empty strings: nothing allocated unless a read fails
  try {
    switch (read_values(channel, dests, error)) {
      case Outcome::done:
        return 0;
      case Outcome::end_of_input:
        return -1;
      case Outcome::fault:
        return exit_status(error.fault);
    }
  } catch (const RecordFailure& failure) {
    // The file system refused the read itself.
    return exit_status(failure.error().fault);
  }
  return exit_status(error.fault);
}

void freeskip(InputChannel& channel) {
  freeread(channel, std::span<const Dest>());
}

namespace {
ValueStatus value_status(Conversion result) {
  switch (result) {
    case Conversion::ok:
      return ValueStatus::ok;
    case Conversion::invalid_character:
      return ValueStatus::unreadable;
    case Conversion::out_of_range:
      return ValueStatus::out_of_range;
  }
  return ValueStatus::unreadable;
}
}  // namespace

ValueStatus free_value(std::string_view text, std::int32_t& value) {
  return value_status(parse_integer(text, value));
}

ValueStatus free_value(std::string_view text, float& value) {
  return value_status(parse_real(text, value));
}

}  // namespace tolvane
