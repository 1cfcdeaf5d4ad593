// The pass over the data records shared among several threads. The data records are
// cut into pieces; each thread converts the lines that begin in its pieces and notes
// the records that match a target, and the pieces are then merged in file order. The
// merge gives every target exactly the values, in exactly the order, that reading
// record after record would give it, and it ends where that reading would end: when
// every target is full, at the first record that cannot be read, or at the end of
// the file. A plain file is read by every thread at its own offsets; a compressed
// file is decoded on this thread while the others convert the text it handed over.
#pragma once

#include <cstdint>
#include <span>

#include "inputs/plot_record.hpp"
#include "inputs/position_index.hpp"
#include "inputs/scan_types.hpp"
#include "records/channel.hpp"

namespace tolvane {

// The channel stands before the first data record; afterwards it stands where
// reading record after record would have left it.
void scan_in_parallel(InputChannel& plot, std::span<SeriesTarget> targets,
                      const PositionIndex& index, std::int64_t needed, float factor,
                      const PlotReading& reading, const ScanTuning& tuning, ScanOutcome& outcome);

}  // namespace tolvane
