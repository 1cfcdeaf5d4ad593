// Runs the whole program, as tolvane-2 does, with the batch capacity given as the
// only argument: 1 reads the plot file once per receptor.
#include <cstdlib>
#include <iostream>

#include "run/program.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || std::atol(argv[1]) < 1) {
    std::cerr << "usage: tolvane-capacity CAPACITY < answers\n";
    return 2;
  }
  return tolvane::run_program(0, 1, 2, static_cast<std::size_t>(std::atol(argv[1])));
}
