// The one line reader behind every input channel. A line ends at a line feed; its
// characters end at the first carriage return or line feed; the last line counts
// without a terminator; an empty line is a line. Lines have no length limit, and a
// caller that needs only the first columns of a line can say so: the rest is then
// passed over without being stored, so a file without line feeds is never held
// whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

inline constexpr std::size_t kWholeLine = static_cast<std::size_t>(-1);

class LineReader {
 public:
  explicit LineReader(std::size_t buffer_size = 1 << 20);

  // Start reading `fd` from its current offset, as line 1. fd -1 detaches.
  void attach(int fd);
  // Continue reading `fd` (already positioned at `offset`) as if `line_number` lines
  // and `offset` bytes had been read.
  void attach(int fd, std::int64_t line_number, std::int64_t offset);

  // The next line's characters, at most `keep` of them. False at the end of the
  // input or when the read fails (then error() is the errno). The view stays valid
  // until the next call.
  bool next(std::string_view& line, std::size_t keep = kWholeLine);

  // Number of the line last returned (1 for the first).
  std::int64_t line_number() const { return line_number_; }
  // Bytes consumed so far, terminators included.
  std::int64_t offset() const { return offset_; }
  int error() const { return error_; }

 private:
  bool refill();
  std::string_view finish(const char* begin, std::size_t length, std::size_t keep);

  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // one past the last valid byte in buffer_
  bool at_end_ = false;
  int error_ = 0;
  std::int64_t line_number_ = 0;
  std::int64_t offset_ = 0;
  std::string long_line_;  // a line longer than the buffer, as far as it is kept
};

}  // namespace tolvane
