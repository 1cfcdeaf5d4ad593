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
//     different grids. A position whose own scan refused a record gives the pieces
//     after it slots from that record's slot on again, so no piece writes a slot
//     from there (`slot_end`): no two matches of the whole pass write one slot, and
//     the workers placing different pieces at once never meet.
//   - Placing by hour (the usual way) writes grid slots while converting, at the slot
//     of each record's hour. In a file whose hours run in order that is slot k again,
//     and the merge checks it piece by piece; where a check fails, two workers may
//     have written one slot, so those writes are relaxed atomic stores, and the pass
//     is begun again placing in order once every worker of the round is joined.
//   - The main thread merges only between rounds, when the round's workers have
//     been joined: it reads the counts of the converted set and writes their first
//     slots, the per-position totals, slot ends and `full` flags, all of which the next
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
#include "inputs/plot_record.hpp"
#include "inputs/scan_pieces.hpp"
#include "inputs/scan_progress.hpp"
#include "records/lines.hpp"
#include "system/cores.hpp"
#include "system/platform.hpp"
#include "system/workers.hpp"

namespace tolvane {

namespace {

using pieces::Conversion;
using pieces::Fill;
using pieces::Match;
using pieces::Piece;
using pieces::TextFeed;
using pieces::WorkerState;

constexpr int kSets = 3;
// Pieces a thread per round: fewer rounds, fewer waits between them. A compressed
// file's pieces hold their text, so it takes fewer.
constexpr std::size_t kPlainPiecesPerThread = 16;
constexpr std::size_t kTextPiecesPerThread = 4;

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
  // Per position: its own scan refused a record (fits_slot), so it takes no more; and
  // those refusals in the order found.
  std::vector<char> refused;
  struct Refusal {
    std::uint32_t position;
    std::size_t match;  // of the piece where it was found
    std::int64_t slot;
    RecordError error;
  };
  std::vector<Refusal> refusals;
  // Per position: the end of the slots its values fill (the values needed, or the slot
  // of its refused record). Placing writes nothing from there: past a refused record,
  // the pieces after it are given those slots again.
  std::vector<std::int64_t> slot_end;
  std::vector<std::int64_t> seen;  // scratch of the merge, per position
  bool hours_checked = false;      // the first record holds hour 01
  bool leap = false;               // the grids' year has 366 days
  const PlotLayout* layout = nullptr;
  const PlotReading* reading = nullptr;
  std::size_t open = 0;  // positions still short of values
  bool endless = false;  // a target at a NaN position never fills
};

// Every piece counts its matches per position: a large batch takes fewer pieces a
// round, so that the counts of all sets stay within about 64 MB.
std::size_t pieces_per_round(std::size_t positions, unsigned threads, bool decoded) {
  constexpr std::size_t kCountBytes = std::size_t{64} << 20;
  const std::size_t per_piece = positions * (sizeof(std::uint32_t) + sizeof(std::int64_t));
  const std::size_t affordable = kCountBytes / (per_piece * kSets * threads + 1);
  return std::size_t{threads} *
         std::clamp<std::size_t>(affordable, 1,
                                 decoded ? kTextPiecesPerThread : kPlainPiecesPerThread);
}

// Room for the matches of a piece of records about as long as the reach, made once
// before the pass: grown by the workers, it would be grown under the one allocator lock
// they share. Longer pieces still grow their room as they need it.
std::size_t matches_reserved(std::int64_t piece_bytes, std::size_t reach) {
  constexpr std::int64_t kReservedBytes = 1 << 20;
  return static_cast<std::size_t>(std::min(piece_bytes, kReservedBytes)) /
         std::max<std::size_t>(reach, 16);
}

// The pass's counts, pieces and buffers, before its first round, and the mapping of
// a plain file when `map_file`; each worker's record reader reads by `reading`.
void plan_pass(Pass& pass, const PlotReading& reading, bool leap, bool map_file) {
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
  pass.refused.assign(positions, 0);
  pass.slot_end.assign(positions, pass.needed);
  pass.leap = leap;
  pass.layout = &reading.layout;
  pass.reading = &reading;
  for (std::size_t i = 0; i < positions; ++i) {
    const SeriesTarget& t = pass.targets[i];
    const std::uint32_t first_target = pass.index.chain_of(i, t);
    if (first_target == i) ++pass.open;
    if (first_target == PositionIndex::kNone) pass.endless = true;
  }
  pass.per_round = pieces_per_round(positions, pass.threads, pass.decoded);
  const std::size_t matches_expected =
      matches_reserved(pass.piece_bytes, plot_reach(reading.layout));
  for (auto& set : pass.piece_sets) {
    set.resize(pass.per_round);
    for (Piece& piece : set) {
      piece.counts.assign(positions, 0);
      if (pass.by_hour) {
        piece.first_slot.assign(positions, 0);
      } else {
        piece.next_slot.assign(positions, 0);
        piece.hour_runs.assign(positions, pieces::kHoursUnknown);
        piece.matches.reserve(matches_expected);
      }
    }
  }
  pass.workers_state.assign(pass.threads, WorkerState(reading, pass.index, positions, leap));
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
    if (k >= pass.slot_end[m.first_target]) continue;
    for (std::uint32_t i = m.first_target; i != PositionIndex::kNone; i = pass.index.next(i)) {
      store_match(*pass.targets[i].grid, k, m.value, m.mmdd);
    }
  }
}

// A converted set's mapped bytes are not read again (what a piece keeps, it copied):
// they are given back, so that the pass holds only about a round of the file. The
// system takes a while to let go of a round's pages, so the next round's threads do
// it, each a part, while the others go on converting. The parts meet at multiples of
// 2 MiB, the size of the page cache's large pages: the system maps a plain file's
// cache with them where it can, and a part ending inside one would have the system
// split its mapping first, under a lock that every faulting thread of the pass queues
// for. So only the pages at the set's ends straddle two parts.
constexpr std::int64_t kReleaseAlign = std::int64_t{1} << 21;
struct Release {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t part = 0;
  std::size_t parts = 0;
};
Release bytes_converted(const Pass& pass, int set) {
  const std::size_t count = pass.pieces_in_set[set];
  if (pass.mapping.bytes == nullptr || count == 0) return {};
  const std::int64_t begin = pass.piece_sets[set][0].bytes_at;
  const std::int64_t end = std::min(pass.mapping.size, pass.piece_sets[set][count - 1].end);
  if (end <= begin) return {};
  const std::int64_t part = ((end - begin) / pass.threads + kReleaseAlign) & ~(kReleaseAlign - 1);
  return {begin, end, part, static_cast<std::size_t>((end - begin + part - 1) / part)};
}
void release_part(const Pass& pass, const Release& release, std::size_t i) {
  const auto cut = [&](std::size_t at) {
    if (at == 0) return release.begin;
    if (at == release.parts) return release.end;
    const std::int64_t offset = release.begin + static_cast<std::int64_t>(at) * release.part;
    return std::min(release.end, (offset + kReleaseAlign - 1) & ~(kReleaseAlign - 1));
  };
  const std::int64_t begin = cut(i);
  const std::int64_t end = cut(i + 1);
  if (end > begin) ByteSource::release(pass.mapping.bytes, begin, end - begin);
}

// Starts a round's workers: the bytes converted last are given back, the pieces of
// the set merged last placed, then the pieces of this set converted; each part and
// piece is one item, run once.
void start_round(Pass& pass, const Conversion& conversion, int set, int placed_set,
                 std::size_t to_place, const Release& release = {}) {
  pass.workers.start(
      pass.threads, release.parts + to_place + pass.pieces_in_set[set],
      [&pass, &conversion, set, placed_set, to_place, release](unsigned slot, std::size_t i) {
        if (i < release.parts) {
          release_part(pass, release, i);
          return;
        }
        i -= release.parts;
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
                                                     std::size_t open_before,
                                                     std::size_t refusals_before) {
  if (pass.by_hour) {
    // Every position open before the piece fills in it, once.
    const Fill& last =
        *std::max_element(piece.fills.begin(), piece.fills.end(),
                          [](const Fill& a, const Fill& b) { return a.line < b.line; });
    return {last.line, last.line_end};
  }
  // A position refused in this piece closes at its refused record; one refused before
  // is closed already.
  std::vector<std::int64_t> seen(piece.next_slot);
  std::size_t left = open_before;
  for (std::size_t j = 0; j < piece.matches.size(); ++j) {
    const Match& m = piece.matches[j];
    if (pass.refused[m.first_target]) {
      const bool closes =
          std::any_of(pass.refusals.begin() + static_cast<std::ptrdiff_t>(refusals_before),
                      pass.refusals.end(), [&](const Pass::Refusal& r) { return r.match == j; });
      if (closes && --left == 0) return {m.line, m.line_end};
      continue;
    }
    if (++seen[m.first_target] == pass.needed && --left == 0) return {m.line, m.line_end};
  }
  return {0, 0};  // not reached: the counts said the piece fills them
}

// Placing in order with hours checked: false when every open position's matches in
// the piece hold the hours of their slots, as their runs of hours show.
bool hours_may_not_fit(const Pass& pass, const Piece& piece) {
  for (std::size_t h = 0; h < pass.taken.size(); ++h) {
    const std::int32_t run = piece.hour_runs[h];
    if (run == pieces::kHoursUnknown || pass.refused[h] || pass.taken[h] >= pass.needed) continue;
    if (run == pieces::kHoursBroken) return true;
    const std::int64_t k = pass.taken[h] + run / pieces::kHourSpan;
    if (k % kHoursPerDay + 1 != run % pieces::kHourSpan) return true;
  }
  return false;
}

// Placing in order: the first record of the piece that each open position's own scan
// refuses (fits_slot), found by walking its matches from each position's count so far.
void find_refusals(Pass& pass, const Piece& piece, std::int64_t first_line) {
  pass.seen.assign(pass.taken.begin(), pass.taken.end());
  for (std::size_t j = 0; j < piece.matches.size(); ++j) {
    const Match& m = piece.matches[j];
    if (pass.refused[m.first_target]) continue;
    const std::int64_t k = pass.seen[m.first_target]++;
    if (k >= pass.needed || fits_slot(m.hour, m.cut, k, pass.hours_checked)) continue;
    pass.refused[m.first_target] = 1;
    pass.refusals.push_back(
        {m.first_target, j, k,
         plot_slot_fault(
             pass.plot, first_line + m.line, *pass.layout, m.hour, m.cut, k,
             target_leap(*pass.reading, m.first_target, pass.index.stride(), pass.leap))});
  }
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
    const std::size_t open_before = pass.open;
    // Values placed by hour stood where reading in order puts them, so every record
    // fitted its slot: only a pass placing in order has records to refuse.
    const std::size_t refusals_before = pass.refusals.size();
    if (!pass.by_hour &&
        (piece.cut_match || (pass.hours_checked && hours_may_not_fit(pass, piece)))) {
      find_refusals(pass, piece, pass.line);
    }
    for (std::size_t h = 0; h < positions; ++h) {
      if (!pass.by_hour) piece.next_slot[h] = pass.taken[h];
      if (piece.counts[h] == 0 || pass.refused[h]) continue;
      if (pass.taken[h] < pass.needed && pass.taken[h] + piece.counts[h] >= pass.needed) {
        --pass.open;
        pass.full[h] = 1;
      }
      pass.taken[h] += piece.counts[h];
    }
    // A refused position keeps the values before its refused record, and takes no more.
    for (std::size_t r = refusals_before; r < pass.refusals.size(); ++r) {
      const Pass::Refusal& refusal = pass.refusals[r];
      pass.taken[refusal.position] = refusal.slot;
      pass.slot_end[refusal.position] = refusal.slot;
      pass.full[refusal.position] = 1;
      --pass.open;
    }
    if (pass.open == 0 && !pass.endless) {
      const auto [line, line_end] = filling_line(pass, piece, open_before, refusals_before);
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
  for (const WorkerState& worker : pass.workers_state) {
    outcome.years_found |= worker.reader.years_met();
  }
  for (const Pass::Refusal& refusal : pass.refusals) {
    outcome.complete = false;
    for (std::uint32_t i = refusal.position; i != PositionIndex::kNone; i = pass.index.next(i)) {
      outcome.target_failures.push_back({i, refusal.error});
    }
  }
  for (std::size_t i = 0; i < pass.targets.size(); ++i) {
    SeriesTarget& t = pass.targets[i];
    const std::uint32_t first_target = pass.index.chain_of(i, t);
    t.found =
        first_target == PositionIndex::kNone ? 0 : std::min(pass.taken[first_target], pass.needed);
  }
}

// The hour of the file's first data record, where the pass begins: its hours are
// checked when it is 01.
std::int32_t first_hour(const Pass& pass, std::size_t line_reach, const PlotLayout& layout) {
  std::string bytes;
  if (pass.decoded) {
    if (pass.pieces_in_set[0] == 0) return kNoHour;
    const pieces::TextBlock& text = pass.piece_sets[0][0].text;
    bytes.assign(text.data(), std::min(text.size(), line_reach + 1));
  } else {
    bytes.resize(line_reach + 1);
    int error = 0;
    const std::size_t got = pass.plot.source.read_at(bytes.data(), bytes.size(), pass.start, error);
    if (error != 0) return kNoHour;  // the pass meets the failure itself
    bytes.resize(got);
  }
  const LineSpan line = scan_line(bytes.data(), bytes.data() + bytes.size(), line_reach);
  return plot_hour({bytes.data(), line.characters}, layout);
}

// Adds how the workers read their records to what the tuning asks to be told.
void count_reads(const Pass& pass, const ScanTuning& tuning) {
  if (tuning.reads == nullptr) return;
  for (const WorkerState& worker : pass.workers_state) {
    tuning.reads->general += worker.reader.general_reads();
  }
}

// The threads that convert: the machine's cores unless the tuning says.
unsigned scan_threads(const ScanTuning& tuning) {
  if (tuning.threads > 0) return tuning.threads;
  return worker_threads();
}

// One shared pass; false, with nothing of the outcome changed, when values placed by
// hour turned out not to stand where reading in order puts them.
bool shared_pass(InputChannel& plot, std::span<SeriesTarget> targets, const PositionIndex& index,
                 std::int64_t needed, float factor, const PlotReading& reading,
                 const ScanTuning& tuning, bool by_hour, ScanOutcome& outcome) {
  // A compressed file is decoded on this thread: by default the others convert, one
  // fewer than the cores, so that the decoding keeps a core of its own.
  const bool decoded = !plot.source.positional();
  const unsigned threads = scan_threads(tuning);
  unsigned pass_threads = decoded && tuning.threads == 0 && threads > 1 ? threads - 1 : threads;
  if (tuning.thread_limit > 0) pass_threads = std::min(pass_threads, tuning.thread_limit);
  Pass pass(plot, targets, index, needed, pass_threads,
            std::max<std::int64_t>(1, tuning.piece_bytes), by_hour);
  const bool leap = needed > std::int64_t{365} * kHoursPerDay;
  const std::size_t line_reach = plot_line_reach(reading);
  plan_pass(pass, reading, leap, tuning.map_file);
  Conversion conversion{index, line_reach, factor, needed, pass.full, by_hour, targets};
  TextFeed feed{
      plot.source, line_reach, pass.decoded ? std::string(plot.reader.buffered()) : std::string(),
      pass.start,  false,      {}};

  int set = 0;
  fill_set(pass, feed, set);
  pass.hours_checked = first_hour(pass, line_reach, reading.layout) == 1;
  conversion.hours_checked = pass.hours_checked;
  start_round(pass, conversion, set, 0, 0);
  while (pass.pieces_in_set[set] > 0) {
    const int following = (set + 1) % kSets;
    fill_set(pass, feed, following);  // decodes while the workers convert
    pass.workers.wait();              // the round is converted
    Stop stop = merge_set(pass, set);
    if (stop.out_of_order) {
      count_reads(pass, tuning);
      return false;
    }
    if (stop.found) {
      if (!by_hour) place_pieces(pass, set, stop.piece + 1);
      finish_pass(pass, outcome);
      if (stop.failure) {
        outcome.complete = false;
        outcome.failure = std::move(stop.failure);
      }
      position_channel(plot, stop.line, stop.offset);
      count_reads(pass, tuning);
      return true;
    }
    if (pass.end_met && !pass.decoded)
      pass.pieces_in_set[following] = 0;  // nothing lies past the end
    start_round(pass, conversion, following, set, by_hour ? 0 : pass.pieces_in_set[set],
                bytes_converted(pass, set));
    set = following;
  }
  pass.workers.wait();
  finish_pass(pass, outcome);
  position_channel(plot, pass.line - 1, std::max(pass.text_end, pass.start));
  outcome.complete = false;
  outcome.failure = end_of_input(plot);
  count_reads(pass, tuning);
  return true;
}

}  // namespace

std::uint64_t pass_memory(std::size_t targets, unsigned threads, bool compressed,
                          const PlotLayout& layout, const ScanTuning& tuning) {
  threads = std::max(1u, threads);
  const std::uint64_t n = targets;
  const auto piece_bytes =
      static_cast<std::uint64_t>(std::max<std::int64_t>(1, tuning.piece_bytes));
  const std::uint64_t pieces =
      kSets * std::uint64_t{pieces_per_round(targets, threads, compressed)};
  // Placed by hour: counts, first slots and fills per position; placed in order (the
  // pass made again, after the first is dropped): counts, next slots and the matches.
  const std::uint64_t by_hour = n * (sizeof(std::uint32_t) + sizeof(std::int32_t) + sizeof(Fill));
  const std::uint64_t in_order =
      n * (sizeof(std::uint32_t) + sizeof(std::int64_t)) +
      std::uint64_t{matches_reserved(tuning.piece_bytes, plot_reach(layout))} * sizeof(Match);
  // A compressed file's piece holds its text: a piece's bytes and the start of the line
  // carried over from the piece before.
  const std::uint64_t text = compressed ? piece_bytes + pieces::kTailBytes : 0;
  const std::uint64_t per_piece = sizeof(Piece) + std::max(by_hour, in_order) + text;
  // A worker's memo of positions (at most 2^16 slots and 2^15 texts) and its buffer
  // for a plain file's piece.
  const std::uint64_t memo = sizeof(PositionMemo) + (std::uint64_t{1} << 17) +
                             std::min<std::uint64_t>(n, std::uint64_t{1} << 15) * 64;
  const std::uint64_t buffer = compressed ? 0 : piece_bytes + pieces::kTailBytes;
  const std::uint64_t per_worker = sizeof(WorkerState) + memo + buffer;
  // The index and the per-position totals, and what a compressed file's feed carries
  // and decodes a long line through.
  const std::uint64_t index = n * 64 + (std::uint64_t{1} << 16);
  return pieces * per_piece + threads * per_worker + index;
}

void scan_in_parallel(InputChannel& plot, std::span<SeriesTarget> targets,
                      const PositionIndex& index, std::int64_t needed, float factor,
                      const PlotReading& reading, const ScanTuning& tuning, ScanOutcome& outcome) {
  const std::int64_t first_line = plot.reader.line_number();
  const std::int64_t start = plot.reader.offset();
  // Placing by hour is a guess that may need the pass made again: a stream, read
  // once, is placed in order at once.
  const bool by_hour = tuning.place_by_hour && rereadable(plot);
  if (by_hour &&
      shared_pass(plot, targets, index, needed, factor, reading, tuning, true, outcome)) {
    return;
  }
  if (by_hour) {
    // Again from the source as it was at open: a compressed file's decoder then holds
    // nothing of the first pass, which decoded ahead (perhaps into a fault).
    int error = 0;
    if (!plot.source.restart(error)) {
      throw RecordFailure(read_fault(plot, {SourceFault::system, error, 0, 0}, first_line + 1));
    }
    position_channel(plot, first_line, start);
  }
  shared_pass(plot, targets, index, needed, factor, reading, tuning, false, outcome);
}

}  // namespace tolvane
