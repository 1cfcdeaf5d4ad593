// On Windows, what the POSIX-only tests of how a run ends (endings_test.cpp) and of
// the terminal (terminal_test.cpp) check, where Windows has a form of it: the output
// lock is taken with LockFileEx and is enforced, NUL is the device that both outputs
// may name, and a first run that holds its outputs refuses them to a second. What has
// no Windows form here is skipped with the reason.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/run/driver.hpp"
#include "tests/run/start_windows.hpp"

namespace tolvane {
namespace {

using e2e::RunDir;

const std::string kAnswers = "plot.txt\nrec.txt\nN\n1998\n17\naq.txt\ndist.txt\n";
const std::string kOldAir = "air quality of an earlier run\r\n";
const std::string kOldDistricts = "districts of an earlier run\r\n";

struct Sample {
  std::string plot;
  std::string receptors;
};

const Sample& sample() {
  static const Sample made = [] {
    RunDir dir;
    const e2e::RunResult r = e2e::run_command(
        dir.path(),
        {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt", "--count", "2"}, "");
    if (r.status != 0) throw std::runtime_error("plotgen: " + r.err);
    return Sample{dir.read("plot.txt"), dir.read("rec.txt")};
  }();
  return made;
}

void lay_out(const RunDir& dir) {
  dir.write("plot.txt", sample().plot);
  dir.write("rec.txt", sample().receptors);
  dir.write("aq.txt", kOldAir);
  dir.write("dist.txt", kOldDistricts);
}

// A file held open with an exclusive lock over all of it, as a run that writes it.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& file) {
    handle_ = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED whole{};
    locked_ = handle_ != INVALID_HANDLE_VALUE &&
              LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                         MAXDWORD, &whole) != 0;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool locked() const { return locked_; }
  void release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool locked_ = false;
};

TEST(OutputLocks, AnOutputThatAnotherRunWritesIsRefused) {
  struct Case {
    const char* locked;
    bool air_exists;
    std::string err;
  };
  const Case cases[] = {
      {"aq.txt", true,
       "tolvane-2: cannot open file (channel 12, aq.txt): another run is writing it\n"},
      {"dist.txt", true,
       "tolvane-2: cannot open file (channel 13, dist.txt): another run is writing it\n"},
      // The air quality file is not created when the districts file is refused.
      {"dist.txt", false,
       "tolvane-2: cannot open file (channel 13, dist.txt): another run is writing it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locked);
    RunDir dir;
    lay_out(dir);
    if (!c.air_exists) std::filesystem::remove(dir.file("aq.txt"));
    HeldLock held(dir.file(c.locked));
    ASSERT_TRUE(held.locked());
    const e2e::RunResult r = dir.run(kAnswers);
    held.release();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.exists("aq.txt"), c.air_exists);
    if (c.air_exists) {
      EXPECT_EQ(dir.read("aq.txt"), kOldAir);
    }
    EXPECT_EQ(dir.read("dist.txt"), kOldDistricts);
  }
}

TEST(OutputDevices, OneDeviceForBothOutputsIsNoCollision) {
  RunDir dir;
  lay_out(dir);
  const e2e::RunResult reference = dir.run(kAnswers);
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (const char* device : {"NUL", "nul", "NUL:"}) {
    SCOPED_TRACE(device);
    const std::string name = std::string("'") + device + "'";
    const e2e::RunResult r =
        dir.run("plot.txt\nrec.txt\nN\n1998\n17\n" + name + "\n" + name + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference.out);
  }
}

// tolvane-2 started in `dir` with its console input on a pipe that stays open until
// finish(), its standard output on out.txt.
class WaitingRun {
 public:
  WaitingRun(const RunDir& dir, const std::string& typed) : dir_(dir) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read = nullptr;
    if (!CreatePipe(&in_read, &in_write_, &inherit, 0)) throw std::runtime_error("CreatePipe");
    SetHandleInformation(in_write_, HANDLE_FLAG_INHERIT, 0);
    HANDLE out = CreateFileW(dir.file("out.txt").wstring().c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring program = std::filesystem::path(TOLVANE_BINARY).wstring();
    std::wstring command = L"\"" + program + L"\"";
    const bool started =
        e2e::start_process(program, command, CREATE_NO_WINDOW, dir.path(), startup, process_);
    CloseHandle(in_read);
    CloseHandle(out);
    if (!started) throw std::runtime_error("CreateProcessW");
    DWORD sent = 0;
    WriteFile(in_write_, typed.data(), static_cast<DWORD>(typed.size()), &sent, nullptr);
  }
  ~WaitingRun() {
    if (process_.hProcess != nullptr) {
      TerminateProcess(process_.hProcess, 137);
      finish("");
    }
  }
  WaitingRun(const WaitingRun&) = delete;
  WaitingRun& operator=(const WaitingRun&) = delete;

  // Waits until the console shows `text`; false when the run ends first.
  bool shows(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (dir_.read("out.txt").find(text) != std::string::npos) return true;
      if (WaitForSingleObject(process_.hProcess, 10) == WAIT_OBJECT_0) return false;
    }
    return false;
  }
  // Types `last`, closes the console input and waits for the end: the exit status.
  int finish(const std::string& last) {
    DWORD sent = 0;
    if (!last.empty())
      WriteFile(in_write_, last.data(), static_cast<DWORD>(last.size()), &sent, nullptr);
    CloseHandle(in_write_);
    in_write_ = nullptr;
    WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
    return static_cast<int>(code);
  }

 private:
  const RunDir& dir_;
  HANDLE in_write_ = nullptr;
  PROCESS_INFORMATION process_{};
};

TEST(OutputLocks, TwoRunsAtOnceOnTheSameOutputs) {
  // The first run holds its outputs while it waits for Enter after a failed count
  // check: the receptor file lacks a receptor.
  RunDir dir;
  lay_out(dir);
  const std::string& receptors = sample().receptors;
  dir.write("rec.txt", receptors.substr(0, receptors.find('\n') + 1));
  WaitingRun first(dir, kAnswers);
  ASSERT_TRUE(first.shows("Please press enter to exit program")) << dir.read("out.txt");
  const e2e::RunResult second = dir.run(kAnswers);
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err,
            "tolvane-2: cannot open file (channel 12, aq.txt): another run is writing it\n");
  EXPECT_EQ(first.finish("\n"), 1);
  EXPECT_EQ(dir.read("aq.txt"), kOldAir);
  EXPECT_EQ(dir.read("dist.txt"), kOldDistricts);
}

// --- a run stopped while it writes --------------------------------------------------

constexpr std::size_t kBlockLines = 7 + 365 + 1;  // a receptor of 1998

struct StoppedFiles {
  std::string air;
  std::string districts;
  std::string out;
};

using e2e::lines_in;
using e2e::shown_receptors;

// Starts tolvane-2 on `receptors` receptors with its console answers on a file and
// its standard output on out.txt, waits until the air quality file has grown past
// its first blocks and calls `stop` with the process; returns the exit status and
// what the run left.
template <typename Stop>
int stop_while_writing(const RunDir& dir, DWORD flags, Stop stop, StoppedFiles& left) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  dir.write("answers.txt", kAnswers);
  HANDLE in = CreateFileW(dir.file("answers.txt").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                          &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileW(dir.file("out.txt").wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(dir.file("err.txt").wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring program = std::filesystem::path(TOLVANE_BINARY).wstring();
  std::wstring command = L"\"" + program + L"\"";
  PROCESS_INFORMATION process{};
  const bool started = e2e::start_process(program, command, flags, dir.path(), startup, process);
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  if (!started) throw std::runtime_error("CreateProcessW");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool cut = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
    std::error_code ec;
    const auto size = std::filesystem::file_size(dir.file("aq.txt"), ec);
    cut = cut || (!ec && size == 0);
    if (cut && !ec && size >= (2u << 20)) {
      stop(process);
      break;
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  left = {dir.read("aq.txt"), dir.read("dist.txt"), dir.read("out.txt")};
  return static_cast<int>(code);
}

const Sample& large_sample() {
  static const Sample made = [] {
    RunDir dir;
    const e2e::RunResult r = e2e::run_command(
        dir.path(),
        {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt", "--count", "100"}, "");
    if (r.status != 0) throw std::runtime_error("plotgen: " + r.err);
    return Sample{dir.read("plot.txt"), dir.read("rec.txt")};
  }();
  return made;
}

void lay_out_large(const RunDir& dir) {
  dir.write("plot.txt", large_sample().plot);
  dir.write("rec.txt", large_sample().receptors);
}

// TerminateProcess is Windows's SIGKILL: the files hold what reached them, written a
// receptor at a time in the order standard output, districts file, air quality file,
// so each is at most one receptor ahead of the next, and only at a block's end.
TEST(Interrupts, ATerminatedRunLeavesItsOutputsInStep) {
  RunDir dir;
  lay_out_large(dir);
  StoppedFiles left;
  const int status = stop_while_writing(
      dir, CREATE_NO_WINDOW,
      [](const PROCESS_INFORMATION& p) { TerminateProcess(p.hProcess, 137); }, left);
  ASSERT_EQ(status, 137) << "the run ended before it was stopped";
  const std::size_t air_lines = lines_in(left.air);
  const std::size_t begun = (air_lines + kBlockLines - 1) / kBlockLines;
  const std::size_t districts = lines_in(left.districts);
  const std::size_t shown = shown_receptors(left.out);
  const bool at_block_end = air_lines % kBlockLines == 0;
  EXPECT_GT(begun, 0u);
  EXPECT_TRUE(districts == begun || (districts == begun + 1 && at_block_end))
      << air_lines << " air quality lines, " << districts << " districts lines";
  EXPECT_TRUE(shown == districts || (shown == districts + 1 && districts == begun && at_block_end))
      << shown << " receptor lines on standard output, " << districts << " districts lines";
}

// A Ctrl-C reaches every process of the test's own console (the test itself ignores
// it): the stop waits for the receptor being written, so the files and standard
// output stand at one receptor.
TEST(Interrupts, ACtrlCWhileWritingLeavesEveryOutputAtOneReceptor) {
  if (GetConsoleWindow() == nullptr && !AllocConsole()) {
    GTEST_SKIP() << "no console to send a Ctrl-C through";
  }
  RunDir dir;
  lay_out_large(dir);
  StoppedFiles left;
  bool sent = false;
  const int status = stop_while_writing(
      dir, 0,
      [&](const PROCESS_INFORMATION& p) {
        // Ignored here from now on only: a child started meanwhile would inherit it.
        SetConsoleCtrlHandler(nullptr, TRUE);
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
        if (!sent) TerminateProcess(p.hProcess, 137);
      },
      left);
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!sent) GTEST_SKIP() << "the console does not pass a Ctrl-C on here";
  EXPECT_EQ(static_cast<DWORD>(status), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  const std::size_t air_lines = lines_in(left.air);
  const std::size_t begun = (air_lines + kBlockLines - 1) / kBlockLines;
  EXPECT_GT(begun, 0u);
  EXPECT_EQ(lines_in(left.districts), begun) << air_lines << " air quality lines";
  EXPECT_EQ(shown_receptors(left.out), begun);
  EXPECT_EQ(left.out.back(), '\n');
  const std::string err = dir.read("err.txt");
  EXPECT_EQ(err.rfind("tolvane-2: interrupted by Ctrl-C: aq.txt holds ", 0), 0u) << err;
  EXPECT_NE(err.find("; dist.txt holds " + std::to_string(begun) + " line"), std::string::npos)
      << err;
}

// A spreadsheet holds the file it shows open without letting others write it: an
// output it holds is refused in words that say so, before anything is written.
TEST(WindowsWords, AnOutputThatAnotherProgramHoldsOpenIsRefusedSo) {
  RunDir dir;
  lay_out(dir);
  const HANDLE held =
      CreateFileW(dir.file("dist.txt").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const e2e::RunResult r = dir.run(kAnswers);
  CloseHandle(held);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tolvane-2: cannot open file (channel 13, dist.txt): another program has it open\n");
  EXPECT_EQ(dir.read("aq.txt"), kOldAir);
  EXPECT_EQ(dir.read("dist.txt"), kOldDistricts);
}

// Windows drops the dots and blanks that end a name: the two outputs below are one
// file, refused as such before either is created.
TEST(WindowsWords, ANameAndTheSameNameWithADotAreOneFile) {
  for (const char* districts : {"aq.txt.", "AQ.TXT..", "'aq.txt .'"}) {
    SCOPED_TRACE(districts);
    RunDir dir;
    lay_out(dir);
    std::filesystem::remove(dir.file("aq.txt"));
    std::string name = districts;
    if (name.front() == '\'') name = name.substr(1, name.size() - 2);
    const e2e::RunResult r =
        dir.run("plot.txt\nrec.txt\nN\n1998\n17\naq.txt\n" + std::string(districts) + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvane-2: cannot open file (channel 13, " + name +
                         "): it is the same file as the air quality file\n");
    EXPECT_FALSE(dir.exists("aq.txt"));
  }
}

// --help speaks of Ctrl-C and the status it leaves, as Windows users know them.
TEST(WindowsWords, TheHelpSpeaksOfCtrlC) {
  RunDir dir;
  const e2e::RunResult r = e2e::run_command(dir.path(), {TOLVANE_BINARY, "--help"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Ctrl-C"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-1073741510"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SIG"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("128"), std::string::npos) << r.out;
}

#define SKIP_ON_WINDOWS(suite, name, reason) \
  TEST(suite, name) {                        \
    GTEST_SKIP() << reason;                  \
  }

SKIP_ON_WINDOWS(Interrupts, EachOutputIsAPrefixOfTheCompleteFile,
                "a Ctrl-C reaches only the processes of a console, and these runs have pipes; "
                "ACtrlCWhileWritingLeavesEveryOutputAtOneReceptor is its Windows form")
SKIP_ON_WINDOWS(Interrupts, BeforeTheOutputsAreCutTheyAreLeftAsTheyWere,
                "a Ctrl-C reaches only the processes of a console, and these runs have pipes")
SKIP_ON_WINDOWS(FileSizeLimit, TheWriteFaultSaysWhatEachFileKept,
                "Windows has no file size limit (setrlimit) to stop a write part-way")

#define NO_CONSOLE "the progress line is for a console, and these runs under Wine have pipes"
SKIP_ON_WINDOWS(Terminal, AProgressLineOnStandardErrorAndNothingOnStandardOutput, NO_CONSOLE)
SKIP_ON_WINDOWS(Terminal, TheProgressLineNeverStandsOnALineOfConsoleText, NO_CONSOLE)
SKIP_ON_WINDOWS(Terminal, AFailedRunErasesTheLineBeforeItsDiagnosticAndHasNoSummary, NO_CONSOLE)
SKIP_ON_WINDOWS(Terminal, AnInterruptErasesTheLineBeforeItsReport, NO_CONSOLE)
SKIP_ON_WINDOWS(Terminal, NothingOfItWhenStandardErrorIsNotATerminal, NO_CONSOLE)
SKIP_ON_WINDOWS(Terminal, AShortRunShowsOnlyItsSummary, NO_CONSOLE)

}  // namespace
}  // namespace tolvane

#endif  // _WIN32
