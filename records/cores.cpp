/*
 * Counts the CPUs in the process's affinity mask, falls back to the hardware's count when that
 * call fails, and caps worker threads at 14.
 */
#include "records/cores.hpp"

#include <sched.h>

#include <thread>

namespace tolvane {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

unsigned worker_threads() {
  return usable_cores() < 14 ? usable_cores() : 14;
}

}  // namespace tolvane
