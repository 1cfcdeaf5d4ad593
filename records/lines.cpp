#include "records/lines.hpp"

#include <algorithm>
#include <cstring>

namespace tolvane {

LineReader::LineReader(std::size_t buffer_size) : buffer_(buffer_size < 4 ? 4 : buffer_size) {}

void LineReader::attach(ByteSource* source) {
  source_ = source;
  begin_ = end_ = 0;
  at_end_ = source == nullptr;
  at_start_ = true;
  failed_ = false;
  in_line_ = false;
  cut_ = false;
  line_number_ = 0;
  offset_ = 0;
  long_line_.clear();
  utf16_.reset();
  decoded_.clear();
  decoded_taken_ = 0;
  source_ended_ = false;
}

void LineReader::attach(ByteSource* source, std::int64_t line_number, std::int64_t offset) {
  attach(source);
  at_start_ = offset == 0;
  line_number_ = line_number;
  offset_ = offset;
}

// Moves the unread bytes to the front and reads more after them.
bool LineReader::refill() {
  if (at_end_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < buffer_.size()) {
    const std::int64_t n = read_source(buffer_.data() + end_, buffer_.size() - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    failed_ = n < 0;
    at_end_ = true;
    return false;
  }
  return true;
}

// The source's next bytes, decoded when the text is UTF-16: their count, 0 at the
// end, -1 on a fault. A console's answer is decoded as soon as it arrives.
std::int64_t LineReader::read_source(char* to, std::size_t size) {
  if (!utf16_) return source_->read(to, size);
  for (;;) {
    if (decoded_taken_ < decoded_.size()) {
      const std::size_t n = std::min(size, decoded_.size() - decoded_taken_);
      std::memcpy(to, decoded_.data() + decoded_taken_, n);
      decoded_taken_ += n;
      return static_cast<std::int64_t>(n);
    }
    decoded_.clear();
    decoded_taken_ = 0;
    if (source_ended_) return 0;
    char raw[1 << 14];
    const std::int64_t n = source_->read(raw, sizeof raw);
    if (n < 0) return -1;
    if (n == 0) {
      utf16_->finish(decoded_);
      source_ended_ = true;
    } else {
      utf16_->decode(raw, static_cast<std::size_t>(n), decoded_);
    }
  }
}

// From here on the text is UTF-16: what the buffer holds after the mark is decoded
// first, then what the source still has.
void LineReader::begin_utf16(bool big_endian) {
  utf16_.emplace(big_endian);
  decoded_.clear();
  decoded_taken_ = 0;
  utf16_->decode(buffer_.data() + begin_, end_ - begin_, decoded_);
  source_ended_ = at_end_;
  if (source_ended_) utf16_->finish(decoded_);
  at_end_ = false;
  begin_ = end_ = 0;
}

// Drops a byte-order mark before line 1. Only as many bytes as could still be a mark
// are waited for, so a console answer is never held back; none of the marks' first
// bytes can begin UTF-8 text.
bool LineReader::pass_over_mark() {
  struct Mark {
    std::string_view bytes;
    int utf16;  // 0: UTF-8, 1: UTF-16 little-endian, 2: big-endian
  };
  static constexpr Mark kMarks[] = {{"\xEF\xBB\xBF", 0}, {"\xFF\xFE", 1}, {"\xFE\xFF", 2}};
  for (;;) {
    const std::string_view have(buffer_.data() + begin_, end_ - begin_);
    bool may_come = false;
    for (const Mark& mark : kMarks) {
      if (mark.utf16 != 0 && !utf16_allowed_) continue;
      const std::size_t n = std::min(have.size(), mark.bytes.size());
      if (have.substr(0, n) != mark.bytes.substr(0, n)) continue;
      if (n < mark.bytes.size()) {
        may_come = true;
        continue;
      }
      begin_ += n;
      offset_ += static_cast<std::int64_t>(n);
      if (mark.utf16 != 0) begin_utf16(mark.utf16 == 2);
      at_start_ = false;
      return true;
    }
    if (!may_come || at_end_) break;
    if (!refill() && failed_) return false;
  }
  at_start_ = false;
  return true;
}

std::string_view LineReader::finish(const char* begin, std::size_t length, std::size_t keep) {
  // The first carriage return ends the characters: one past the kept ones is no
  // matter, so it is looked for among the kept ones alone.
  ++line_number_;
  return line_characters(begin, length < keep ? length : keep);
}

bool LineReader::next(std::string_view& line, std::size_t keep) {
  if (!pass_rest_of_line()) return false;
  if (at_start_ && !pass_over_mark()) return false;
  std::size_t scanned = 0;  // bytes after begin_ already known to hold no line feed
  for (;;) {
    const char* base = buffer_.data();
    if (const void* lf = std::memchr(base + begin_ + scanned, '\n', end_ - begin_ - scanned)) {
      std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      std::size_t start = begin_;
      offset_ += static_cast<std::int64_t>(stop + 1 - start);
      begin_ = stop + 1;
      line = finish(base + start, stop - start, keep);
      return true;
    }
    scanned = end_ - begin_;
    if (at_end_) {
      if (scanned == 0) return false;
      // The last line, without a terminator.
      std::size_t start = begin_;
      offset_ += static_cast<std::int64_t>(scanned);
      begin_ = end_;
      line = finish(base + start, scanned, keep);
      return true;
    }
    if (scanned == buffer_.size()) break;
    if (!refill() && failed_) return false;
  }

  // A line longer than the buffer: keep what is wanted of it and pass over the rest.
  // Once a carriage return has been kept, nothing after it belongs to the line.
  long_line_.clear();
  bool cut = false;
  for (;;) {
    const char* base = buffer_.data() + begin_;
    std::size_t avail = end_ - begin_;
    const void* lf = std::memchr(base, '\n', avail);
    std::size_t chunk = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : avail;
    if (!cut) {
      std::size_t take = chunk;
      if (const void* cr = std::memchr(base, '\r', chunk)) {
        take = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
        cut = true;
      }
      if (keep != kWholeLine && long_line_.size() + take > keep) {
        take = keep - long_line_.size();
        cut = true;
      }
      long_line_.append(base, take);
    }
    offset_ += static_cast<std::int64_t>(chunk + (lf ? 1 : 0));
    begin_ += chunk + (lf ? 1 : 0);
    if (lf) break;
    begin_ = end_ = 0;
    if (!refill()) {
      if (failed_) return false;
      break;  // the last line ends the file
    }
  }
  ++line_number_;
  line = long_line_;
  return true;
}

bool LineReader::pass_rest_of_line() {
  std::string_view piece;
  while (next_piece(piece)) {
  }
  return !failed_;
}

bool LineReader::start_line() {
  if (!pass_rest_of_line()) return false;
  if (at_start_ && !pass_over_mark()) return false;
  if (begin_ == end_ && !refill()) return false;
  in_line_ = true;
  cut_ = false;
  ++line_number_;
  return true;
}

bool LineReader::next_piece(std::string_view& piece) {
  while (in_line_) {
    // The input ends the last line, or the read failed.
    if (begin_ == end_ && !refill()) {
      in_line_ = false;
      return false;
    }
    const char* base = buffer_.data() + begin_;
    const std::size_t avail = end_ - begin_;
    const void* lf = std::memchr(base, '\n', avail);
    const std::size_t chunk =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : avail;
    std::size_t take = cut_ ? 0 : chunk;
    if (const void* cr = cut_ ? nullptr : std::memchr(base, '\r', chunk)) {
      take = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
      cut_ = true;
    }
    if (take > 0) {
      consume(take);
      piece = {base, take};
      return true;
    }
    // Nothing of the line's characters here: the rest of the chunk is passed over.
    consume(chunk);
    if (lf) {
      consume(1);
      in_line_ = false;
    }
  }
  return false;
}

}  // namespace tolvane
