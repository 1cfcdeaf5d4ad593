// The one line reader behind every input channel, and the one line rule of every
// input. A line ends at a line feed; its characters end at the first carriage return
// or line feed; the last line counts without a terminator; an empty line is a line.
// A UTF-8 byte-order mark (EF BB BF, as Notepad writes it) at the very start of the
// input is passed over: it is no part of line 1, and a file of nothing else has no
// line; offsets still count it. Lines have no length limit. A caller that needs only
// the first columns of a line can say so, and one that reads a line's values wherever
// they stand can take its characters piece by piece: either way nothing more is
// stored than the caller keeps, so a file without line feeds is never held whole in
// memory.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "records/source.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane {

inline constexpr std::size_t kWholeLine = static_cast<std::size_t>(-1);

// The characters of a line whose bytes before its line feed are [begin, begin +
// length): up to the first carriage return.
inline std::string_view line_characters(const char* begin, std::size_t length) {
  if (const void* cr = std::memchr(begin, '\r', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(cr) - begin);
  }
  return {begin, length};
}

// The line feeds and carriage returns of a block of bytes, a bit for each byte, for a
// reader that splits the whole block into lines: one look at each byte, sixteen at a
// time where the machine has them, and then a line's end is found from its bits.
class LineMarks {
 public:
  void mark(const char* bytes, std::size_t size) {
    size_ = size;
    const std::size_t words = (size + 63) / 64;
    if (feeds_.size() < words) {
      feeds_.resize(words);
      returns_.resize(words);
    }
    std::uint64_t any_return = 0;
    std::size_t w = 0;
#if defined(__SSE2__)
    const __m128i line_feeds = _mm_set1_epi8('\n');
    const __m128i returns = _mm_set1_epi8('\r');
    auto bits_of = [](__m128i bytes16, __m128i of) {
      return static_cast<std::uint64_t>(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes16, of))));
    };
    for (; (w + 1) * 64 <= size; ++w) {
      const char* p = bytes + w * 64;
      std::uint64_t feeds = 0;
      std::uint64_t crs = 0;
      for (int i = 0; i < 4; ++i) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        feeds |= bits_of(b, line_feeds) << (16 * i);
        crs |= bits_of(b, returns) << (16 * i);
      }
      feeds_[w] = feeds;
      returns_[w] = crs;
      any_return |= crs;
    }
#endif
    for (; w < words; ++w) {
      std::uint64_t feeds = 0;
      std::uint64_t crs = 0;
      const std::size_t end = std::min(size, (w + 1) * 64);
      for (std::size_t i = w * 64; i < end; ++i) {
        feeds |= std::uint64_t{bytes[i] == '\n'} << (i & 63);
        crs |= std::uint64_t{bytes[i] == '\r'} << (i & 63);
      }
      feeds_[w] = feeds;
      returns_[w] = crs;
      any_return |= crs;
    }
    any_return_ = any_return != 0;
  }

  // The first line feed at or after `from`, or the size when there is none.
  std::size_t feed_from(std::size_t from) const {
    if (from >= size_) return size_;
    std::size_t w = from / 64;
    std::uint64_t bits = feeds_[w] & (~std::uint64_t{0} << (from % 64));
    const std::size_t words = (size_ + 63) / 64;
    while (bits == 0) {
      if (++w == words) return size_;
      bits = feeds_[w];
    }
    return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }

  // The length of the characters of the line [from, feed): up to its first carriage
  // return, and at most `keep`.
  std::size_t characters(std::size_t from, std::size_t feed, std::size_t keep) const {
    const std::size_t stop = feed - from < keep ? feed : from + keep;
    if (!any_return_ || from >= stop) return stop - from;
    std::size_t w = from / 64;
    std::uint64_t bits = returns_[w] & (~std::uint64_t{0} << (from % 64));
    for (;;) {
      if (bits != 0) {
        const std::size_t at = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        return (at < stop ? at : stop) - from;
      }
      if (++w * 64 >= stop) return stop - from;
      bits = returns_[w];
    }
  }

 private:
  std::vector<std::uint64_t> feeds_;
  std::vector<std::uint64_t> returns_;
  std::size_t size_ = 0;
  bool any_return_ = false;
};

class LineReader {
 public:
  // At least 4 bytes: room for a byte-order mark.
  explicit LineReader(std::size_t buffer_size = 1 << 20);

  // Start reading the source from where it stands, as line 1. Null detaches.
  void attach(ByteSource* source);
  // Continue reading the source (already positioned at `offset`) as if `line_number`
  // lines and `offset` bytes had been read.
  void attach(ByteSource* source, std::int64_t line_number, std::int64_t offset);

  // The next line's characters, at most `keep` of them. False at the end of the
  // input or when the read fails (then failed() is true and the source says why).
  // The view stays valid until the next call.
  bool next(std::string_view& line, std::size_t keep = kWholeLine);

  // A line taken piece by piece: start_line() begins the next line (false at the end
  // of the input or when the read fails), next_piece() gives its characters in order,
  // at most a buffer's worth at a time, and is false once the line has ended, its
  // terminator consumed. A piece stays valid until the next call. next() and
  // start_line() first pass over what is left of a line begun this way.
  bool start_line();
  bool next_piece(std::string_view& piece);
  // A line begun by start_line() has not ended yet.
  bool in_line() const { return in_line_; }

  // Number of the line last returned (1 for the first).
  std::int64_t line_number() const { return line_number_; }
  // Bytes consumed so far, terminators included.
  std::int64_t offset() const { return offset_; }
  bool failed() const { return failed_; }
  // Bytes read from the source but not yet handed out as lines.
  std::string_view buffered() const { return {buffer_.data() + begin_, end_ - begin_}; }

 private:
  bool refill();
  bool pass_over_mark();
  void consume(std::size_t bytes) {
    begin_ += bytes;
    offset_ += static_cast<std::int64_t>(bytes);
  }
  bool pass_rest_of_line();
  std::string_view finish(const char* begin, std::size_t length, std::size_t keep);

  ByteSource* source_ = nullptr;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // one past the last valid byte in buffer_
  bool at_end_ = false;
  bool failed_ = false;
  bool at_start_ = false;  // nothing read yet: a byte-order mark may come first
  bool in_line_ = false;   // a line begun by start_line() has not ended
  bool cut_ = false;       // of that line, a carriage return ended the characters
  std::int64_t line_number_ = 0;
  std::int64_t offset_ = 0;
  std::string long_line_;  // a line longer than the buffer, as far as it is kept
};

}  // namespace tolvane
