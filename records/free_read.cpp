// Free-format reads. A read takes the characters of its lines one at a time and
// keeps of each value only what its destination needs (see value_scan.hpp), so that
// memory stays bounded however long a line is: a receptor file of one endless line,
// or endless console input, never grows the program.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "records/free.hpp"
#include "records/value_scan.hpp"

namespace tolvane {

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

enum class Outcome { done, end_of_input, fault };

// The characters of the lines of one read, one at a time, with their columns.
class Characters {
 public:
  explicit Characters(InputChannel& channel) : channel_(channel) {}

  // Begins the next line; false at the end of the input.
  bool next_line() {
    drop_line();
    if (!start_record(channel_)) return false;
    open_ = true;
    column_ = 0;
    return true;
  }
  // The next character of the line, not yet taken; false at the line's end.
  bool peek(char& c) {
    if (at_ == piece_.size()) {
      at_ = 0;
      if (!open_ || !next_record_piece(channel_, piece_)) {
        open_ = false;
        piece_ = {};
        return false;
      }
    }
    c = piece_[at_];
    return true;
  }
  void take() {
    ++at_;
    ++column_;
  }
  // The characters of the line not yet taken, as many as are at hand (at least one);
  // false at the line's end. advance() takes the first `n` of them.
  bool rest(std::string_view& chars) {
    char c = 0;
    if (!peek(c)) return false;
    chars = piece_.substr(at_);
    return true;
  }
  void advance(std::size_t n) {
    at_ += n;
    column_ += static_cast<std::int64_t>(n);
  }
  // Column of the character that peek() shows, 1 for the first.
  std::int64_t column() const { return column_ + 1; }
  // Passes over the rest of the line: the next read starts on a new line.
  void drop_line() {
    std::string_view rest;
    while (open_ && next_record_piece(channel_, rest)) {
    }
    open_ = false;
    piece_ = {};
    at_ = 0;
  }

 private:
  InputChannel& channel_;
  std::string_view piece_;
  std::size_t at_ = 0;
  bool open_ = false;
  std::int64_t column_ = 0;  // characters of the line taken
};

// An unquoted value as it is met: the whole of it, and what follows its first
// asterisk, which a repeat count ("3*2.5") puts before the value repeated.
struct Token {
  Token(std::size_t keep_whole, std::size_t keep_after) : whole(keep_whole), after(keep_after) {}

  void start(std::int64_t column) {
    whole.reset();
    after.reset();
    first_column = column;
    star = -1;
    leading_digits = 0;
    count = 0;
  }
  void add(char c) {
    const std::int64_t position = whole.length;
    if (star >= 0) {
      after.add(c);
    } else if (c == '*') {
      star = position;
    } else if (is_digit(c) && leading_digits == position) {
      ++leading_digits;
      // More copies than destinations are never used: saturate.
      count = std::min<std::int64_t>(count * 10 + (c - '0'), std::int64_t{1} << 40);
    }
    whole.add(c);
  }
  // Digits directly before the first asterisk: a repeat count.
  bool counted() const { return star > 0 && star == leading_digits; }

  ValueScan whole;
  ValueScan after;
  std::int64_t first_column = 0;
  std::int64_t star = -1;  // position of the first asterisk
  std::int64_t leading_digits = 0;
  std::int64_t count = 0;  // the value of the leading digits
};

void store_text(const TextDest& dest, std::string_view value) {
  dest.text->assign(value.substr(0, dest.length));
  dest.text->resize(dest.length, ' ');
}

// Converts one value for its destination; false with `kind` set when it cannot.
bool convert(const Dest& dest, const ValueScan& value, Fault& kind) {
  ValueStatus result = ValueStatus::ok;
  if (const auto* text = std::get_if<TextDest>(&dest)) {
    store_text(*text, value.text);
    return true;
  }
  if (auto* const* integer = std::get_if<std::int32_t*>(&dest)) {
    std::int32_t v = 0;
    result = value.integer.result(v);
    if (result == ValueStatus::ok) **integer = v;
    kind = Fault::integer_range;
  } else {
    float v = 0.0f;
    result = value.real.result(v);
    if (result == ValueStatus::ok) *std::get<float*>(dest) = v;
    kind = Fault::real_range;
  }
  if (result == ValueStatus::unreadable) kind = Fault::invalid_character;
  return result == ValueStatus::ok;
}

// The longest text among the destinations: what a value read for them must keep.
std::size_t longest_text(std::span<const Dest> dests) {
  std::size_t longest = 0;
  for (const Dest& dest : dests) {
    if (const auto* text = std::get_if<TextDest>(&dest)) longest = std::max(longest, text->length);
  }
  return longest;
}

// One free-format read in progress on a channel.
class FreeReader {
 public:
  FreeReader(InputChannel& channel, std::span<const Dest> dests, RecordError& error, bool one_line)
      : channel_(channel),
        dests_(dests),
        error_(error),
        in_(channel),
        keep_(longest_text(dests)),
        token_(std::max(keep_, kKeptText), keep_),
        one_line_(one_line) {}

  Outcome read();
  // How many destinations the read reached, null values included.
  std::size_t reached() const { return reached_; }
  // The rest of the last line is dropped: the next read starts on a new line.
  void finish() { in_.drop_line(); }

 private:
  enum class Step { go_on, stop, end_of_input, fault };
  Step fill(const Dest& dest);
  Step fill_from_token(const Dest& dest);
  Step end_of_input() {
    error_ = tolvane::end_of_input(channel_);
    return Step::end_of_input;
  }
  Step fault(Fault kind, std::int64_t first_column, std::string_view text, std::int64_t length);
  Step token_fault(Fault kind) {
    return fault(kind, token_.first_column, token_.whole.text, token_.whole.length);
  }
  bool skip_blanks();
  bool next_line_of_read();
  bool quoted(std::string& text);
  Step quoted_number(char quote);
  void scan_token(bool slashes_kept);

  InputChannel& channel_;
  std::span<const Dest> dests_;
  RecordError& error_;
  Characters in_;
  std::size_t keep_;
  Token token_;               // the last unquoted value
  bool after_value_ = false;  // a value was taken and its separator comma not yet met
  std::int64_t copies_ = 0;   // repeats of the token's value still owed
  bool copies_null_ = false;
  std::string quoted_;
  bool one_line_;            // the read ends at its first line's end
  bool line_ended_ = false;  // and it did
  std::size_t reached_ = 0;
};

Outcome FreeReader::read() {
  if (!in_.next_line()) {
    end_of_input();
    return Outcome::end_of_input;
  }
  for (const Dest& dest : dests_) {
    switch (fill(dest)) {
      case Step::go_on:
        ++reached_;
        continue;
      case Step::stop:
        return Outcome::done;
      case Step::end_of_input:
        return Outcome::end_of_input;
      case Step::fault:
        return Outcome::fault;
    }
  }
  return Outcome::done;
}

// One destination: the next value, a null value, or the repeat still owed to it.
FreeReader::Step FreeReader::fill(const Dest& dest) {
  if (copies_ > 0) {
    --copies_;
    Fault kind = Fault::invalid_character;
    if (!copies_null_ && !convert(dest, token_.after, kind)) return token_fault(kind);
    return Step::go_on;
  }
  if (!skip_blanks()) return line_ended_ ? Step::stop : end_of_input();
  char c = 0;
  in_.peek(c);
  if (c == ',' && after_value_) {
    in_.take();
    after_value_ = false;
    if (!skip_blanks()) return line_ended_ ? Step::stop : end_of_input();
    in_.peek(c);
  }
  if (c == ',') {  // a null value: the destination keeps its content
    in_.take();
    return Step::go_on;
  }
  const auto* text = std::get_if<TextDest>(&dest);
  const bool slashes_kept = text != nullptr && text->slashes_kept;
  if (c == '\'' || c == '"') {
    if (text == nullptr) return quoted_number(c);
    if (!quoted(quoted_) && !line_ended_) return end_of_input();
    store_text(*text, quoted_);
    after_value_ = true;
    return Step::go_on;
  }
  token_.start(in_.column());
  if (c == '/') {
    in_.take();
    char next = 0;
    const bool lone = !in_.peek(next) || is_blank(next) || next == ',';
    // This and the later destinations keep theirs.
    if (!slashes_kept || lone) return Step::stop;
    token_.add('/');
  }
  scan_token(slashes_kept);
  return fill_from_token(dest);
}

// The unquoted value just scanned, or the first copy of the value it repeats.
FreeReader::Step FreeReader::fill_from_token(const Dest& dest) {
  bool repeated = false;
  if (std::holds_alternative<TextDest>(dest)) {
    // For a text only digits followed by an asterisk are a repeat count.
    repeated = token_.counted();
  } else if (token_.star == 0) {
    return token_fault(Fault::bad_repeat_count);
  } else if (token_.star > 0) {
    // For a number any asterisk marks one, and the part before it must be digits.
    if (!token_.counted()) return token_fault(Fault::invalid_character);
    repeated = true;
  }
  Fault kind = Fault::invalid_character;
  if (!repeated) {
    if (!convert(dest, token_.whole, kind)) return token_fault(kind);
    return Step::go_on;
  }
  if (token_.count == 0) return token_fault(Fault::zero_repeat_count);
  copies_null_ = token_.after.length == 0;
  copies_ = token_.count - 1;
  if (!copies_null_ && !convert(dest, token_.after, kind)) return token_fault(kind);
  return Step::go_on;
}

FreeReader::Step FreeReader::fault(Fault kind, std::int64_t first_column, std::string_view text,
                                   std::int64_t length) {
  error_ = error_at(channel_, kind);
  error_.text = std::string(text.substr(0, kKeptText));
  if (static_cast<std::size_t>(length) > error_.text.size()) {
    error_.text_length = static_cast<std::size_t>(length);
  }
  error_.first_column = first_column;
  error_.last_column = first_column + length - 1;
  return Step::fault;
}

// Passes over blanks, tabs and line ends up to the next character that starts
// something. False at the end of the input.
bool FreeReader::skip_blanks() {
  for (;;) {
    std::string_view chars;
    while (in_.rest(chars)) {
      std::size_t n = 0;
      while (n < chars.size() && is_blank(chars[n])) ++n;
      in_.advance(n);
      if (n < chars.size()) return true;
    }
    if (!next_line_of_read()) return false;
  }
}

// The read goes on on the next line, unless it is read from one line alone.
bool FreeReader::next_line_of_read() {
  if (one_line_) {
    line_ended_ = true;
    return false;
  }
  return in_.next_line();
}

// A quoted text from the opening quote on; it may run over line ends, which are not
// part of it, and a doubled quote stands for one.
bool FreeReader::quoted(std::string& text) {
  char quote = 0;
  in_.peek(quote);
  in_.take();
  text.clear();
  for (;;) {
    std::string_view chars;
    while (in_.rest(chars)) {
      const std::size_t n = std::min(chars.find(quote), chars.size());
      text.append(chars.substr(0, std::min(n, keep_ - std::min(keep_, text.size()))));
      in_.advance(n);
      if (n == chars.size()) continue;
      in_.take();  // the quote: it closes the text unless another follows
      char next = 0;
      if (!in_.peek(next) || next != quote) return true;
      in_.take();
      if (text.size() < keep_) text.push_back(quote);
    }
    // From one line alone, the line's end closes the text.
    if (!next_line_of_read()) return false;
  }
}

// A quoted value for a number: the fault shows it up to its closing quote, or to the
// line's end.
FreeReader::Step FreeReader::quoted_number(char quote) {
  const std::int64_t first_column = in_.column();
  std::string shown(1, quote);
  std::int64_t length = 1;
  in_.take();
  char c = 0;
  while (in_.peek(c)) {
    in_.take();
    if (shown.size() < kKeptText) shown.push_back(c);
    ++length;
    if (c == quote) break;
  }
  return fault(Fault::quoted_number, first_column, shown, length);
}

// The rest of an unquoted value, up to a separator or the line's end.
void FreeReader::scan_token(bool slashes_kept) {
  std::string_view chars;
  while (in_.rest(chars)) {
    std::size_t n = 0;
    while (n < chars.size() && !ends_value(chars[n], slashes_kept)) token_.add(chars[n++]);
    in_.advance(n);
    if (n < chars.size()) break;
  }
  after_value_ = true;
}

// Every read of values; memory that runs out while it goes on is reported as such,
// naming what was being read.
Outcome read_values(InputChannel& channel, std::span<const Dest> dests, RecordError& error,
                    bool one_line = false, std::size_t* reached = nullptr) {
  try {
    if (dests.empty()) {
      // Only the line itself is consumed: nothing of it is kept.
      std::string_view line;
      if (try_read_record(channel, line, 0)) return Outcome::done;
      error = end_of_input(channel);
      return Outcome::end_of_input;
    }
    FreeReader reader(channel, dests, error, one_line);
    const Outcome outcome = reader.read();
    reader.finish();
    if (reached != nullptr) *reached = reader.reached();
    return outcome;
  } catch (const std::bad_alloc&) {
    throw RecordFailure(out_of_memory_reading(channel));
  }
}

// The status of a read, as freeread_status gives it.
int read_status(InputChannel& channel, std::span<const Dest> dests, bool one_line,
                std::size_t& reached) {
  RecordError error;  // empty strings: nothing allocated unless a read fails
  reached = 0;
  try {
    switch (read_values(channel, dests, error, one_line, &reached)) {
      case Outcome::done:
        return 0;
      case Outcome::end_of_input:
        return -1;
      case Outcome::fault:
        return exit_status(error.fault);
    }
  } catch (const RecordFailure& failure) {
    // The file system refused the read itself; memory that ran out ends the run.
    if (failure.error().fault == Fault::out_of_memory) throw;
    return exit_status(failure.error().fault);
  }
  return exit_status(error.fault);
}

}  // namespace

void freeread(InputChannel& channel, std::span<const Dest> dests) {
  RecordError error;
  if (read_values(channel, dests, error) != Outcome::done) throw RecordFailure(std::move(error));
}

void freeread(InputChannel& channel, std::initializer_list<Dest> dests) {
  freeread(channel, std::span<const Dest>(dests.begin(), dests.size()));
}

std::size_t freeread_line(InputChannel& channel, std::span<const Dest> dests) {
  RecordError error;
  std::size_t reached = 0;
  if (read_values(channel, dests, error, true, &reached) != Outcome::done) {
    throw RecordFailure(std::move(error));
  }
  return reached;
}

int freeread_status(InputChannel& channel, std::span<const Dest> dests) {
  std::size_t reached = 0;
  return read_status(channel, dests, false, reached);
}

int freeread_line_status(InputChannel& channel, std::span<const Dest> dests, std::size_t& reached) {
  return read_status(channel, dests, true, reached);
}

void freeskip(InputChannel& channel) {
  freeread(channel, std::span<const Dest>());
}

ValueStatus free_value(std::string_view text, std::int32_t& value) {
  return parse_integer(text, value);
}

ValueStatus free_value(std::string_view text, float& value) {
  return parse_real(text, value);
}

}  // namespace tolvane
