#include "inputs/scan_pieces.hpp"

#include <atomic>

#include "records/lines.hpp"
#include "system/platform.hpp"

namespace tolvane::pieces {

namespace {

// Places the `seen`-th match of the piece at a position (from 0) at the slot of its
// hour; false when that is not the slot after the one before.
[[gnu::always_inline]] inline bool place_at_hour(const TakenRecord& t, float value,
                                                 std::uint32_t seen, std::uint32_t line_end,
                                                 const Conversion& c, Piece& piece) {
  const std::int32_t slot = t.slot;
  if (slot < 0) return false;
  if (seen == 0) {
    piece.first_slot[t.position] = slot;
  } else if (slot != piece.first_slot[t.position] + static_cast<std::int32_t>(seen)) {
    return false;
  }
  if (slot >= c.needed) return true;
  const auto k = static_cast<std::size_t>(slot);
  for (std::uint32_t i = t.position; i != PositionIndex::kNone; i = c.index.next(i)) {
    HourlyGrid& grid = *c.targets[i].grid;
    std::atomic_ref<float>(grid.hours[k]).store(value, std::memory_order_relaxed);
    if (t.ends_day) {
      std::atomic_ref<std::int32_t>(grid.date[k / kHoursPerDay])
          .store(t.mmdd, std::memory_order_relaxed);
    }
  }
  if (slot == c.needed - 1) {
    piece.fills.push_back({t.position, static_cast<std::uint32_t>(piece.lines), line_end});
  }
  return true;
}

// Notes the hour of a position's `seen`-th match of the piece in its run of hours.
inline void follow_hours(std::int32_t& run, std::uint32_t seen, std::int32_t hour) {
  if (run == kHoursUnknown) {
    run = static_cast<std::int32_t>(seen) * kHourSpan + hour;
  } else if (run != kHoursBroken) {
    const std::int32_t first = run / kHourSpan;
    const std::int32_t first_hour = run % kHourSpan;
    if ((first_hour - 1 + static_cast<std::int32_t>(seen) - first) % kHoursPerDay + 1 != hour) {
      run = kHoursBroken;
    }
  }
}

// Keeps what a record taken from a line ending `line_end` bytes into what was read
// gives; false when the piece ends at it.
[[gnu::always_inline]] inline bool keep_record(const TakenRecord& t, std::uint32_t line_end,
                                               const Conversion& c, Piece& piece) {
  if (passed_over(t.read)) {
    ++piece.lines;
    return true;
  }
  // A full position's values, and a piece's values past the count needed, are never
  // placed: they are not kept.
  const std::uint32_t first_target = t.position;
  if (first_target != PositionIndex::kNone && !c.full[first_target]) {
    const std::uint32_t seen = piece.counts[first_target]++;
    const float value = divided_by_factor(t.concentration, c.factor);
    if (c.by_hour) {
      if (!place_at_hour(t, value, seen, line_end, c, piece)) {
        piece.out_of_order = true;  // the pass begins again: the rest is not needed
        return false;
      }
    } else if (seen < c.needed) {
      piece.matches.push_back({first_target, value, t.mmdd, static_cast<std::uint32_t>(piece.lines),
                               line_end, static_cast<std::int8_t>(t.hour), t.cut});
      piece.cut_match = piece.cut_match || t.cut;
      if (c.hours_checked && t.hour != kNoHour)
        follow_hours(piece.hour_runs[first_target], seen, t.hour);
    }
  }
  ++piece.lines;
  return true;
}

// Converts one record, the characters of a line as far as `line_reach`, ending
// `line_end` bytes into what was read; false when the piece ends at it. The quick
// reading takes a record of its own, which the general reading never sees, so that
// what it reads stays in registers on its way to the grid.
[[gnu::always_inline]] inline bool take_record(std::string_view line, std::uint32_t line_end,
                                               const Conversion& c, WorkerState& worker,
                                               Piece& piece) {
  {
    TakenRecord t;
    if (worker.reader.quick(line, t)) return keep_record(t, line_end, c, piece);
  }
  TakenRecord t;
  if (worker.reader.general(line, t, piece.fault) == PlotConversion::bad_field) {
    piece.bad_record = true;
    piece.bad_line = piece.lines;
    piece.bad_line_end = line_end;
    piece.fault_text = std::string(piece.fault.text);
    piece.fault.text = piece.fault_text;
    return false;
  }
  return keep_record(t, line_end, c, piece);
}

// How far ahead of the line being split its bytes are asked for: the processor fetches
// ahead of a reader going through memory in order by itself, but not past the page it
// is in, so every page of the file would begin with a wait for memory.
constexpr std::size_t kFetchAhead = 4096;

// Converts the lines that begin in [first, limit) of bytes [0, size), the last of them
// running to `size` when `ends_text`.
void convert_lines(const char* bytes, std::size_t size, std::size_t first, std::size_t limit,
                   bool ends_text, const Conversion& c, WorkerState& worker, Piece& piece) {
  std::size_t p = first;
  const char* const end = bytes + size;
  while (p < limit && p < size) {
    if (p + kFetchAhead < size) __builtin_prefetch(bytes + p + kFetchAhead);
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
  piece.cut_match = false;
  piece.fills.clear();
  piece.out_of_order = false;
  std::fill(piece.counts.begin(), piece.counts.end(), 0u);
  std::fill(piece.hour_runs.begin(), piece.hour_runs.end(), kHoursUnknown);
  piece.lines = 0;
  piece.bad_record = false;
  piece.read_fault = {};
  piece.long_line = -1;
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

}  // namespace

void convert_plain_piece(const PlainText& text, std::int64_t start, const Conversion& c,
                         WorkerState& worker, Piece& piece) {
  clear_results(piece);
  piece.bytes_at = piece.begin > start ? piece.begin - 1 : piece.begin;
  const auto want = static_cast<std::size_t>(piece.end - piece.bytes_at) + kTailBytes;
  if (text.mapped != nullptr &&
      piece.bytes_at + static_cast<std::int64_t>(want) <= text.mapped_size) {
    convert_piece_bytes(text.source, start, c, worker, piece, text.mapped + piece.bytes_at, want,
                        want);
    if (platform::mapping_intact(text.mapped)) return;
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

void convert_text_piece(const Conversion& c, WorkerState& worker, Piece& piece) {
  const SourceFault read_fault = piece.read_fault;
  const std::int64_t long_line = piece.long_line;
  clear_results(piece);
  piece.bytes_at = piece.begin;
  convert_lines(piece.text.data(), piece.text.size(), 0, piece.text.size(), true, c, worker, piece);
  if (!piece.bad_record) piece.read_fault = read_fault;
  piece.long_line = long_line;
}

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

}  // namespace tolvane::pieces
