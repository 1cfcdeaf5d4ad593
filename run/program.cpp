#include "run/program.hpp"

#include <memory>
#include <new>
#include <string>

#include "records/error.hpp"
#include "records/free.hpp"
#include "run/answers.hpp"
#include "run/dialogue.hpp"
#include "run/options.hpp"
#include "system/platform.hpp"

namespace tolvane {

namespace {

void report(int err_fd, const RecordError& error) {
  tell(err_fd, diagnostic(error));
}

void say(Console& console, std::string_view text) {
  freewrite(console, {text});
}

// After a failed count or year check the dialogue's user reads the message first.
// The end of the console input also ends the wait: a scripted run whose check fails
// stops with the status of a failed check.
void wait_for_enter(Console& console) {
  say(console, "Please press enter to exit program");
  freeread_status(console.in, {});
}

// Standard output that did not take what was written to it (a full disk, a closed
// pipe or stream): said once, and no run that lost its report counts as done. A run
// that failed otherwise keeps the status of that fault.
int check_output_written(int status, int write_error, int err_fd) {
  if (write_error == 0) return status;
  tell(err_fd, "tolvane-2: write error on standard output: " + platform::error_text(write_error));
  return status == 0 ? exit_status(Fault::write_failed) : status;
}

int write_text(int out_fd, int err_fd, const std::string& text) {
  int error = 0;
  std::size_t left = 0;
  if (platform::write_all(out_fd, text.data(), text.size(), error, left)) return 0;
  return check_output_written(0, error, err_fd);
}

// The error report: one diagnostic, the outputs ended by the output file rule, the
// fault's exit status.
int end_by_failure(const RecordError& error, Channels& channels, Progress& progress, int err_fd) {
  // The progress line is erased and the console's owed line end written before the
  // diagnostic, so that the report stands on a line of its own.
  progress.finish();
  console_finish(channels.console);
  report(err_fd, error);
  try {
    close_channels(channels);
  } catch (const RecordFailure& also) {
    report(err_fd, also.error());
  }
  return exit_status(error.fault);
}

// The dialogue runs unless options give every answer it needs; then nothing is asked
// and standard input is never read.
int run_with(const GivenAnswers& given, int in_fd, int out_fd, int err_fd,
             std::size_t batch_capacity) {
  auto channels = std::make_unique<Channels>();
  console_attach(channels->console, in_fd, out_fd);
  Progress progress(err_fd, channels->console);
  const bool asks = !given.complete();
  RunSettings settings;
  settings.subset = given.subset;  // asked by no question
  settings.flagpoles = given.flagpoles;
  settings.unform_types = given.types.value_or(1);
  settings.unform_value_bytes = given.value_bytes.value_or(8);
  int status = 0;
  try {
    if (asks) {
      run_dialogue(*channels, settings, given, err_fd);
      say(channels->console, " ");  // parts the answers from the run's report
    } else {
      take_answers(*channels, settings, given, err_fd);
    }
    status = run_conversion(*channels, settings, progress, err_fd, batch_capacity);
    if (status == kInputsDisagree && asks) wait_for_enter(channels->console);
    close_channels(*channels);
  } catch (const RecordFailure& failure) {
    status = end_by_failure(failure.error(), *channels, progress, err_fd);
  } catch (const std::bad_alloc&) {
    // Memory that ran out where no read was going on (a batch's grids, a buffer).
    RecordError e;
    e.fault = Fault::out_of_memory;
    status = end_by_failure(e, *channels, progress, err_fd);
  }
  progress.finish();
  console_finish(channels->console);
  status = check_output_written(status, channels->console.write_error, err_fd);
  if (status == 0) progress.summarize(settings);
  return status;
}

}  // namespace

namespace {

int run_command_line(std::span<const std::string> args, int in_fd, int out_fd, int err_fd,
                     std::size_t batch_capacity) {
  const CommandLine line = parse_command_line(args);
  switch (line.action) {
    case CommandLine::help:
      return write_text(out_fd, err_fd, usage_text());
    case CommandLine::version:
      return write_text(out_fd, err_fd, version_text());
    case CommandLine::usage_error:
      tell(err_fd, "tolvane-2: " + line.error + "; see 'tolvane-2 --help'");
      return kUsageError;
    case CommandLine::run:
      break;
  }
  return run_with(line.answers, in_fd, out_fd, err_fd, batch_capacity);
}

}  // namespace

int run_program(std::span<const std::string> args, int in_fd, int out_fd, int err_fd,
                std::size_t batch_capacity) {
  try {
    return run_command_line(args, in_fd, out_fd, err_fd, batch_capacity);
  } catch (const std::bad_alloc&) {
    // Memory ran out before any file was opened, or again while the report was made:
    // a text that needs no memory.
    static const char kReport[] = "tolvane-2: out of memory\n";
    int ignored = 0;
    std::size_t left = 0;
    platform::write_all(err_fd, kReport, sizeof kReport - 1, ignored, left);
    return exit_status(Fault::out_of_memory);
  }
}

int run_program(int in_fd, int out_fd, int err_fd, std::size_t batch_capacity) {
  return run_program(std::span<const std::string>(), in_fd, out_fd, err_fd, batch_capacity);
}

}  // namespace tolvane
