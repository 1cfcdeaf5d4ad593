// Memory that runs out anywhere in a run: every allocation of a whole run is made to
// fail in turn, one per run, and each run must end through the error report, with one
// diagnostic that says memory ran out, status 71, and outputs ended as after any
// failure (untouched before the checks have passed, else a prefix of the complete
// file at a line end). This program replaces the global operator new to make the
// chosen allocation fail, so it is a test program of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "run/program.hpp"
#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

namespace {

// Allocations left before the one that fails; negative: none fails.
std::atomic<long> g_until_failure{-1};
std::atomic<long> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_until_failure.load(std::memory_order_relaxed) >= 0 &&
      g_until_failure.fetch_sub(1, std::memory_order_relaxed) == 0) {
    throw std::bad_alloc();
  }
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replacements are a malloc/free pair, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::RunDir;

const std::string kAnswers = "plot.txt\nrec.txt\nN\n1998\n17\naq.txt\ndist.txt\n";
const std::string kOldAir(4000, 'a');
const std::string kOldDistricts(1000, 'd');

struct Ending {
  bool failed = false;  // the chosen allocation was made, and failed
  int status = 0;
  std::string err;
  std::string air;
  std::string districts;
};

// One run in this process; allocation number `failing` of the run fails (-1: none).
Ending run_failing(const RunDir& work, const RunDir& capture, long failing) {
  work.write("aq.txt", kOldAir);
  work.write("dist.txt", kOldDistricts);
  const int in = ::open(capture.file("answers.txt").string().c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(capture.file("out.txt").string().c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(capture.file("err.txt").string().c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const fs::path saved = fs::current_path();
  fs::current_path(work.path());
  g_allocations = 0;
  g_until_failure = failing;
  Ending e;
  e.status = run_program(in, out, err);
  // A run can make fewer allocations than another (threads take their work in any
  // order): then none failed.
  e.failed = g_until_failure.exchange(-1) < 0;
  fs::current_path(saved);
  ::close(in);
  ::close(out);
  ::close(err);
  e.err = capture.read("err.txt");
  e.air = work.read("aq.txt");
  e.districts = work.read("dist.txt");
  return e;
}

// `actual` is the old file untouched, or a start of `complete` ending at a line end.
bool ended_soundly(const std::string& actual, const std::string& old, const std::string& complete) {
  if (actual == old) return true;
  if (actual.size() > complete.size() || complete.compare(0, actual.size(), actual) != 0) {
    return false;
  }
  return actual.empty() || actual.back() == '\n';
}

TEST(AllocationFailures, EachOneEndsTheRunThroughTheErrorReport) {
  RunDir work, capture;
  const e2e::RunResult made = e2e::run_command(
      work.path(),
      {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt", "--count", "3"}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  capture.write("answers.txt", kAnswers);
  const Ending complete = run_failing(work, capture, -1);
  ASSERT_EQ(complete.status, 0) << complete.err;
  const long allocations = g_allocations;
  ASSERT_GT(allocations, 10);
  // Every allocation of a small run is tried; of a larger count, an even spread.
  const long step = allocations / 4000 + 1;
  for (long failing = 0; failing < allocations; failing += step) {
    SCOPED_TRACE(::testing::Message() << "allocation " << failing << " of " << allocations);
    const Ending e = run_failing(work, capture, failing);
    if (!e.failed) {
      EXPECT_EQ(e.status, 0) << e.err;
      EXPECT_TRUE(e.air == complete.air && e.districts == complete.districts);
      continue;
    }
    ASSERT_EQ(e.status, 71) << e.err;
    EXPECT_EQ(e.err.rfind("tolvane-2: out of memory", 0), 0u) << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
    EXPECT_TRUE(ended_soundly(e.air, kOldAir, complete.air)) << e.err;
    EXPECT_TRUE(ended_soundly(e.districts, kOldDistricts, complete.districts)) << e.err;
  }
}

}  // namespace
}  // namespace tolvane
