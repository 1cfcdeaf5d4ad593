// The pieces of the pass shared among threads (parallel_scan.cpp), and how a worker
// converts one: its lines split, its records read, its matches noted or placed at the
// slot of their hour. A piece's worker writes only the piece, its own state and, when
// placing by hour, grid slots (see the schedule in parallel_scan.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/plot_record.hpp"
#include "inputs/position_index.hpp"
#include "inputs/scan_types.hpp"
#include "system/source.hpp"

namespace tolvane::pieces {

inline constexpr std::size_t kTailBytes = 4096;  // read past a piece to finish its last line

struct Match {
  std::uint32_t first_target;  // the record's position, by the first target there
  float value;                 // concentration divided by the factor
  std::int32_t mmdd;
  std::uint32_t line;      // the record's line within its piece, from 0
  std::uint32_t line_end;  // offset, from the piece's first byte read, after the line
  std::int8_t hour;        // the record's hour (TakenRecord::hour)
  bool cut;                // its line ends before its value does
};

// The decoded text of a piece. Its room grows without being cleared first, since the
// decoder writes it at once: clearing it would cost a second pass over every byte.
class TextBlock {
 public:
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Cuts the text to its first n bytes (n <= size).
  void cut(std::size_t n) { size_ = n; }
  void append(const char* from, std::size_t n) {
    if (n == 0) return;
    make_room(size_ + n);
    std::memcpy(bytes_.get() + size_, from, n);
    size_ += n;
  }
  // At least n bytes of room; the text stays.
  void make_room(std::size_t n) {
    if (n <= room_) return;
    const std::size_t grown = std::max(n, room_ + room_ / 2);
    std::unique_ptr<char[]> bytes(new char[grown]);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    room_ = grown;
  }
  // The room after the text, to be written by a read of `room() - size()` bytes.
  char* end_of_text() { return bytes_.get() + size_; }
  std::size_t room() const { return room_; }
  void grew_by(std::size_t n) { size_ += n; }
  // Where the last line feed stands, or size() when there is none.
  std::size_t last_line_feed() const {
    for (std::size_t i = size_; i > 0; --i) {
      if (bytes_[i - 1] == '\n') return i - 1;
    }
    return size_;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
};

// Where a position's last value was placed by hour: the record's line within its
// piece and the offset after it, as in Match.
struct Fill {
  std::uint32_t first_target;
  std::uint32_t line;
  std::uint32_t line_end;
};

// One piece of the pass: the lines that begin in bytes [begin, end) of the text.
struct alignas(64) Piece {  // own cache lines: neighbouring pieces have different workers
  std::int64_t begin = 0;
  std::int64_t end = 0;
  // A compressed file's piece holds its text (whole lines only); a plain file's piece
  // is read by its worker into the worker's buffer.
  TextBlock text;
  std::int64_t bytes_at = 0;  // text offset of the first byte read for the piece
  bool reaches_end = false;   // the text ends within what was read for the piece
  std::int64_t text_end = 0;  // then: the text offset where it ends

  std::vector<Match> matches;
  std::int64_t lines = 0;  // lines that begin in the piece
  bool cut_match = false;  // a match of a cut record is among them
  // Placed in order with hours checked, per position: whether its matches' hours
  // follow each other hour by hour, as kHoursUnknown (none with an hour), kHoursBroken,
  // or the first match with an hour as its index among the position's matches times
  // kHourSpan plus that hour. The merge walks a piece's matches only where these do
  // not show that every match fits its slot.
  std::vector<std::int32_t> hour_runs;
  std::vector<std::uint32_t> counts;    // matches per position (by its first target)
  std::vector<std::int64_t> next_slot;  // per position: the slot its next match fills

  // Placed by hour: per position the slot of its first match in the piece (the others
  // followed it slot by slot, else `out_of_order`), and the matches that filled a grid.
  std::vector<std::int32_t> first_slot;
  std::vector<Fill> fills;
  bool out_of_order = false;

  // How the piece ends early: a record that cannot be converted, or a failed read.
  bool bad_record = false;
  std::int64_t bad_line = 0;       // its line within the piece, from 0
  std::uint32_t bad_line_end = 0;  // as Match::line_end
  FieldFault fault;
  std::string fault_text;
  SourceFault read_fault;

  // A line longer than what was read for it: its number in the piece and the text
  // offset after it.
  std::int64_t long_line = -1;
  std::int64_t long_line_end = 0;
};

inline constexpr std::int32_t kHoursUnknown = -1;
inline constexpr std::int32_t kHoursBroken = -2;
inline constexpr std::int32_t kHourSpan = 128;  // more than any two digits

// The text offset just after line `line` of the piece, which ends `line_end` bytes
// after the first byte read for it.
inline std::int64_t offset_after(const Piece& piece, std::int64_t line, std::uint32_t line_end) {
  if (line == piece.long_line) return piece.long_line_end;
  return piece.bytes_at + line_end;
}

// What every worker of a pass converts by. A record's slot by its hour (TakenRecord::
// slot) is only a guess at the slot that reading in order gives, checked by the merge.
struct Conversion {
  const PositionIndex& index;
  std::size_t line_reach;  // the columns of a line kept for the record reader
  float factor;
  std::int64_t needed;
  const std::vector<char>& full;  // per position: its targets already have every value
  bool by_hour;                   // values are placed at their hour's slot while converting
  std::span<SeriesTarget> targets;
  bool hours_checked = false;  // the file's first record holds hour 01 (fits_slot)
};

// What each worker keeps between pieces, on cache lines of its own.
struct alignas(64) WorkerState {
  WorkerState(const PlotReading& reading, const PositionIndex& index, std::size_t positions,
              bool leap)
      : reader(reading, index, positions, leap) {}
  std::vector<char> buffer;  // a plain file's piece is read into it
  PlotRecordReader reader;
};

// The bytes of a plain file: mapped as far as it reached when the pass began, when the
// system maps files; read into each worker's buffer otherwise, and past that.
struct PlainText {
  const ByteSource& source;
  const char* mapped = nullptr;
  std::int64_t mapped_size = 0;
};

// A plain file's piece: from the byte before it (a line begins after a line feed) to a
// little past it. `start` is the first data record, where a line begins without one.
void convert_plain_piece(const PlainText& text, std::int64_t start, const Conversion& c,
                         WorkerState& worker, Piece& piece);
// A compressed file's piece: its text holds whole lines.
void convert_text_piece(const Conversion& c, WorkerState& worker, Piece& piece);

// The decoded text, handed out in pieces of whole lines.
struct TextFeed {
  ByteSource& source;
  std::size_t reach;    // the columns of a long line that are kept
  std::string carry;    // the start of a line whose end has not been decoded yet
  std::int64_t at = 0;  // text offset of the carried bytes
  bool ended = false;
  SourceFault fault;
};

// Decodes up to about `bytes` of text into the piece, as whole lines. A line longer
// than that is kept only as far as a record is read, and passed over to its end.
void decode_piece(TextFeed& feed, std::int64_t bytes, Piece& piece);

}  // namespace tolvane::pieces
