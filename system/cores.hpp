// The cores this process may run on (its CPU affinity, so that taskset and cpuset
// limits are respected), at least 1.
#pragma once

namespace tolvane {

unsigned usable_cores();

// Threads for work shared among the cores: the usable cores, at most 14 (beyond that
// the file system and memory, not the cores, set the pace).
unsigned worker_threads();

}  // namespace tolvane
