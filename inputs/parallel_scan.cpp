#include "inputs/parallel_scan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "inputs/plot.hpp"

namespace tolvane {

namespace {

constexpr std::int64_t kPieceBytes = 4 << 20;
constexpr std::size_t kTailBytes = 4096;  // read past a piece to finish its last line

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
  std::int64_t lines = 0;  // lines that begin in the piece
  bool bad_record = false; // a record that cannot be converted ends the piece
  std::int64_t bad_line = 0;  // its line within the piece, from 0
  PlotFieldFault fault;
  std::string fault_text;
  int read_error = 0;
  std::vector<char> buffer;
  std::int64_t from = 0;        // file offset of buffer[0]
  std::size_t valid = 0;        // bytes of buffer read from the file
  std::size_t first = 0;        // buffer index where the piece's first line begins
  std::int64_t long_line = -1;  // a line longer than the buffer, and the offset after it
  std::int64_t long_end = 0;
};

// Reads [offset, offset + size) as far as the file has it.
std::size_t read_at(int fd, char* to, std::size_t size, std::int64_t offset, int& error) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, to + got, size - got, offset + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The characters of a line as the line reader gives them: up to the first carriage
// return, at most the columns a data record is read up to.
std::string_view record_of(const char* line, std::size_t length) {
  if (length > kPlotRecordReach) length = kPlotRecordReach;
  if (const void* cr = std::memchr(line, '\r', length)) {
    length = static_cast<std::size_t>(static_cast<const char*>(cr) - line);
  }
  return {line, length};
}

// Converts one record; false when the piece ends at it.
bool take_record(std::string_view record, const PositionIndex& index, float factor, Piece& piece) {
  PlotRecord r;
  if (!plot_convert(record, r, piece.fault)) {
    piece.bad_record = true;
    piece.bad_line = piece.lines;
    piece.fault_text = std::string(piece.fault.text);
    piece.fault.text = piece.fault_text;
    return false;
  }
  const std::uint32_t head = index.first(r.easting, r.northing);
  if (head != PositionIndex::kNone) {
    piece.matches.push_back(
        {head, r.concentration / factor, r.mmdd, static_cast<std::uint32_t>(piece.lines)});
  }
  ++piece.lines;
  return true;
}

// The lines that begin in [piece.begin, piece.end). `start` is the offset of the
// first data record: every other piece finds its first line after a line feed.
void scan_piece(int fd, std::int64_t start, std::int64_t file_size, const PositionIndex& index,
                float factor, Piece& piece) {
  piece.matches.clear();
  piece.lines = 0;
  piece.bad_record = false;
  piece.read_error = 0;
  piece.long_line = -1;
  const std::int64_t from = piece.begin > start ? piece.begin - 1 : piece.begin;
  const auto want = static_cast<std::size_t>(piece.end - from) + kTailBytes;
  piece.buffer.resize(want);
  const std::size_t got = read_at(fd, piece.buffer.data(), want, from, piece.read_error);
  piece.valid = got;
  piece.from = from;
  if (piece.read_error != 0) return;
  const char* base = piece.buffer.data();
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
      if (!take_record(record_of(base + p, stop - p), index, factor, piece)) return;
      p = stop + 1;
      continue;
    }
    if (to_file_end) {
      // The last line of the file, without a terminator.
      take_record(record_of(base + p, got - p), index, factor, piece);
      return;
    }
    // A line that runs past the bytes read: keep its first columns and look for its
    // end further on without storing what lies between.
    std::string head(base + p, std::min(got - p, kPlotRecordReach + 1));
    std::int64_t offset = from + static_cast<std::int64_t>(got);
    std::vector<char> chunk(1 << 16);
    for (;;) {
      const std::size_t n = read_at(fd, chunk.data(), chunk.size(), offset, piece.read_error);
      if (piece.read_error != 0) return;
      const void* end = n > 0 ? std::memchr(chunk.data(), '\n', n) : nullptr;
      const std::size_t upto = end ? static_cast<std::size_t>(static_cast<const char*>(end) - chunk.data()) : n;
      if (head.size() <= kPlotRecordReach) {
        head.append(chunk.data(), std::min(upto, kPlotRecordReach + 1 - head.size()));
      }
      if (end != nullptr || n == 0) {
        piece.long_end = offset + static_cast<std::int64_t>(end ? upto + 1 : n);
        break;
      }
      offset += static_cast<std::int64_t>(n);
    }
    piece.long_line = piece.lines;
    take_record(record_of(head.data(), head.size()), index, factor, piece);
    return;  // any later line begins past this piece
  }
}

// The file offset just after line `k` of the piece (counted from 0).
std::int64_t offset_after(const Piece& piece, std::int64_t k) {
  if (k == piece.long_line) return piece.long_end;
  const char* base = piece.buffer.data();
  std::size_t p = piece.first;
  for (std::int64_t j = 0; j <= k; ++j) {
    const void* lf = std::memchr(base + p, '\n', piece.valid - p);
    if (lf == nullptr) return piece.from + static_cast<std::int64_t>(piece.valid);
    p = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
  }
  return piece.from + static_cast<std::int64_t>(p);
}

// Leaves the channel where reading record after record would have left it: after
// `lines` lines, at byte `offset`.
void position_channel(InputChannel& plot, std::int64_t lines, std::int64_t offset) {
  if (::lseek(plot.fd, offset, SEEK_SET) < 0) {
    RecordError e = error_at(plot, Fault::open_failed);
    e.detail = std::string("cannot seek: ") + std::strerror(errno);
    throw RecordFailure(std::move(e));
  }
  plot.reader.attach(plot.fd, lines, offset);
}

}  // namespace

void scan_in_parallel(InputChannel& plot, std::span<SeriesTarget> targets,
                      const PositionIndex& index, std::int64_t needed, float factor,
                      unsigned threads, ScanOutcome& outcome) {
  struct stat st {};
  if (::fstat(plot.fd, &st) != 0) {
    RecordError e = error_at(plot, Fault::open_failed);
    e.detail = std::string("cannot read: ") + std::strerror(errno);
    throw RecordFailure(std::move(e));
  }
  const std::int64_t file_size = st.st_size;
  const std::int64_t start = plot.reader.offset();  // the first data record
  std::int64_t line = plot.reader.line_number() + 1;
  std::size_t open = targets.size();

  std::vector<Piece> pieces(threads);
  std::int64_t next = start;
  while (next < file_size) {
    std::size_t used = 0;
    for (; used < pieces.size() && next < file_size; ++used) {
      pieces[used].begin = next;
      pieces[used].end = std::min(file_size, next + kPieceBytes);
      next = pieces[used].end;
    }
    std::vector<std::thread> workers;
    for (std::size_t i = 1; i < used; ++i) {
      workers.emplace_back(scan_piece, plot.fd, start, file_size, std::cref(index), factor,
                           std::ref(pieces[i]));
    }
    scan_piece(plot.fd, start, file_size, index, factor, pieces[0]);
    for (std::thread& w : workers) w.join();

    for (std::size_t i = 0; i < used; ++i) {
      const Piece& piece = pieces[i];
      if (piece.read_error != 0) {
        RecordError e = error_at(plot, Fault::open_failed);
        e.line = line;
        e.detail = std::string("cannot read: ") + std::strerror(piece.read_error);
        throw RecordFailure(std::move(e));
      }
      for (const Match& m : piece.matches) {
        open -= place_match(targets, index, m.head, m.value, m.mmdd, needed);
        if (open == 0) {
          position_channel(plot, line + m.line, offset_after(piece, m.line));
          return;
        }
      }
      if (piece.bad_record) {
        outcome.complete = false;
        outcome.failure = plot_fault(plot, line + piece.bad_line, piece.fault);
        position_channel(plot, line + piece.bad_line, offset_after(piece, piece.bad_line));
        return;
      }
      line += piece.lines;
    }
  }
  position_channel(plot, line - 1, std::max(file_size, start));
  RecordError e = error_at(plot, Fault::end_of_file);
  e.line = line;
  outcome.complete = false;
  outcome.failure = std::move(e);
}

}  // namespace tolvane
