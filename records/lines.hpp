// The one line reader behind every input channel, and the one line rule of every
// input. A line ends at a line feed; its characters end at the first carriage return
// or line feed; the last line counts without a terminator; an empty line is a line.
// A UTF-8 byte-order mark (EF BB BF, as Notepad writes it) at the very start of the
// input is passed over: it is no part of line 1, and a file of nothing else has no
// line; offsets still count it. A reader told to can also take UTF-16 text that starts
// with its mark (FF FE or FE FF): the text is read as its UTF-8, and offsets count
// that UTF-8 after the two bytes of the mark. Lines have no length limit. A caller that needs only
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/utf16.hpp"
#include "system/source.hpp"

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

// Where a line that begins at `begin` ends among the bytes up to `end`: its line feed
// (`end` when there is none there), and the length of its characters (up to the
// first carriage return) among its first `keep` bytes.
struct LineSpan {
  const char* feed;
  std::size_t characters;
};

// The two ways of finding it, with the same results: the portable one compares
// sixteen bytes at once where the machine can (SSE2), and looks at a line of up to 95
// bytes in one go; the other compares 32 at once with AVX2 (lines_avx2.cpp), and is
// used where the processor has it, chosen once as the program starts.
enum class LineKernel : unsigned char { portable, avx2 };
// Whether the processor (and the system, which must save its registers) offers AVX2.
bool processor_has_avx2();
// The kernel in use, and a way to choose one (tests run both); choosing AVX2 where
// the processor lacks it chooses the portable kernel.
LineKernel line_kernel();
void use_line_kernel(LineKernel kernel);
namespace detail {
extern LineKernel line_kernel_in_use;
}  // namespace detail
LineSpan scan_line_avx2(const char* begin, const char* end, std::size_t keep);

inline LineSpan scan_line_portable(const char* begin, const char* end, std::size_t keep) {
  const char* p = begin;
  const char* cr = nullptr;
  auto span = [&](const char* feed) {
    const auto length = static_cast<std::size_t>((cr != nullptr ? cr : feed) - begin);
    return LineSpan{feed, length < keep ? length : keep};
  };
#if defined(__SSE2__)
  const __m128i line_feeds = _mm_set1_epi8('\n');
  const __m128i returns = _mm_set1_epi8('\r');
  auto bits = [](const char* at, __m128i of) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, of))));
  };
  if (end - p >= 96) {
    // Bits of bytes 0-63 and 64-95.
    const std::uint64_t feeds_low = bits(p, line_feeds) | bits(p + 16, line_feeds) << 16 |
                                    bits(p + 32, line_feeds) << 32 | bits(p + 48, line_feeds) << 48;
    const std::uint64_t feeds_high = bits(p + 64, line_feeds) | bits(p + 80, line_feeds) << 16;
    if ((feeds_low | feeds_high) != 0) {
      const std::uint64_t crs_low = bits(p, returns) | bits(p + 16, returns) << 16 |
                                    bits(p + 32, returns) << 32 | bits(p + 48, returns) << 48;
      if (feeds_low != 0) {
        const int at = std::countr_zero(feeds_low);
        const std::uint64_t before = crs_low & ((std::uint64_t{1} << at) - 1);
        if (before != 0) cr = p + std::countr_zero(before);
        return span(p + at);
      }
      const int at = 64 + std::countr_zero(feeds_high);
      if (crs_low != 0) {
        cr = p + std::countr_zero(crs_low);
      } else {
        const std::uint64_t crs_high = bits(p + 64, returns) | bits(p + 80, returns) << 16;
        const std::uint64_t before = crs_high & ((std::uint64_t{1} << (at - 64)) - 1);
        if (before != 0) cr = p + 64 + std::countr_zero(before);
      }
      return span(p + at);
    }
  }
  for (; end - p >= 16; p += 16) {
    const std::uint64_t feeds = bits(p, line_feeds);
    std::uint64_t crs = bits(p, returns);
    if (feeds != 0) {
      const int at = std::countr_zero(feeds);
      crs &= (std::uint64_t{1} << at) - 1;
      if (cr == nullptr && crs != 0) cr = p + std::countr_zero(crs);
      return span(p + at);
    }
    if (cr == nullptr && crs != 0) cr = p + std::countr_zero(crs);
  }
#endif
  for (; p != end && *p != '\n'; ++p) {
    if (*p == '\r' && cr == nullptr) cr = p;
  }
  return span(p);
}

inline LineSpan scan_line(const char* begin, const char* end, std::size_t keep) {
  if (detail::line_kernel_in_use == LineKernel::avx2) return scan_line_avx2(begin, end, keep);
  return scan_line_portable(begin, end, keep);
}

class LineReader {
 public:
  // At least 4 bytes: room for a byte-order mark.
  explicit LineReader(std::size_t buffer_size = 1 << 20);

  // Whether UTF-16 text with its mark is read as its UTF-8 (only a reader of text
  // that people write, as the console's answers and the receptor file are, need be);
  // kept over attach().
  void take_utf16_with_mark(bool yes) { utf16_allowed_ = yes; }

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
  std::int64_t read_source(char* to, std::size_t size);
  bool pass_over_mark();
  void begin_utf16(bool big_endian);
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

  // UTF-16 text: the source's bytes are decoded, and the buffer fills from `decoded_`.
  bool utf16_allowed_ = false;
  std::optional<Utf16Decoder> utf16_;
  std::string decoded_;
  std::size_t decoded_taken_ = 0;
  bool source_ended_ = false;  // the source has given its last byte to the decoder
};

}  // namespace tolvane
