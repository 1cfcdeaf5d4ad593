// tolvane-2: turns the hourly POST/plot output of an ISC dispersion run and a list of
// receptors into an air quality file and a districts file. Everything it needs is
// asked at the console; it takes no arguments.
#include "run/program.hpp"

int main() { return tolvane::run_program(0, 1, 2); }
