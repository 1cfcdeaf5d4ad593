/*
 * Takes the affinity count, then the standard library's, then 1, when the one before is 0; worker
 * threads stop at 14.
 */
#include "system/cores.hpp"

#include <thread>

#include "system/platform.hpp"

namespace tolvane {

unsigned usable_cores() {
  if (const unsigned count = platform::affinity_cores(); count > 0) return count;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

unsigned worker_threads() {
  return usable_cores() < 14 ? usable_cores() : 14;
}

}  // namespace tolvane
