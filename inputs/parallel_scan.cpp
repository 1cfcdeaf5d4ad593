#include "inputs/parallel_scan.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "inputs/plot.hpp"
#include "inputs/scan_progress.hpp"
#include "records/cores.hpp"
#include "records/platform.hpp"
#include "records/workers.hpp"

namespace tolvane {

namespace {

constexpr std::size_t kTailBytes = 4096;      // read past a piece to finish its last line
constexpr std::size_t kPiecesPerThread = 16;  // fewer rounds, fewer waits between them

struct Match {
  std::uint32_t head;  // first target at the record's position
  float value;         // concentration divided by the factor
  std::int32_t mmdd;
  std::uint32_t line;  // the record's line within its piece, from 0
};

// What one thread found in one piece.
struct Piece {
  std::int64_t begin = 0;  // file offsets of the bytes where its lines begin
  std::int64_t end = 0;
  std::vector<Match> matches;
  std::int64_t lines = 0;     // lines that begin in the piece
  bool year_found = false;    // a record of the reading's year was taken
  bool bad_record = false;    // a record that cannot be converted ends the piece
  std::int64_t bad_line = 0;  // its line within the piece, from 0
  FieldFault fault;
  std::string fault_text;
  int read_error = 0;
  std::int64_t from = 0;        // file offset of the first byte read for the piece
  std::size_t valid = 0;        // bytes read from there
  std::size_t first = 0;        // where the piece's first line begins, from `from`
  std::int64_t long_line = -1;  // a line longer than the buffer, and the offset after it
  std::int64_t long_end = 0;
  std::vector<std::uint32_t> counts;  // matches per position (by its first target)
  std::vector<std::int64_t> slots;    // per position: the slot its next match fills
};

// How a thread reads its pieces.
struct PieceReading {
  const PositionIndex& index;
  const PlotReading& reading;
  std::size_t reach;  // the columns a data record is read up to
  float factor;
};

// The characters of a line as the line reader gives them: up to the first carriage
// return, at most the columns a data record is read up to.
std::string_view record_of(const char* line, std::size_t length, std::size_t reach) {
  if (length > reach) length = reach;
  if (const void* cr = std::memchr(line, '\r', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(cr) - line);
  }
  return {line, length};
}

// Converts one record; false when the piece ends at it.
bool take_record(std::string_view record, const PieceReading& how, Piece& piece) {
  PlotRecord r;
  const PlotConversion read = plot_convert(record, how.reading, r, piece.fault);
  if (read == PlotConversion::bad_field) {
    piece.bad_record = true;
    piece.bad_line = piece.lines;
    piece.fault_text = std::string(piece.fault.text);
    piece.fault.text = piece.fault_text;
    return false;
  }
  if (read == PlotConversion::other_year) {
    ++piece.lines;
    return true;
  }
  piece.year_found = true;
  const std::uint32_t head = how.index.first(r.easting, r.northing);
  if (head != PositionIndex::kNone) {
    piece.matches.push_back(
        {head, r.concentration / how.factor, r.mmdd, static_cast<std::uint32_t>(piece.lines)});
    ++piece.counts[head];
  }
  ++piece.lines;
  return true;
}

// The lines that begin in [piece.begin, piece.end). `start` is the offset of the
// first data record: every other piece finds its first line after a line feed.
void scan_piece(int fd, std::int64_t start, std::int64_t file_size, const PieceReading& how,
                Piece& piece, std::vector<char>& buffer) {
  piece.matches.clear();
  std::fill(piece.counts.begin(), piece.counts.end(), 0u);
  piece.lines = 0;
  piece.year_found = false;
  piece.bad_record = false;
  piece.read_error = 0;
  piece.long_line = -1;
  const std::int64_t from = piece.begin > start ? piece.begin - 1 : piece.begin;
  const auto want = static_cast<std::size_t>(piece.end - from) + kTailBytes;
  if (buffer.size() < want) buffer.resize(want);
  const std::size_t got = platform::read_at(fd, buffer.data(), want, from, piece.read_error);
  piece.valid = got;
  piece.from = from;
  if (piece.read_error != 0) return;
  const char* base = buffer.data();
  const bool to_file_end = from + static_cast<std::int64_t>(got) >= file_size;

  std::size_t p = 0;
  if (piece.begin > start) {
    // A line begins at the first byte after a line feed.
    const void* lf = std::memchr(base, '\n', got);
    if (lf == nullptr) return;
    p = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
  }
  piece.first = p;
  const auto limit = static_cast<std::size_t>(piece.end - from);  // lines must begin before it
  while (p < limit && p < got) {
    const void* lf = std::memchr(base + p, '\n', got - p);
    if (lf != nullptr) {
      const auto stop = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
      if (!take_record(record_of(base + p, stop - p, how.reach), how, piece)) return;
      p = stop + 1;
      continue;
    }
    if (to_file_end) {
      // The last line of the file, without a terminator.
      take_record(record_of(base + p, got - p, how.reach), how, piece);
      return;
    }
    // A line that runs past the bytes read: keep its first columns and look for its
    // end further on without storing what lies between.
    std::string head(base + p, std::min(got - p, how.reach + 1));
    std::int64_t offset = from + static_cast<std::int64_t>(got);
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const std::size_t n =
          platform::read_at(fd, chunk.data(), chunk.size(), offset, piece.read_error);
      if (piece.read_error != 0) return;
      const void* end = n > 0 ? std::memchr(chunk.data(), '\n', n) : nullptr;
      const std::size_t upto =
          end ? static_cast<std::size_t>(static_cast<const char*>(end) - chunk.data()) : n;
      if (head.size() <= how.reach) {
        head.append(chunk.data(), std::min(upto, how.reach + 1 - head.size()));
      }
      if (end != nullptr || n == 0) {
        piece.long_end = offset + static_cast<std::int64_t>(end ? upto + 1 : n);
        break;
      }
      offset += static_cast<std::int64_t>(n);
    }
    piece.long_line = piece.lines;
    take_record(record_of(head.data(), head.size(), how.reach), how, piece);
    return;  // any later line begins past this piece
  }
}

// The file offset just after line `k` of the piece (counted from 0): the piece's
// bytes are read once more to find it.
std::int64_t offset_after(int fd, const Piece& piece, std::int64_t k) {
  if (k == piece.long_line) return piece.long_end;
  std::vector<char> bytes(piece.valid);
  int error = 0;
  const std::size_t got = platform::read_at(fd, bytes.data(), bytes.size(), piece.from, error);
  const char* base = bytes.data();
  std::size_t p = piece.first;
  for (std::int64_t j = 0; j <= k && p <= got; ++j) {
    const void* lf = std::memchr(base + p, '\n', got - p);
    if (lf == nullptr) return piece.from + static_cast<std::int64_t>(got);
    p = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
  }
  return piece.from + static_cast<std::int64_t>(p);
}

// Every target at a position takes every record there, so all targets of one chain
// hold the same values: the k-th match of a position fills slot k of each of them.
// Places the piece's matches from the slots the pieces before it left.
void place_piece(Piece& piece, std::span<SeriesTarget> targets, const PositionIndex& index,
                 std::int64_t needed) {
  for (const Match& m : piece.matches) {
    const std::int64_t k = piece.slots[m.head]++;
    if (k >= needed) continue;
    for (std::uint32_t i = m.head; i != PositionIndex::kNone; i = index.next(i)) {
      store_match(*targets[i].grid, k, m.value, m.mmdd);
    }
  }
}

// Leaves the channel where reading record after record would have left it: after
// `lines` lines, at byte `offset`.
void position_channel(InputChannel& plot, std::int64_t lines, std::int64_t offset) {
  int err = 0;
  if (!platform::seek_to(plot.fd, offset, err)) {
    RecordError e = error_at(plot, Fault::open_failed);
    e.detail = "cannot seek: " + platform::error_text(err);
    throw RecordFailure(std::move(e));
  }
  plot.reader.attach(plot.fd, lines, offset);
}

}  // namespace

ScanTuning& scan_tuning() {
  static ScanTuning tuning;
  return tuning;
}

unsigned scan_threads() {
  if (scan_tuning().threads > 0) return scan_tuning().threads;
  return worker_threads();
}

void scan_in_parallel(InputChannel& plot, std::span<SeriesTarget> targets,
                      const PositionIndex& index, std::int64_t needed, float factor,
                      const PlotReading& reading, unsigned threads, ScanOutcome& outcome) {
  const PieceReading how{index, reading, plot_reach(reading.layout), factor};
  std::int64_t file_size = 0;
  int err = 0;
  if (!platform::file_size(plot.fd, file_size, err)) {
    RecordError e = error_at(plot, Fault::open_failed);
    e.detail = "cannot read: " + platform::error_text(err);
    throw RecordFailure(std::move(e));
  }
  const std::int64_t piece_bytes = std::max<std::int64_t>(1, scan_tuning().piece_bytes);
  const std::int64_t start = plot.reader.offset();  // the first data record
  std::int64_t line = plot.reader.line_number() + 1;

  // Positions by their first target; `open` counts those still short of values.
  const std::size_t positions = targets.size();
  std::vector<std::int64_t> taken(positions, 0);  // matches met so far, per position
  // A target at a NaN position matches nothing and never fills: the pass then runs
  // to the end of the file, as its own scan would.
  std::size_t open = 0;
  bool endless = false;
  for (std::size_t i = 0; i < positions; ++i) {
    const SeriesTarget& t = targets[i];
    const std::uint32_t head = index.first(t.easting, t.northing);
    if (head == i) ++open;
    if (head == PositionIndex::kNone) endless = true;
  }

  // Two sets of pieces. A round's threads first place the matches of the round before
  // (whose slots this thread has worked out in file order), then read and convert
  // their piece of the next round.
  const std::size_t per_round = std::size_t{threads} * kPiecesPerThread;
  std::vector<Piece> sets[2] = {std::vector<Piece>(per_round), std::vector<Piece>(per_round)};
  for (auto& set : sets) {
    for (Piece& piece : set) {
      piece.counts.assign(positions, 0);
      piece.slots.assign(positions, 0);
    }
  }
  // One read buffer per thread, small enough to stay in its cache.
  std::vector<std::vector<char>> buffers(threads);
  std::size_t used[2] = {0, 0};
  std::int64_t next = start;
  Workers running;  // joined on every way out
  auto launch = [&](int set, std::size_t to_place) {
    used[set] = 0;
    while (used[set] < per_round && next < file_size) {
      Piece& piece = sets[set][used[set]++];
      piece.begin = next;
      piece.end = std::min(file_size, next + piece_bytes);
      next = piece.end;
    }
    // The matches of the round before are placed first, then this set's pieces read.
    running.start(threads, to_place + used[set], [&, set, to_place](unsigned slot, std::size_t i) {
      if (i < to_place) {
        place_piece(sets[1 - set][i], targets, index, needed);
      } else {
        scan_piece(plot.fd, start, file_size, how, sets[set][i - to_place], buffers[slot]);
      }
    });
  };
  // The last pieces, when the pass ends inside a round.
  int current = 0;
  auto place_pieces = [&](std::size_t count) {
    running.start(threads, count, [&](unsigned, std::size_t i) {
      place_piece(sets[current][i], targets, index, needed);
    });
  };
  auto finish = [&] {
    running.wait();
    for (SeriesTarget& t : targets) {
      const std::uint32_t head = index.first(t.easting, t.northing);
      t.found = head == PositionIndex::kNone ? 0 : std::min(taken[head], needed);
    }
  };

  launch(current, 0);
  while (used[current] > 0) {
    running.wait();  // the round to work out is converted
    std::size_t i = 0;
    for (; i < used[current]; ++i) {
      Piece& piece = sets[current][i];
      if (piece.read_error != 0) {
        RecordError e = error_at(plot, Fault::open_failed);
        e.line = line;
        e.detail = "cannot read: " + platform::error_text(piece.read_error);
        throw RecordFailure(std::move(e));
      }
      if (piece.year_found) outcome.year_found = true;
      const std::size_t open_before = open;
      for (std::size_t h = 0; h < positions; ++h) {
        piece.slots[h] = taken[h];
        if (piece.counts[h] == 0) continue;
        if (taken[h] < needed && taken[h] + piece.counts[h] >= needed) --open;
        taken[h] += piece.counts[h];
      }
      if (open == 0 && !endless) {
        // The pass ends inside this piece, at the match that fills the last position.
        std::vector<std::int64_t> seen(piece.slots);
        std::size_t left = open_before;
        std::uint32_t stop_line = 0;
        for (const Match& m : piece.matches) {
          if (++seen[m.head] == needed && --left == 0) {
            stop_line = m.line;
            break;
          }
        }
        place_pieces(i + 1);
        finish();
        position_channel(plot, line + stop_line, offset_after(plot.fd, piece, stop_line));
        return;
      }
      if (piece.bad_record) {
        place_pieces(i + 1);
        finish();
        outcome.complete = false;
        outcome.failure = plot_fault(plot, line + piece.bad_line, piece.fault);
        position_channel(plot, line + piece.bad_line, offset_after(plot.fd, piece, piece.bad_line));
        return;
      }
      line += piece.lines;
      note_scan_offset(piece.end);
    }
    launch(1 - current, used[current]);
    current = 1 - current;
  }
  finish();
  position_channel(plot, line - 1, std::max(file_size, start));
  RecordError e = error_at(plot, Fault::end_of_file);
  e.line = line;
  outcome.complete = false;
  outcome.failure = std::move(e);
}

}  // namespace tolvane
