// The pass over the data records shared among several threads. The file from the
// first data record on is cut into pieces; each thread reads and converts the lines
// that begin in its piece and notes the records that match a target, and the pieces
// are then merged in file order. The merge gives every target exactly the values, in
// exactly the order, that reading record after record would give it, and it ends
// where that reading would end: when every target is full, at the first record that
// cannot be read, or at the end of the file.
#pragma once

#include <cstdint>
#include <span>

#include "inputs/position_index.hpp"
#include "inputs/series.hpp"
#include "records/channel.hpp"

namespace tolvane {

// How the pass is shared: by default among the cores the process may use (at most
// 14), in pieces of 256 KiB, sixteen pieces a thread in each round. Tests shrink the
// pieces and vary the threads to cross every boundary; the result never depends on
// either.
struct ScanTuning {
  unsigned threads = 0;  // 0: the machine's cores
  std::int64_t piece_bytes = 256 << 10;
};
ScanTuning& scan_tuning();

// The threads a batch pass uses: 1 means record after record on this thread.
unsigned scan_threads();

// The channel stands before the first data record; afterwards it stands where
// reading record after record would have left it.
void scan_in_parallel(InputChannel& plot, std::span<SeriesTarget> targets,
                      const PositionIndex& index, std::int64_t needed, float factor,
                      const PlotReading& reading, unsigned threads, ScanOutcome& outcome);

}  // namespace tolvane
