/*
 * Runs the channels, the console and the stop signals against real files in scratch directories,
 * then compares the bytes left there. Output cases pass from open_output through write_record to
 * end_output or close_output; refused operations run inside fault_of, which hands back the fault
 * for checks of its kind, channel, file and exit status. The console gets files or a pipe for its
 * two descriptors. Where a size limit or a signal must hit the whole process, the body runs in the
 * child of an EXPECT_EXIT, so the test program itself goes on.
 */
#include "records/channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/free.hpp"
#include "records/open_output.hpp"
#include "records/scratch.hpp"
#include "system/interrupt.hpp"

namespace tolvane {
namespace {

using testing::Fd;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

using testing::fault_of;

// --- the output file rule ----------------------------------------------------

enum class Finish { end_output, close_output, end_then_close };

// One run of the output rule. In both optionals an empty string differs from none: it stands for a
// file that exists with zero bytes.
struct OutputCase {
  const char* name;
  std::optional<std::string> before;  // the file's bytes before the run, none: new
  std::vector<std::string> records;
  Finish finish;
  std::optional<std::string> after;  // none: the file is gone
};

// 44 bytes, so a run that writes "a" and "b" (6 bytes) would leave 38 old bytes behind if the file
// were not cut. It must stay above the table, which copies it during initialization in the order
// of definition.
const std::string kOld = "old line one\r\nold line two\r\nold line three\r\n";

// The rows without records show how the two endings differ: close_output alone leaves an old file
// as it was and removes a new one, while end_output makes the empty result count, so the file
// stays with zero bytes.
const OutputCase kOutputCases[] = {
    {"longer_file_cut_by_end_output", kOld, {"a", "b"}, Finish::end_output, "a\r\nb\r\n"},
    {"longer_file_cut_by_close_output", kOld, {"a", "b"}, Finish::close_output, "a\r\nb\r\n"},
    {"end_then_close_cuts_once", kOld, {"a"}, Finish::end_then_close, "a\r\n"},
    {"never_written_left_untouched",
     "x\ny\rno terminator",
     {},
     Finish::close_output,
     "x\ny\rno terminator"},
    {"end_output_without_records_empties", kOld, {}, Finish::end_output, ""},
    {"shorter_file_grows", "ab", {"longer record"}, Finish::close_output, "longer record\r\n"},
    {"new_file_created", std::nullopt, {"new", ""}, Finish::close_output, "new\r\n\r\n"},
    // A file that the run created and never wrote would look like an empty result.
    {"new_file_never_written_is_removed", std::nullopt, {}, Finish::close_output, std::nullopt},
    {"new_file_ended_without_records_stays_empty", std::nullopt, {}, Finish::end_then_close, ""},
};

class OutputRule : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputRule, FileHoldsExactlyThisRunsRecords) {
  const OutputCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.file("out.txt");
  if (c.before) write_bytes(file, *c.before);
  OutputChannel channel;
  channel.number = 12;
  open_output(channel, file);
  for (const std::string& record : c.records) write_record(channel, record);
  // Finish::end_then_close passes both conditions and so takes both calls, in this order.
  if (c.finish != Finish::close_output) end_output(channel);
  if (c.finish != Finish::end_output) close_output(channel);
  // For Finish::end_output this is the first close, and it must not change what end_output left.
  close_output(channel);  // safe a second time
  EXPECT_FALSE(is_open(channel));
  if (c.after) {
    EXPECT_EQ(read_bytes(file), *c.after);
  } else {
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// The row's name becomes part of the test's name, so names in the table must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Channels, OutputRule, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second input line has letters O in place of zeros, so the second freeread faults after one
// line was written. Of the 88 old bytes none may remain behind the 11 new ones.
TEST(Channels, ReadFailurePartWayKeepsTheLinesWritten) {
  ScratchDir dir;
  const std::string out = dir.file("out.txt");
  const std::string in = dir.file("in.txt");
  write_bytes(out, kOld + kOld);
  write_bytes(in, "12\n2OO4\n");
  OutputChannel channel;
  channel.number = 13;
  open_output(channel, out);
  InputChannel input;
  input.number = 11;
  open_input(input, in);
  std::int32_t value = 0;
  // The loop has no exit of its own: a fault thrown by one of the two calls ends it.
  auto fault = fault_of([&] {
    for (;;) {
      freeread(input, {&value});
      freewrite(channel, {"value", value});
    }
  });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->fault, Fault::invalid_character);
  // What the error report does on its way out: close every channel.
  close_input(input);
  close_output(channel);
  EXPECT_EQ(read_bytes(out), " value 12\r\n");
}

// Windows has no device that is always full.
#ifdef _WIN32
#define SKIP_WITHOUT_FULL_DEVICE() GTEST_SKIP() << "no /dev/full on Windows"
#else
// Still a statement, so the semicolon after the macro fits on both platforms. It is a macro
// because GTEST_SKIP returns from the function it stands in, which must be the test itself.
#define SKIP_WITHOUT_FULL_DEVICE() (void)0
#endif

// /dev/full opens normally and refuses the bytes written to it. The record waits in the channel
// until the flush, where the fault appears.
TEST(Channels, WriteRefusedIsWriteFailedWithStatus2) {
  SKIP_WITHOUT_FULL_DEVICE();
  OutputChannel channel;
  channel.number = 12;
  open_output(channel, "/dev/full");
  write_record(channel, "a record");
  auto fault = fault_of([&] { flush_output(channel); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->fault, Fault::write_failed);
  EXPECT_EQ(fault->channel, 12);
  EXPECT_EQ(fault->file, "/dev/full");
  EXPECT_EQ(exit_status(fault->fault), 2);
  // The flush has already reported the failure, so the close must not report it again.
  EXPECT_NO_THROW(close_output(channel));
}

// Without a flush the close is the first to send the record, so the fault must come from there.
TEST(Channels, WriteRefusedWithoutFlushFailsOnClose) {
  SKIP_WITHOUT_FULL_DEVICE();
  OutputChannel channel;
  open_output(channel, "/dev/full");
  write_record(channel, "a record");
  auto fault = fault_of([&] { close_output(channel); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->fault, Fault::write_failed);
  // The channel counts as closed although close_output threw.
  EXPECT_FALSE(is_open(channel));
}

// A file that stops growing part-way (a full disk, a size limit) ends after the last
// complete line that arrived: a partial line is no line of the run, and the cut must
// not bring back old bytes behind it.
TEST(Channels, WriteStoppedPartWayCutsAfterTheLastCompleteLine) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit (setrlimit) to stop a write part-way";
#else
  ScratchDir dir;
  const std::string file = dir.file("out.txt");
  // Old bytes well past the limit of 5000: an 'o' found afterwards means that the cut did not
  // happen.
  write_bytes(file, std::string(20000, 'o'));
  // In a child process: the size limit must not touch the other tests.
  auto body = [&] {
    // By default SIGXFSZ ends the process; when it is ignored, the write past the limit fails with
    // an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{5000, 5000};
    setrlimit(RLIMIT_FSIZE, &limit);
    OutputChannel channel;
    open_output(channel, file);
    // 12000 bytes in all. The limit falls 8 bytes into record 417 (5000 - 416 x 12), and this
    // partial line must go. The writes lie outside fault_of, so the fault has to wait for the
    // close.
    for (int i = 0; i < 1000; ++i) write_record(channel, "0123456789");
    auto fault = fault_of([&] { close_output(channel); });
    // Expectations that fail in the child would not reach the parent, so the exit code tells which
    // check failed: 1 the fault, 2 the file's bytes, 3 the message.
    if (!fault || fault->fault != Fault::write_failed) std::_Exit(1);
    const std::string bytes = read_bytes(file);
    // 416 records of 12 bytes fit below the limit of 5000.
    if (bytes.size() != 4992 || bytes.find('o') != std::string::npos) std::_Exit(2);
    if (fault->detail.find("keeps its first 416 lines (4992 bytes)") == std::string::npos) {
      std::_Exit(3);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(Channels, OpenFailures) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string name;
    bool output;
  };
  // Opening an output creates no folders, so a missing one is a failure too.
  const Case cases[] = {
      {"directory as input", dir.path().string(), false},
      {"missing input", dir.file("missing.txt"), false},
      {"output in a missing folder", dir.file("no/such/out.txt"), true},
      {"directory as output", dir.path().string(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputChannel in;
    in.number = 10;
    OutputChannel out;
    out.number = 10;
    // Both channels have number 10, so the checks below hold whichever of them the case opens.
    auto fault = fault_of([&] { c.output ? open_output(out, c.name) : open_input(in, c.name); });
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->fault, Fault::open_failed);
    EXPECT_EQ(fault->channel, 10);
    EXPECT_EQ(fault->file, c.name);
    EXPECT_FALSE(fault->detail.empty());
    EXPECT_EQ(exit_status(fault->fault), 2);
    EXPECT_FALSE(is_open(in));
    EXPECT_FALSE(is_open(out));
  }
}

// Existence is what counts: an empty file and a directory both have it.
TEST(Channels, NameExists) {
  ScratchDir dir;
  write_bytes(dir.file("f.txt"), "");
  EXPECT_TRUE(name_exists(dir.file("f.txt")));
  EXPECT_TRUE(name_exists(dir.path().string()));
  EXPECT_FALSE(name_exists(dir.file("missing.txt")));
  EXPECT_FALSE(name_exists(""));
}

// --- input channels ----------------------------------------------------------

TEST(Channels, EndOfFileAndRewind) {
  ScratchDir dir;
  const std::string file = dir.file("in.txt");
  // The last line has no line end and must still be read as a record.
  write_bytes(file, "one\r\ntwo");
  InputChannel channel;
  channel.number = 11;
  open_input(channel, file);
  EXPECT_EQ(read_record(channel), "one");
  EXPECT_EQ(read_record(channel), "two");
  auto fault = fault_of([&] { read_record(channel); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->fault, Fault::end_of_file);
  EXPECT_EQ(fault->channel, 11);
  EXPECT_EQ(fault->file, file);
  EXPECT_EQ(fault->line, 3);
  EXPECT_EQ(exit_status(fault->fault), 12);
  // A channel that met its end stays usable: the rewind also starts the line count again.
  rewind_input(channel);
  EXPECT_EQ(read_record(channel), "one");
  EXPECT_EQ(channel.reader.line_number(), 1);
  close_input(channel);
  EXPECT_FALSE(is_open(channel));
}

// --- the console ---------------------------------------------------------------

struct ConsoleFiles {
  // Declared first because the names below are built from it, and destroyed last, after the
  // descriptors.
  ScratchDir dir;
  std::string in_name = dir.file("stdin.txt");
  std::string out_name = dir.file("stdout.txt");
  // Optional because the input file must be written before it can be opened, which happens in the
  // constructor's body.
  std::optional<Fd> in, out;
  Console console;

  explicit ConsoleFiles(std::string_view answers) {
    write_bytes(in_name, answers);
    in.emplace(in_name, O_RDONLY);
    out.emplace(out_name, O_WRONLY | O_CREAT | O_TRUNC);
    console_attach(console, in->get(), out->get());
  }
  // Reads the file by its name, so it shows what the console has really written so far.
  std::string shown() { return read_bytes(out_name); }
};

// The prompt's line end is there once the read has returned, and console_finish must not add
// another.
TEST(Console, PromptThenReadShowsThePromptAndOneLineEnd) {
  ConsoleFiles c("answer\n");
  console_show(c.console, "Enter the name:");
  EXPECT_EQ(read_record(c.console.in), "answer");
  EXPECT_EQ(c.shown(), "Enter the name:\n");
  console_finish(c.console);
  EXPECT_EQ(c.shown(), "Enter the name:\n");
}

// The empty text is a line of its own, hence the two line ends after "first". A second
// console_finish finds nothing owed.
TEST(Console, LineEndIsOwedUntilTheNextLineOrTheEnd) {
  ConsoleFiles c("");
  console_show(c.console, "first");
  console_show(c.console, "");
  console_show(c.console, "third");
  console_finish(c.console);
  EXPECT_EQ(c.shown(), "first\n\nthird\n");
  console_finish(c.console);
  EXPECT_EQ(c.shown(), "first\n\nthird\n");
}

TEST(Console, ReadWithNothingShownWritesNothing) {
  ConsoleFiles c("x\n");
  EXPECT_EQ(read_record(c.console.in), "x");
  console_finish(c.console);
  EXPECT_EQ(c.shown(), "");
}

// The console has its own fault for the end of input and no file name, but the same exit status 12
// as the end of a file.
TEST(Console, ClosedInputIsEndOfConsole) {
  ConsoleFiles c("only\n");
  read_record(c.console.in);
  auto fault = fault_of([&] { read_record(c.console.in); });
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->fault, Fault::end_of_console);
  EXPECT_EQ(fault->channel, kConsoleChannel);
  EXPECT_EQ(fault->file, "");
  EXPECT_EQ(exit_status(fault->fault), 12);
}

TEST(Console, ReadsFromAPipe) {
  int fds[2];
#ifdef _WIN32
  ASSERT_EQ(::_pipe(fds, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(::pipe(fds), 0);
#endif
  Fd read_end(fds[0]);
  {
    // The inner block closes the write end before the reads. With it open, the reader would wait
    // for more bytes after "last", which has no line end.
    Fd write_end(fds[1]);
    ASSERT_EQ(::write(write_end.get(), "a b\r\nlast", 9), 9);
  }
  ScratchDir dir;
  Fd out(dir.file("out.txt"), O_WRONLY | O_CREAT);
  Console console;
  console_attach(console, read_end.get(), out.get());
  EXPECT_EQ(read_record(console.in), "a b");
  EXPECT_EQ(read_record(console.in), "last");
  std::string_view line;
  // Where read_record would fault at the end, try_read_record returns false.
  EXPECT_FALSE(try_read_record(console.in, line));
}

#ifndef _WIN32
// A stop signal between the closing of one output and the other's still names both:
// the one closed complete, and not cut again.
TEST(StopSignal, AnOutputClosedBeforeTheSignalIsStillNamed) {
  ScratchDir dir;
  auto stopped_between_the_closes = [&] {
    stop_cleanly_on_signals();
    OutputChannel air, districts;
    air.number = 12;
    districts.number = 13;
    open_output(air, dir.file("aq.txt"));
    open_output(districts, dir.file("dist.txt"));
    begin_output(air, 0, nullptr);
    begin_output(districts, 0, nullptr);
    write_record(air, "a");
    write_record(districts, "d");
    close_output(air);
    // No output step is open here, so the signal acts at once.
    std::raise(SIGINT);
  };
  // "d" was never flushed, so the report may count 0 or 1 lines for the second file. The process
  // must die of SIGINT itself, not leave with an exit code.
  EXPECT_EXIT(stopped_between_the_closes(), ::testing::KilledBySignal(SIGINT),
              "interrupted by SIGINT: .*aq.txt holds 1 line; .*dist.txt holds [01] lines?\n");
  EXPECT_EQ(read_bytes(dir.file("aq.txt")), "a\r\n");
}

// A stop signal during an output step waits for the step's end, so the lines written
// in the step are kept whole; a second signal in the same step stops at once.
TEST(StopSignal, ASignalDuringAStepWaitsForItsEnd) {
  struct Case {
    const char* what;
    int signals;
    const char* report;
    std::string kept;
  };
  const Case cases[] = {
      {"one signal", 1, "interrupted by SIGINT: .*aq.txt holds 2 lines\n", "a\r\nb\r\n"},
      {"two signals", 2, "interrupted by SIGINT: .*aq.txt holds 1 line\n", "a\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    auto stopped_in_a_step = [&] {
      stop_cleanly_on_signals();
      OutputChannel air;
      air.number = 12;
      open_output(air, dir.file("aq.txt"));
      begin_output(air, 0, nullptr);
      // Lasts until the lambda's closing brace. Declared after the channel, it is destroyed first,
      // so a signal that waited acts while the output is still open.
      OutputStep step;
      write_record(air, "a");
      // Brings "a" to the file before the signals, so the case that stops at once has exactly one
      // line to keep.
      flush_output(air);
      // With one signal the loop ends, "b" is written and the stop follows at the step's end: 2
      // lines. With two, the second raise stops the process before "b": 1 line.
      for (int i = 0; i < c.signals; ++i) std::raise(SIGINT);
      write_record(air, "b");
      flush_output(air);
    };
    EXPECT_EXIT(stopped_in_a_step(), ::testing::KilledBySignal(SIGINT), c.report);
    EXPECT_EQ(read_bytes(dir.file("aq.txt")), c.kept);
  }
}
#endif

}  // namespace
}  // namespace tolvane
