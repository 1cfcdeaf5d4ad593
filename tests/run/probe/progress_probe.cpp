// The whole program of tolvane-2 with the progress line shown at once and redrawn at
// every chance, and a batch capacity of its own: a run of a few receptors then shows
// on a terminal what a long run shows.
//
//   progress_probe CAPACITY [tolvane-2 arguments...]
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "run/program.hpp"
#include "run/progress.hpp"
#include "system/interrupt.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || std::atol(argv[1]) < 1) return 64;
  tolvane::stop_cleanly_on_signals();
  tolvane::progress_tuning().delay = std::chrono::milliseconds(0);
  tolvane::progress_tuning().period = std::chrono::milliseconds(0);
  const std::vector<std::string> args(argv + 2, argv + argc);
  return tolvane::run_program(args, 0, 1, 2, static_cast<std::size_t>(std::atol(argv[1])));
}
