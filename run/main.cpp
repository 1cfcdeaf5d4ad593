// tolvane-2: turns the hourly POST/plot output of an ISC dispersion run and a list of
// receptors into an air quality file and a districts file. Without arguments
// everything it needs is asked at the console; options can give every answer.
#include <csignal>
#include <string>
#include <vector>

#include "run/program.hpp"
#include "system/interrupt.hpp"
#include "system/platform.hpp"

int main(int argc, char** argv) {
  // A console that nobody reads any more (a closed pipe) must not kill the run: the
  // screen lines are lost, the files are still written and closed.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  tolvane::stop_cleanly_on_signals();
  return tolvane::run_program(tolvane::platform::program_arguments(argc, argv), 0, 1, 2);
}
