// tolvane-2: turns the hourly POST/plot output of an ISC dispersion run and a list of
// receptors into an air quality file and a districts file. Everything it needs is
// asked at the console; it takes no arguments.
#include <csignal>

#include "run/program.hpp"

int main() {
  // A console that nobody reads any more (a closed pipe) must not kill the run: the
  // screen lines are lost, the files are still written and closed.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return tolvane::run_program(0, 1, 2);
}
