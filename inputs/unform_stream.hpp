// The records of a binary POSTFILE read in order through a byte source, whole record
// after whole record, with the lengths around each body checked. The checks
// (unform.cpp) and the pass (unform_scan.cpp) read through it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/unform.hpp"
#include "records/channel.hpp"
#include "system/source.hpp"

namespace tolvane {

// Little-endian integers and reals from a record, whatever the machine's order.
inline std::uint32_t unform_u32(const char* at) {
  unsigned char b[4];
  std::memcpy(b, at, 4);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}
inline std::int32_t unform_i32(const char* at) {
  return static_cast<std::int32_t>(unform_u32(at));
}
inline float unform_real(const char* at, std::int32_t value_bytes) {
  if (value_bytes == 4) return std::bit_cast<float>(unform_u32(at));
  const std::uint64_t bits = std::uint64_t{unform_u32(at)} | std::uint64_t{unform_u32(at + 4)}
                                                                 << 32;
  return static_cast<float>(std::bit_cast<double>(bits));
}

// A KURDAT that names a date: YYMMDDHH with a month 1-12, a day 1-31 and an hour 0-24.
bool unform_date(std::int32_t date);

// The head of a body: its date, period and group name (blanks trimmed).
struct UnformHead {
  std::int32_t date = 0;
  std::int32_t period = 0;
  std::string_view group;
};
UnformHead unform_head(std::string_view body);

class UnformStream {
 public:
  enum class Next {
    record,        // body() holds the next record's body
    end,           // the file ended after the record before
    cut,           // the file ends inside the record at offset()
    wrong_length,  // the record at offset() begins with another length than every record's
    mismatch,      // the record at offset() ends with another length than it begins with
    source_fault,  // the source could not give more (its fault() tells why)
  };

  // Records of `body_bytes` each, from where the source stands (its start).
  UnformStream(ByteSource& source, std::int64_t body_bytes);

  Next next();
  std::string_view body() const { return body_; }
  // The byte of the decoded file where the record last met begins.
  std::int64_t offset() const { return offset_; }
  // The bytes of that record the file holds (cut), or its lengths (wrong_length,
  // mismatch: the first length found, then the second).
  std::int64_t found() const { return found_; }
  std::int64_t second_length() const { return second_; }
  // The byte after the last whole record handed out.
  std::int64_t consumed() const { return offset_ + (last_ == Next::record ? record_bytes() : 0); }

 private:
  std::int64_t record_bytes() const { return body_bytes_ + 2 * kUnformMarkBytes; }
  // At least `n` bytes from `begin_` in the buffer, unless the source ends first:
  // the count held, or -1 on a fault of the source.
  std::int64_t fill(std::size_t n);

  ByteSource* source_;
  std::int64_t body_bytes_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // of the next record
  std::size_t end_ = 0;    // of the bytes held
  std::int64_t offset_ = 0;
  std::int64_t next_offset_ = 0;
  std::int64_t found_ = 0;
  std::int64_t second_ = 0;
  std::string_view body_;
  Next last_ = Next::end;
};

// The fault a stream's outcome other than `record` and `end` tells, on the channel.
RecordError unform_fault(const InputChannel& plot, const UnformStream& stream,
                         UnformStream::Next what);

}  // namespace tolvane
