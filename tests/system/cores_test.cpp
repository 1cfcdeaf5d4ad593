// The cores the program counts are those its process may run on, not the machine's.
#include "system/cores.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace tolvane {
namespace {

#ifdef _WIN32
using Affinity = DWORD_PTR;
Affinity current_affinity() {
  DWORD_PTR process = 0, system = 0;
  // Should the call fail, the mask stays 0, which the test's first assertion rejects.
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  return process;
}
bool set_affinity(Affinity mask) {
  return SetProcessAffinityMask(GetCurrentProcess(), mask) != 0;
}
unsigned count_of(Affinity mask) {
  unsigned n = 0;
  // Each step clears the lowest set bit, so 1011 goes to 1010, 1000, 0 and counts 3.
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}
Affinity first_core_of(Affinity mask) {
  // The bracket is the two's complement negation, which shares only the lowest set bit with the
  // mask: 1100 gives 0100, and 0 gives 0.
  return mask & (~mask + 1);
}
#else
using Affinity = cpu_set_t;
Affinity current_affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return set;
}
bool set_affinity(const Affinity& set) {
  // Pid 0 means the calling thread, here the one that runs the test.
  return sched_setaffinity(0, sizeof set, &set) == 0;
}
unsigned count_of(const Affinity& set) {
  return static_cast<unsigned>(CPU_COUNT(&set));
}
Affinity first_core_of(const Affinity& set) {
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  return one;
}
#endif

TEST(UsableCores, AreTheCoresOfTheProcessAffinity) {
  const Affinity all = current_affinity();
  ASSERT_GT(count_of(all), 0u);
  EXPECT_EQ(usable_cores(), count_of(all));
  if (!set_affinity(first_core_of(all))) GTEST_SKIP() << "the affinity cannot be narrowed here";
  // Both counts must be taken before the full mask is put back.
  const unsigned narrowed = usable_cores();
  const unsigned threads = worker_threads();
  set_affinity(all);
  EXPECT_EQ(narrowed, 1u);
  EXPECT_EQ(threads, 1u);
  // The count follows the affinity back up, so an answer kept from the narrowed call would fail
  // here.
  EXPECT_EQ(usable_cores(), count_of(all));
}

}  // namespace
}  // namespace tolvane
