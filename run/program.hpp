// The whole program behind main: the command line, then the dialogue or the run from
// options, the conversion run, and the error report that turns a failed read, open or
// write into one diagnostic and its exit status. Every end closes the channels so
// that each output file keeps its lines.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "run/conversion.hpp"

namespace tolvane {

// Exit statuses: 0 done, 1 the inputs disagree, 2 a file cannot be opened or
// written, 4 an unreadable number, 8 a number out of range, 12 the end of a file or
// of the console input, 64 a usage error.
//
// `args` are the arguments after the program name. Without any, the dialogue asks
// every question.
int run_program(std::span<const std::string> args, int in_fd, int out_fd, int err_fd,
                std::size_t batch_capacity = kDefaultBatchCapacity);

// The program without arguments: the dialogue.
int run_program(int in_fd, int out_fd, int err_fd,
                std::size_t batch_capacity = kDefaultBatchCapacity);

}  // namespace tolvane
