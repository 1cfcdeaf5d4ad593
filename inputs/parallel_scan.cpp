// Who touches what, and when: the schedule that keeps the shared pass free of races.
//
// The pieces live in three sets used in turn. Round r converts the pieces of set
// r % 3 and places the matches of set (r - 1) % 3; worker w converts the pieces w,
// w + threads, ... of the one and places the pieces w, w + threads, ... of the other,
// so each piece has one worker in each role.
//   - Converting a piece writes only that piece (its matches, counts and faults) and
//     the worker's own read buffer. It reads the index, the file (positional reads,
//     which share no position), the piece's text and the `full` flags.
//   - Placing writes grid slots. The merge gave every position's k-th match slot k
//     of each target at that position; targets at different positions have
//     different grids, so no two matches of the whole pass write one slot, and the
//     workers placing different pieces at once never meet.
//   - Placing by hour (the usual way) writes grid slots while converting, at the slot
//     of each record's hour. In a file whose hours run in order that is slot k again,
//     and the merge checks it piece by piece; where a check fails, two workers may
//     have written one slot, so those writes are relaxed atomic stores, and the pass
//     is begun again placing in order once every worker of the round is joined.
//   - The main thread merges only between rounds, when the round's workers have
//     been joined: it reads the counts of the converted set and writes their first
//     slots, the per-position totals and the `full` flags, all of which the next
//     round's workers see because they are started after it. For a compressed file
//     it also decodes the text of set (r + 1) % 3 while round r runs: that set was
//     placed in round r - 1, and no worker of round r touches it.
#include "inputs/parallel_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inputs/plot.hpp"
#include "inputs/scan_progress.hpp"
#include "records/cores.hpp"
#include "records/plain_fixed.hpp"
#include "records/platform.hpp"
#include "records/workers.hpp"

namespace tolvane {

namespace {

constexpr std::size_t kTailBytes = 4096;  // read past a piece to finish its last line
constexpr int kSets = 3;
// Pieces a thread per round: fewer rounds, fewer waits between them. A compressed
// file's pieces hold their text, so it takes fewer.
constexpr std::size_t kPlainPiecesPerThread = 16;
constexpr std::size_t kTextPiecesPerThread = 4;

struct Match {
  std::uint32_t first_target;  // the record's position, by the first target there
  float value;                 // concentration divided by the factor
  std::int32_t mmdd;
  std::uint32_t line;      // the record's line within its piece, from 0
  std::uint32_t line_end;  // offset, from the piece's first byte read, after the line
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
  std::int64_t lines = 0;               // lines that begin in the piece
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
  bool year_found = false;         // a record of the reading's year was taken
  FieldFault fault;
  std::string fault_text;
  SourceFault read_fault;

  // A line longer than what was read for it: its number in the piece and the text
  // offset after it.
  std::int64_t long_line = -1;
  std::int64_t long_line_end = 0;
};

// The text offset just after line `line` of the piece, which ends `line_end` bytes
// after the first byte read for it.
std::int64_t offset_after(const Piece& piece, std::int64_t line, std::uint32_t line_end) {
  if (line == piece.long_line) return piece.long_line_end;
  return piece.bytes_at + line_end;
}

// --- converting a piece ----------------------------------------------------------

struct Conversion {
  const PositionIndex& index;
  const PlotReading& reading;
  std::size_t reach;       // the columns a data record is read up to
  std::size_t line_reach;  // and the columns of a line kept: the reach, and the hour
  std::size_t date_first;  // the date field's first column, from 0
  float factor;
  std::int64_t needed;
  const std::vector<char>& full;  // per position: its targets already have every value
  bool by_hour;                   // values are placed at their hour's slot while converting
  std::span<SeriesTarget> targets;
  // The value field's shape for the quick reading; `quick` false when it cannot have it.
  PlainFixedShape value_shape;
  PositionMemo::Span text;  // of the position, which the line reach holds
  bool quick = false;
};

// The eight columns of the date field (YYMMDDHH) last converted, with what they gave:
// the records of one hour share them. `slot` is the slot of the hour, from its MMDDHH:
// hour 1 of January 1 is slot 0. It is only a guess at the slot that reading in order
// gives, checked by the merge, so a text it cannot read gives -1, never a fault.
struct DateColumns {
  std::uint64_t text = 0;
  bool known = false;
  bool other_year = false;  // the record is passed over by its year
  std::int32_t mmdd = 0;
  std::int32_t slot = -1;
  bool ends_day = false;  // the slot is the 24th of its row

  // Learns the columns of a record that the general reading converted.
  void learn(std::uint64_t word, PlotConversion read, std::int32_t record_mmdd, bool leap) {
    text = word;
    known = true;
    other_year = read == PlotConversion::other_year;
    mmdd = record_mmdd;
    const char* date = reinterpret_cast<const char*>(&word);
    slot = other_year ? -1 : slot_of(date, leap);
    ends_day = slot % kHoursPerDay == kHoursPerDay - 1;
  }

  static std::int32_t slot_of(const char* date, bool leap) {
    static constexpr std::int32_t kDaysBefore[2][12] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
    auto two = [date](int at) {
      const unsigned a = static_cast<unsigned char>(date[at]) - '0';
      const unsigned b = static_cast<unsigned char>(date[at + 1]) - '0';
      return a < 10 && b < 10 ? static_cast<int>(a * 10 + b) : -1;
    };
    const int month = two(2);
    const int day = two(4);
    const int hour = two(6);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 1 || hour > 24) return -1;
    return (kDaysBefore[leap ? 1 : 0][month - 1] + day - 1) * kHoursPerDay + hour - 1;
  }
};

// What each worker keeps between pieces, on cache lines of its own.
struct alignas(64) WorkerState {
  explicit WorkerState(std::size_t positions) : memo(positions) {}
  std::vector<char> buffer;  // a plain file's piece is read into it
  PositionMemo memo;
  DateColumns date;
};

// What a record gives the pass.
struct Taken {
  PlotConversion read = PlotConversion::taken;
  std::uint32_t first_target = PositionIndex::kNone;
  float value = 0;  // the concentration divided by the factor
  std::int32_t mmdd = 0;
  std::int32_t slot = -1;  // the slot of its hour, or -1
  bool ends_day = false;
};

// The common record read straight from its columns: its position's text met before,
// its date columns those of the record before, its value in the plain fixed shape.
// False when any of that is not so; the general reading then gives the same result.
[[gnu::always_inline]] inline bool quick_record(std::string_view line, const Conversion& c,
                                                WorkerState& worker, Taken& out) {
  if (!c.quick || line.size() < c.line_reach) return false;
  std::uint64_t date;
  std::memcpy(&date, line.data() + c.date_first, sizeof date);
  const DateColumns& known = worker.date;
  if (!known.known || date != known.text) return false;
  if (known.other_year) {
    out.read = PlotConversion::other_year;
    return true;
  }
  PositionMemo::Text text;
  PositionMemo::load(line.data() + c.text.first, c.text.length, text);
  if (!worker.memo.find(text, out.first_target)) return false;
  float concentration;
  if (!c.value_shape.read(line.data() + c.reading.layout.value.first - 1, concentration)) {
    return false;
  }
  out.read = PlotConversion::taken;
  out.value = concentration / c.factor;
  out.mmdd = known.mmdd;
  out.slot = known.slot;
  out.ends_day = known.ends_day;
  return true;
}

// The same by the general reading, which also learns the record's date columns.
void read_record(std::string_view line, const Conversion& c, WorkerState& worker, Taken& out,
                 FieldFault& fault) {
  PlotRecord r;
  out.read = match_record(line.substr(0, c.reach), c.reading, c.index, worker.memo, r,
                          out.first_target, fault);
  if (out.read == PlotConversion::bad_field) return;
  out.value = r.concentration / c.factor;
  out.mmdd = r.mmdd;
  if (line.size() < c.date_first + 8) {
    out.slot = -1;
    return;
  }
  std::uint64_t date;
  std::memcpy(&date, line.data() + c.date_first, sizeof date);
  worker.date.learn(date, out.read, r.mmdd, c.needed > std::int64_t{365} * kHoursPerDay);
  out.slot = worker.date.slot;
  out.ends_day = worker.date.ends_day;
}

// Places the `seen`-th match of the piece at a position (from 0) at the slot of its
// hour; false when that is not the slot after the one before.
[[gnu::always_inline]] inline bool place_at_hour(const Taken& t, std::uint32_t seen,
                                                 std::uint32_t line_end, const Conversion& c,
                                                 Piece& piece) {
  const std::int32_t slot = t.slot;
  if (slot < 0) return false;
  if (seen == 0) {
    piece.first_slot[t.first_target] = slot;
  } else if (slot != piece.first_slot[t.first_target] + static_cast<std::int32_t>(seen)) {
    return false;
  }
  if (slot >= c.needed) return true;
  const auto k = static_cast<std::size_t>(slot);
  for (std::uint32_t i = t.first_target; i != PositionIndex::kNone; i = c.index.next(i)) {
    HourlyGrid& grid = *c.targets[i].grid;
    std::atomic_ref<float>(grid.hours[k]).store(t.value, std::memory_order_relaxed);
    if (t.ends_day) {
      std::atomic_ref<std::int32_t>(grid.date[k / kHoursPerDay])
          .store(t.mmdd, std::memory_order_relaxed);
    }
  }
  if (slot == c.needed - 1) {
    piece.fills.push_back({t.first_target, static_cast<std::uint32_t>(piece.lines), line_end});
  }
  return true;
}

// Converts one record, the characters of a line as far as `line_reach`, ending
// `line_end` bytes into what was read; false when the piece ends at it.
[[gnu::always_inline]] inline bool take_record(std::string_view line, std::uint32_t line_end,
                                               const Conversion& c, WorkerState& worker,
                                               Piece& piece) {
  Taken t;
  if (!quick_record(line, c, worker, t)) read_record(line, c, worker, t, piece.fault);
  if (t.read == PlotConversion::bad_field) {
    piece.bad_record = true;
    piece.bad_line = piece.lines;
    piece.bad_line_end = line_end;
    piece.fault_text = std::string(piece.fault.text);
    piece.fault.text = piece.fault_text;
    return false;
  }
  if (t.read == PlotConversion::other_year) {
    ++piece.lines;
    return true;
  }
  piece.year_found = true;
  // A full position's values, and a piece's values past the count needed, are never
  // placed: they are not kept.
  const std::uint32_t first_target = t.first_target;
  if (first_target != PositionIndex::kNone && !c.full[first_target]) {
    const std::uint32_t seen = piece.counts[first_target]++;
    if (c.by_hour) {
      if (!place_at_hour(t, seen, line_end, c, piece)) {
        piece.out_of_order = true;  // the pass begins again: the rest is not needed
        return false;
      }
    } else if (seen < c.needed) {
      piece.matches.push_back(
          {first_target, t.value, t.mmdd, static_cast<std::uint32_t>(piece.lines), line_end});
    }
  }
  ++piece.lines;
  return true;
}

// Converts the lines that begin in [first, limit) of bytes [0, size), the last of them
// running to `size` when `ends_text`.
void convert_lines(const char* bytes, std::size_t size, std::size_t first, std::size_t limit,
                   bool ends_text, const Conversion& c, WorkerState& worker, Piece& piece) {
  std::size_t p = first;
  const char* const end = bytes + size;
  while (p < limit && p < size) {
    // Only the columns up to the reach are kept, so the carriage return counts among
    // them alone.
    const LineSpan line = scan_line(bytes + p, end, c.line_reach);
    const bool fed = line.feed != end;
    if (!fed && !ends_text) {
      piece.long_line = piece.lines;  // the caller finishes it
      return;
    }
    const auto line_end = static_cast<std::uint32_t>(line.feed - bytes + (fed ? 1 : 0));
    if (!take_record({bytes + p, line.characters}, line_end, c, worker, piece)) return;
    p = line_end;
  }
}

void clear_results(Piece& piece) {
  piece.matches.clear();
  piece.fills.clear();
  piece.out_of_order = false;
  std::fill(piece.counts.begin(), piece.counts.end(), 0u);
  piece.lines = 0;
  piece.year_found = false;
  piece.bad_record = false;
  piece.read_fault = {};
  piece.long_line = -1;
}

// The bytes of a plain file: mapped as far as it reached when the pass began, when the
// system maps files; read into each worker's buffer otherwise, and past that.
struct PlainText {
  const ByteSource& source;
  const char* mapped = nullptr;
  std::int64_t mapped_size = 0;
};

void convert_piece_bytes(const ByteSource& source, std::int64_t start, const Conversion& c,
                         WorkerState& worker, Piece& piece, const char* bytes, std::size_t got,
                         std::size_t want);

// A plain file's piece: from the byte before it (a line begins after a line feed) to a
// little past it. `start` is the first data record, where a line begins without one.
void convert_plain_piece(const PlainText& text, std::int64_t start, const Conversion& c,
                         WorkerState& worker, Piece& piece) {
  clear_results(piece);
  piece.bytes_at = piece.begin > start ? piece.begin - 1 : piece.begin;
  const auto want = static_cast<std::size_t>(piece.end - piece.bytes_at) + kTailBytes;
  if (text.mapped != nullptr &&
      piece.bytes_at + static_cast<std::int64_t>(want) <= text.mapped_size) {
    struct Mapped {
      const PlainText& text;
      std::int64_t start;
      const Conversion& c;
      WorkerState& worker;
      Piece& piece;
      std::size_t want;
    } mapped{text, start, c, worker, piece, want};
    const bool whole = platform::read_mapped(
        [](void* context) {
          Mapped& m = *static_cast<Mapped*>(context);
          convert_piece_bytes(m.text.source, m.start, m.c, m.worker, m.piece,
                              m.text.mapped + m.piece.bytes_at, m.want, m.want);
        },
        &mapped);
    if (whole) return;
    clear_results(piece);  // the file shrank under the mapping: it is read instead
  }
  std::vector<char>& buffer = worker.buffer;
  if (buffer.size() < want) buffer.resize(want);
  int error = 0;
  const std::size_t got = text.source.read_at(buffer.data(), want, piece.bytes_at, error);
  if (error != 0) {
    piece.read_fault = {SourceFault::system, error, 0};
    return;
  }
  convert_piece_bytes(text.source, start, c, worker, piece, buffer.data(), got, want);
}

// Converts the piece from `got` bytes at its first byte read, of `want` asked for.
void convert_piece_bytes(const ByteSource& source, std::int64_t start, const Conversion& c,
                         WorkerState& worker, Piece& piece, const char* bytes, std::size_t got,
                         std::size_t want) {
  int error = 0;
  const bool text_ends = got < want;
  piece.text_end = piece.bytes_at + static_cast<std::int64_t>(got);
  // Lines that begin in the bytes read past the piece belong to the next one.
  piece.reaches_end = piece.text_end <= piece.end;
  std::size_t first = 0;
  if (piece.begin > start) {
    const void* lf = std::memchr(bytes, '\n', got);
    if (lf == nullptr) return;
    first = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1;
  }
  const auto limit = static_cast<std::size_t>(piece.end - piece.bytes_at);
  convert_lines(bytes, got, first, limit, text_ends, c, worker, piece);
  if (piece.long_line < 0) return;

  // A line that runs past the bytes read: keep its first columns and look for its end
  // further on without storing what lies between.
  const std::size_t line_start = [&] {
    std::size_t p = got;
    while (p > first && bytes[p - 1] != '\n') --p;
    return p;
  }();
  std::string kept_columns(bytes + line_start, std::min(got - line_start, c.line_reach + 1));
  std::int64_t offset = piece.text_end;
  std::vector<char> chunk(1 << 16);
  for (;;) {
    const std::size_t n = source.read_at(chunk.data(), chunk.size(), offset, error);
    if (error != 0) {
      piece.read_fault = {SourceFault::system, error, 0};
      return;
    }
    const void* lf = n > 0 ? std::memchr(chunk.data(), '\n', n) : nullptr;
    const std::size_t to_line_end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data()) : n;
    if (kept_columns.size() <= c.line_reach) {
      kept_columns.append(chunk.data(),
                          std::min(to_line_end, c.line_reach + 1 - kept_columns.size()));
    }
    if (lf != nullptr || n == 0) {
      piece.long_line_end = offset + static_cast<std::int64_t>(lf ? to_line_end + 1 : n);
      piece.reaches_end = lf == nullptr;
      piece.text_end = piece.long_line_end;
      break;
    }
    offset += static_cast<std::int64_t>(n);
  }
  take_record(line_characters(kept_columns.data(), kept_columns.size()), 0, c, worker, piece);
}

// A compressed file's piece: its text holds whole lines.
void convert_text_piece(const Conversion& c, WorkerState& worker, Piece& piece) {
  const SourceFault read_fault = piece.read_fault;
  const std::int64_t long_line = piece.long_line;
  clear_results(piece);
  piece.bytes_at = piece.begin;
  convert_lines(piece.text.data(), piece.text.size(), 0, piece.text.size(), true, c, worker, piece);
  if (!piece.bad_record) piece.read_fault = read_fault;
  piece.long_line = long_line;
}

// --- decoding the text of a compressed file ---------------------------------------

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
void decode_piece(TextFeed& feed, std::int64_t bytes, Piece& piece) {
  piece.text.clear();
  piece.text.append(feed.carry.data(), feed.carry.size());
  feed.carry.clear();
  piece.begin = feed.at;
  piece.long_line = -1;
  piece.read_fault = {};
  const auto want = static_cast<std::size_t>(bytes);
  while (!feed.ended && piece.text.size() < want) {
    piece.text.make_room(std::max(want, piece.text.size() + 4096));
    const std::int64_t n =
        feed.source.read(piece.text.end_of_text(), piece.text.room() - piece.text.size());
    piece.text.grew_by(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    if (n <= 0) {
      feed.ended = true;
      if (n < 0) feed.fault = feed.source.fault();
    }
  }
  const std::size_t last_lf = piece.text.last_line_feed();
  if (last_lf != piece.text.size()) {
    // The bytes after the last line feed begin the next piece, or are the unterminated
    // last line when the text has ended (a failed read drops them, as the line reader
    // does).
    if (!feed.ended) {
      feed.carry.assign(piece.text.data() + last_lf + 1, piece.text.size() - last_lf - 1);
      piece.text.cut(last_lf + 1);
    } else if (feed.fault.kind != SourceFault::none) {
      piece.text.cut(last_lf + 1);
    }
  } else if (!feed.ended) {
    // One line fills the piece: keep its first columns and decode on to its end.
    std::int64_t offset = feed.at + static_cast<std::int64_t>(piece.text.size());
    piece.text.cut(std::min(piece.text.size(), feed.reach + 1));
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const std::int64_t n = feed.source.read(chunk.data(), chunk.size());
      if (n <= 0) {
        feed.ended = true;
        if (n < 0) feed.fault = feed.source.fault();
        break;
      }
      const void* lf = std::memchr(chunk.data(), '\n', static_cast<std::size_t>(n));
      const auto to_line_end =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk.data())
             : static_cast<std::size_t>(n);
      if (piece.text.size() <= feed.reach) {
        piece.text.append(chunk.data(), std::min(to_line_end, feed.reach + 1 - piece.text.size()));
      }
      if (lf != nullptr) {
        offset += static_cast<std::int64_t>(to_line_end + 1);
        feed.carry.assign(chunk.data() + to_line_end + 1,
                          static_cast<std::size_t>(n) - to_line_end - 1);
        break;
      }
      offset += n;
    }
    if (feed.fault.kind != SourceFault::none) {
      piece.text.clear();  // the line never ended: the read failed inside it
    } else {
      piece.long_line = 0;
      piece.long_line_end = offset;
    }
    piece.end = offset;
    feed.at = offset;
    piece.reaches_end = feed.ended;
    piece.text_end = offset;
    if (feed.ended) piece.read_fault = feed.fault;
    return;
  } else if (feed.fault.kind != SourceFault::none) {
    piece.text.clear();
  }
  piece.end = piece.begin + static_cast<std::int64_t>(piece.text.size());
  feed.at = piece.end;
  piece.reaches_end = feed.ended && feed.carry.empty();
  piece.text_end = piece.end;
  if (piece.reaches_end) piece.read_fault = feed.fault;
}

// --- the pass ----------------------------------------------------------------------

struct Pass {
  Pass(InputChannel& plot_channel, std::span<SeriesTarget> pass_targets,
       const PositionIndex& position_index, std::int64_t values_needed, unsigned worker_count,
       std::int64_t bytes_per_piece, bool place_by_hour)
      : plot(plot_channel),
        targets(pass_targets),
        index(position_index),
        needed(values_needed),
        threads(worker_count),
        piece_bytes(bytes_per_piece),
        start(plot_channel.reader.offset()),
        line(plot_channel.reader.line_number() + 1),
        decoded(!plot_channel.source.positional()),
        by_hour(place_by_hour) {}

  InputChannel& plot;
  std::span<SeriesTarget> targets;
  const PositionIndex& index;
  std::int64_t needed;
  unsigned threads;
  std::int64_t piece_bytes;
  std::int64_t start;  // text offset of the first data record
  std::int64_t line;   // line number of the next record to merge

  bool decoded;                // a compressed file: pieces carry their text
  bool by_hour;                // values are placed at their hour's slot while converting
  std::int64_t size_hint = 0;  // a plain file's size as reported: pieces are planned to it
  std::int64_t next = 0;       // text offset where the next planned piece begins
  bool end_met = false;        // a merged piece reached the end of the text
  std::int64_t text_end = 0;

  std::size_t per_round = 0;
  std::vector<Piece> piece_sets[kSets];
  std::size_t pieces_in_set[kSets] = {};   // pieces of each set given work in its round
  std::vector<WorkerState> workers_state;  // one per worker slot
  // A plain file mapped as far as it reached when the pass began.
  struct Mapping {
    const char* bytes = nullptr;
    std::int64_t size = 0;
    ~Mapping() { ByteSource::unmap(bytes, size); }
  } mapping;
  Workers workers;

  // Per position (by its first target): matches met so far, and whether they fill it.
  std::vector<std::int64_t> taken;
  std::vector<char> full;
  std::size_t open = 0;     // positions still short of values
  bool endless = false;     // a target at a NaN position never fills
  bool year_found = false;  // a record of the reading's year was taken
};

// The pass's counts, pieces and buffers, before its first round, and the mapping of
// a plain file when `map_file`. `reach`: the columns a data record is read up to.
void plan_pass(Pass& pass, std::size_t reach, bool map_file) {
  InputChannel& plot = pass.plot;
  pass.next = pass.start;
  if (!pass.decoded) {
    int error = 0;
    if (!plot.source.size(pass.size_hint, error)) {
      throw RecordFailure(read_fault(plot, {SourceFault::system, error, 0}, pass.line));
    }
    if (map_file) {
      pass.mapping.bytes = plot.source.map(pass.size_hint);
      if (pass.mapping.bytes != nullptr) pass.mapping.size = pass.size_hint;
    }
  }
  const std::size_t positions = pass.targets.size();
  pass.taken.assign(positions, 0);
  pass.full.assign(positions, 0);
  for (std::size_t i = 0; i < positions; ++i) {
    const SeriesTarget& t = pass.targets[i];
    const std::uint32_t first_target = pass.index.first(t.easting, t.northing);
    if (first_target == i) ++pass.open;
    if (first_target == PositionIndex::kNone) pass.endless = true;
  }
  // Every piece counts its matches per position: a large batch takes fewer pieces a
  // round, so that the counts of all sets stay within about 64 MB.
  constexpr std::size_t kCountBytes = std::size_t{64} << 20;
  const std::size_t per_piece = positions * (sizeof(std::uint32_t) + sizeof(std::int64_t));
  const std::size_t affordable = kCountBytes / (per_piece * kSets * pass.threads + 1);
  pass.per_round = std::size_t{pass.threads} *
                   std::clamp<std::size_t>(
                       affordable, 1, pass.decoded ? kTextPiecesPerThread : kPlainPiecesPerThread);
  // Room for the matches of a piece of records about as long as the reach, made here
  // once: grown by the workers, it would be grown under the one allocator lock they
  // share. Longer pieces still grow their room as they need it.
  constexpr std::int64_t kReservedBytes = 1 << 20;
  const auto matches_expected =
      static_cast<std::size_t>(std::min(pass.piece_bytes, kReservedBytes)) /
      std::max<std::size_t>(reach, 16);
  for (auto& set : pass.piece_sets) {
    set.resize(pass.per_round);
    for (Piece& piece : set) {
      piece.counts.assign(positions, 0);
      if (pass.by_hour) {
        piece.first_slot.assign(positions, 0);
      } else {
        piece.next_slot.assign(positions, 0);
        piece.matches.reserve(matches_expected);
      }
    }
  }
  pass.workers_state.assign(pass.threads, WorkerState(positions));
}

// Gives the pieces of a set their bytes: offsets of the plain file, or decoded text.
void fill_set(Pass& pass, TextFeed& feed, int set) {
  std::size_t& filled = pass.pieces_in_set[set];
  filled = 0;
  if (pass.decoded) {
    while (filled < pass.per_round && !feed.ended) {
      decode_piece(feed, pass.piece_bytes, pass.piece_sets[set][filled++]);
    }
    return;
  }
  // The reported size only plans the pieces: the text ends where a read finds its
  // end, and until one has, more pieces are planned past the size.
  if (pass.next >= pass.size_hint && !pass.end_met) {
    pass.size_hint = pass.next + pass.piece_bytes * static_cast<std::int64_t>(pass.per_round);
  }
  while (filled < pass.per_round && pass.next < pass.size_hint) {
    Piece& piece = pass.piece_sets[set][filled++];
    piece.begin = pass.next;
    piece.end = std::min(pass.size_hint, pass.next + pass.piece_bytes);
    pass.next = piece.end;
  }
}

// Every target at a position takes every record there, so all targets of one chain
// hold the same values: the k-th match of a position fills slot k of each of them.
void place_piece(const Pass& pass, Piece& piece) {
  for (const Match& m : piece.matches) {
    const std::int64_t k = piece.next_slot[m.first_target]++;
    if (k >= pass.needed) continue;
    for (std::uint32_t i = m.first_target; i != PositionIndex::kNone; i = pass.index.next(i)) {
      store_match(*pass.targets[i].grid, k, m.value, m.mmdd);
    }
  }
}

// Starts a round's workers: the pieces of the set merged last are placed, then the
// pieces of this set converted; each piece is one item, run once.
void start_round(Pass& pass, const Conversion& conversion, int set, int placed_set,
                 std::size_t to_place) {
  pass.workers.start(
      pass.threads, to_place + pass.pieces_in_set[set],
      [&pass, &conversion, set, placed_set, to_place](unsigned slot, std::size_t i) {
        if (i < to_place) {
          place_piece(pass, pass.piece_sets[placed_set][i]);
          return;
        }
        Piece& piece = pass.piece_sets[set][i - to_place];
        if (pass.decoded) {
          convert_text_piece(conversion, pass.workers_state[slot], piece);
        } else {
          convert_plain_piece({pass.plot.source, pass.mapping.bytes, pass.mapping.size}, pass.start,
                              conversion, pass.workers_state[slot], piece);
        }
      },
      !pass.decoded);  // a compressed file's text is decoded meanwhile
}

// A converted set's mapped bytes are not read again (what a piece keeps, it copied):
// they are given back, so that the pass holds only about a round of the file.
void release_converted(const Pass& pass, int set) {
  const std::size_t count = pass.pieces_in_set[set];
  if (pass.mapping.bytes == nullptr || count == 0) return;
  const std::int64_t begin = pass.piece_sets[set][0].bytes_at;
  const std::int64_t end = std::min(pass.mapping.size, pass.piece_sets[set][count - 1].end);
  if (end > begin) ByteSource::release(pass.mapping.bytes, begin, end - begin);
}

// Places the first `count` pieces of a set on all workers and waits for them.
void place_pieces(Pass& pass, int set, std::size_t count) {
  pass.workers.start(
      pass.threads, count,
      [&pass, set](unsigned, std::size_t i) { place_piece(pass, pass.piece_sets[set][i]); }, true);
  pass.workers.wait();
}

// Where the pass stops inside a set, if it does.
struct Stop {
  bool found = false;
  bool out_of_order = false;  // placed by hour, some value is not where reading in order puts it
  std::size_t piece = 0;      // pieces up to and including this one are placed
  std::int64_t line = 0;      // the channel stands after this line...
  std::int64_t offset = 0;    // ...at this text offset
  std::optional<RecordError> failure;
};

// The line within the piece at which the last open position fills, and the offset
// after it as in Match.
std::pair<std::uint32_t, std::uint32_t> filling_line(const Pass& pass, const Piece& piece,
                                                     std::size_t open_before) {
  if (pass.by_hour) {
    // Every position open before the piece fills in it, once.
    const Fill& last =
        *std::max_element(piece.fills.begin(), piece.fills.end(),
                          [](const Fill& a, const Fill& b) { return a.line < b.line; });
    return {last.line, last.line_end};
  }
  std::vector<std::int64_t> seen(piece.next_slot);
  std::size_t left = open_before;
  for (const Match& m : piece.matches) {
    if (++seen[m.first_target] == pass.needed && --left == 0) return {m.line, m.line_end};
  }
  return {0, 0};  // not reached: the counts said the piece fills them
}

// True when every value of the converted pieces that was placed by hour stands where
// reading in order puts it: each position's matches in a piece followed each other
// slot by slot, and its first match there took the slot after all its matches in the
// pieces before. The pieces past where the pass stops are checked too, since their
// values were written as well; a slot they wrote that reading in order never fills is
// past the end of the values a position takes, and never read.
bool placed_in_order(const Pass& pass, std::span<const Piece> pieces) {
  std::vector<std::int64_t> taken(pass.taken);
  for (const Piece& piece : pieces) {
    if (piece.out_of_order) return false;
    for (std::size_t h = 0; h < taken.size(); ++h) {
      if (piece.counts[h] == 0) continue;
      if (piece.first_slot[h] != taken[h]) return false;
      taken[h] += piece.counts[h];
    }
  }
  return true;
}

// Walks the converted pieces of a set in file order: gives each its first slots, and
// finds where the pass ends (every grid full, a bad record, a failed read, the end).
Stop merge_set(Pass& pass, int set) {
  Stop stop;
  const std::size_t positions = pass.taken.size();
  const std::span<Piece> pieces(pass.piece_sets[set].data(), pass.pieces_in_set[set]);
  if (pass.by_hour && !placed_in_order(pass, pieces)) {
    stop.found = stop.out_of_order = true;
    return stop;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& piece = pieces[i];
    if (piece.year_found) pass.year_found = true;
    const std::size_t open_before = pass.open;
    for (std::size_t h = 0; h < positions; ++h) {
      if (!pass.by_hour) piece.next_slot[h] = pass.taken[h];
      if (piece.counts[h] == 0) continue;
      if (pass.taken[h] < pass.needed && pass.taken[h] + piece.counts[h] >= pass.needed) {
        --pass.open;
        pass.full[h] = 1;
      }
      pass.taken[h] += piece.counts[h];
    }
    if (pass.open == 0 && !pass.endless) {
      const auto [line, line_end] = filling_line(pass, piece, open_before);
      stop = {true, false, i, pass.line + line, offset_after(piece, line, line_end), {}};
      return stop;
    }
    if (piece.bad_record) {
      stop = {true,
              false,
              i,
              pass.line + piece.bad_line,
              offset_after(piece, piece.bad_line, piece.bad_line_end),
              plot_fault(pass.plot, pass.line + piece.bad_line, piece.fault)};
      return stop;
    }
    pass.line += piece.lines;
    note_scan_offset(pass.decoded ? pass.plot.source.file_position() : piece.end);
    if (piece.read_fault.kind != SourceFault::none) {
      stop = {true,          false,          i,
              pass.line - 1, piece.text_end, read_fault(pass.plot, piece.read_fault, pass.line)};
      return stop;
    }
    if (piece.reaches_end) {
      pass.end_met = true;
      pass.text_end = std::max(pass.text_end, piece.text_end);
    }
  }
  return stop;
}

// Leaves the channel where reading record after record would have left it: after
// `lines` lines, at text offset `offset`.
void position_channel(InputChannel& plot, std::int64_t lines, std::int64_t offset) {
  int error = 0;
  if (!plot.source.seek(offset, error)) {
    RecordError e = error_at(plot, Fault::open_failed);
    e.detail = "cannot seek: " + platform::error_text(error);
    throw RecordFailure(std::move(e));
  }
  plot.reader.attach(&plot.source, lines, offset);
}

// Every target's count of values, once the pass has ended.
void finish_pass(Pass& pass, ScanOutcome& outcome) {
  outcome.year_found = outcome.year_found || pass.year_found;
  for (SeriesTarget& t : pass.targets) {
    const std::uint32_t first_target = pass.index.first(t.easting, t.northing);
    t.found =
        first_target == PositionIndex::kNone ? 0 : std::min(pass.taken[first_target], pass.needed);
  }
}

}  // namespace

unsigned scan_threads(const ScanTuning& tuning) {
  if (tuning.threads > 0) return tuning.threads;
  return worker_threads();
}

namespace {

// One shared pass; false, with nothing of the outcome changed, when values placed by
// hour turned out not to stand where reading in order puts them.
bool shared_pass(InputChannel& plot, std::span<SeriesTarget> targets, const PositionIndex& index,
                 std::int64_t needed, float factor, const PlotReading& reading,
                 const ScanTuning& tuning, bool by_hour, ScanOutcome& outcome) {
  // A compressed file is decoded on this thread: by default the others convert, one
  // fewer than the cores, so that the decoding keeps a core of its own.
  const bool decoded = !plot.source.positional();
  const unsigned threads = scan_threads(tuning);
  Pass pass(plot, targets, index, needed,
            decoded && tuning.threads == 0 && threads > 1 ? threads - 1 : threads,
            std::max<std::int64_t>(1, tuning.piece_bytes), by_hour);
  const std::size_t reach = plot_reach(reading.layout);
  plan_pass(pass, reach, tuning.map_file);
  // The hour of a record stands in the two columns after its MMDD.
  const std::size_t line_reach =
      std::max(reach, static_cast<std::size_t>(mmdd_column(reading.layout) + kMmddWidth + 1));
  Conversion conversion{
      index,  reading, reach,     line_reach, static_cast<std::size_t>(reading.layout.date - 1),
      factor, needed,  pass.full, by_hour,    targets,
      {},     {},      false};
  const PlotRealField& value = reading.layout.value;
  conversion.text = PositionMemo::span_of(reading.layout);
  conversion.quick =
      conversion.text.length != 0 && conversion.value_shape.set(value.width, value.decimals) &&
      static_cast<std::size_t>(value.first - 1) >= conversion.value_shape.reach_before();
  TextFeed feed{
      plot.source, line_reach, pass.decoded ? std::string(plot.reader.buffered()) : std::string(),
      pass.start,  false,      {}};

  int set = 0;
  fill_set(pass, feed, set);
  start_round(pass, conversion, set, 0, 0);
  while (pass.pieces_in_set[set] > 0) {
    const int following = (set + 1) % kSets;
    fill_set(pass, feed, following);  // decodes while the workers convert
    pass.workers.wait();              // the round is converted
    release_converted(pass, set);
    Stop stop = merge_set(pass, set);
    if (stop.out_of_order) return false;
    if (stop.found) {
      if (!by_hour) place_pieces(pass, set, stop.piece + 1);
      finish_pass(pass, outcome);
      if (stop.failure) {
        outcome.complete = false;
        outcome.failure = std::move(stop.failure);
      }
      position_channel(plot, stop.line, stop.offset);
      return true;
    }
    if (pass.end_met && !pass.decoded)
      pass.pieces_in_set[following] = 0;  // nothing lies past the end
    start_round(pass, conversion, following, set, by_hour ? 0 : pass.pieces_in_set[set]);
    set = following;
  }
  pass.workers.wait();
  finish_pass(pass, outcome);
  position_channel(plot, pass.line - 1, std::max(pass.text_end, pass.start));
  outcome.complete = false;
  outcome.failure = end_of_input(plot);
  return true;
}

}  // namespace

void scan_in_parallel(InputChannel& plot, std::span<SeriesTarget> targets,
                      const PositionIndex& index, std::int64_t needed, float factor,
                      const PlotReading& reading, const ScanTuning& tuning, ScanOutcome& outcome) {
  const std::int64_t first_line = plot.reader.line_number();
  const std::int64_t start = plot.reader.offset();
  if (tuning.place_by_hour &&
      shared_pass(plot, targets, index, needed, factor, reading, tuning, true, outcome)) {
    return;
  }
  if (tuning.place_by_hour) position_channel(plot, first_line, start);
  shared_pass(plot, targets, index, needed, factor, reading, tuning, false, outcome);
}

}  // namespace tolvane
