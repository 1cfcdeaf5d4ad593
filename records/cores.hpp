// The cores this process may run on (its CPU affinity, so that taskset and cpuset
// limits are respected), at least 1.
#pragma once

namespace tolvane {

unsigned usable_cores();

}  // namespace tolvane
