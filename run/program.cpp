#include "run/program.hpp"

#include <memory>
#include <string>

#include "records/error.hpp"
#include "records/platform.hpp"
#include "run/dialogue.hpp"

namespace tolvane {

namespace {

void report(int err_fd, const RecordError& error) {
  std::string line = diagnostic(error) + "\n";
  int ignored = 0;
  std::size_t left = 0;
  platform::write_all(err_fd, line.data(), line.size(), ignored, left);
}

}  // namespace

int run_program(int in_fd, int out_fd, int err_fd, std::size_t batch_capacity) {
  auto channels = std::make_unique<Channels>();
  console_attach(channels->console, in_fd, out_fd);
  RunSettings settings;
  int status = 0;
  try {
    run_dialogue(*channels, settings);
    status = run_conversion(*channels, settings, batch_capacity);
    close_channels(*channels);
  } catch (const RecordFailure& failure) {
    // The console's owed line end comes before the diagnostic, so that the report
    // stands on a line of its own.
    console_finish(channels->console);
    report(err_fd, failure.error());
    status = exit_status(failure.error().fault);
    try {
      close_channels(*channels);
    } catch (const RecordFailure& also) {
      report(err_fd, also.error());
    }
  }
  console_finish(channels->console);
  return status;
}

}  // namespace tolvane
