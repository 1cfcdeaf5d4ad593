// Faults and hostile input, run through the built program: output files that the
// file system refuses, folders named as files, NUL and other binary bytes, lines of
// megabytes and gigabytes, offsets beyond 4 GiB, and consoles that cannot be
// written to. Every case pins the exit status, the diagnostic and what the output
// files hold afterwards; the files are compared with those of a clean run of the
// same inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"
#include "tests/run/start_windows.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::RunDir;
using e2e::RunResult;
using namespace std::string_literals;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr long kPeakLimitKiB = 200 * 1024;   // a loose bound on the program's memory
constexpr std::chrono::minutes kLongRun{5};  // gigabytes are read, several times

// --- inputs --------------------------------------------------------------------

// The sample generator's plot and receptor files (1998, CR LF lines). Its plot file
// stays in the sample's folder, which the runs of the sample as generated share. A
// copy, which a test may change, has its plot file written.
struct Sample {
  std::string plot;
  std::string receptors;
  std::filesystem::path folder;
  const Sample* generated = nullptr;
};

const Sample& sample(int receptors) {
  static std::map<int, Sample> made;
  if (auto it = made.find(receptors); it != made.end()) return it->second;
  const std::filesystem::path& folder = e2e::plot_sample({"--count", std::to_string(receptors)});
  Sample& s = made[receptors];
  s = {testing::read_bytes((folder / "plot.txt").string()),
       testing::read_bytes((folder / "rec.txt").string()), folder, &s};
  return s;
}

// Byte offset of the start of line `number` (from 1).
std::size_t line_start(const std::string& text, std::size_t number) {
  std::size_t at = 0;
  for (std::size_t n = 1; n < number; ++n) at = text.find('\n', at) + 1;
  return at;
}

// The first `count` lines, terminators included.
std::string first_lines(const std::string& text, std::size_t count) {
  return text.substr(0, line_start(text, count + 1));
}

// The text with the byte at (line, column) replaced.
std::string with_byte(std::string text, std::size_t line, std::size_t column, char byte) {
  text.at(line_start(text, line) + column - 1) = byte;
  return text;
}

struct Answers {
  std::string plot = "plot.txt";
  std::string receptors = "rec.txt";
  std::string conversion = "N";
  std::string year = "1998";
  std::string zone = "17";
  std::string air = "aq.txt";
  std::string districts = "dist.txt";

  std::string typed() const {
    return plot + "\n" + receptors + "\n" + conversion + "\n" + year + "\n" + zone + "\n" + air +
           "\n" + districts + "\n";
  }
};

// --- what the output files hold ---------------------------------------------------

struct Files {
  std::string air;
  std::string districts;
};

// Left in place by runs that never write to the output files; longer than anything a
// run writes here, so a file that is not cut shows it.
const Files kOldFiles = {" old air quality\r\n" + std::string(2 * kMiB, 'a') + "\r\n",
                         " old districts\r\n" + std::string(300000, 'd') + "\r\n"};

Files read_files(const RunDir& dir) {
  return {dir.exists("aq.txt") ? dir.read("aq.txt") : "(none)",
          dir.exists("dist.txt") ? dir.read("dist.txt") : "(none)"};
}

void lay_out(const RunDir& dir, const Sample& s, const Files& old = kOldFiles) {
  if (&s == s.generated) {
    dir.share("plot.txt", s.folder / "plot.txt");
  } else {
    dir.write("plot.txt", s.plot);
  }
  dir.write("rec.txt", s.receptors);
  dir.write("aq.txt", old.air);
  dir.write("dist.txt", old.districts);
}

// A clean run of the sample: console, files.
struct Reference {
  std::string out;
  Files files;
};

const Reference& reference(int receptors) {
  static std::map<int, Reference> made;
  if (auto it = made.find(receptors); it != made.end()) return it->second;
  RunDir dir;
  lay_out(dir, sample(receptors));
  const RunResult r = dir.run(Answers{}.typed());
  if (r.status != 0) throw std::runtime_error("reference run: " + r.err);
  return made[receptors] = {r.out, read_files(dir)};
}

constexpr std::size_t kBlockLines = 7 + 365 + 1;  // header, days, separator

// What a run that stopped in the middle leaves: the districts lines of the receptors
// reached, the whole air quality blocks of the complete ones and the header block
// of the one whose scan failed.
Files stopped_after(int receptors, std::size_t reached, std::size_t complete) {
  const Files& all = reference(receptors).files;
  return {first_lines(all.air, complete * kBlockLines + (reached - complete) * 7),
          first_lines(all.districts, reached)};
}

void expect_files(const RunDir& dir, const Files& expected) {
  const Files actual = read_files(dir);
  // Megabytes of text: say which file differs, not how.
  EXPECT_TRUE(actual.air == expected.air)
      << "air quality file, " << actual.air.size() << " bytes instead of " << expected.air.size();
  EXPECT_TRUE(actual.districts == expected.districts)
      << "districts file, " << actual.districts.size() << " bytes instead of "
      << expected.districts.size();
}

std::size_t progress_lines(const std::string& out) {
  std::size_t n = 0;
  for (std::size_t at = out.find("  LAT=  "); at != std::string::npos;
       at = out.find("  LAT=  ", at + 1))
    ++n;
  return n;
}

// The screen of a clean run with `inserted` shown after the first line `after`.
std::string shown_with(const std::string& out, const std::string& after,
                       const std::string& inserted) {
  const std::size_t at = out.find(after + "\n");
  if (at == std::string::npos) return out;
  std::string text = out;
  text.insert(at + after.size() + 1, inserted);
  return text;
}

// --- a run whose streams and memory are watched -------------------------------------

enum class Sink { file, full_device, closed_pipe };

struct Measured {
  int status = -1;
  bool timed_out = false;
  std::string out;  // for Sink::file only
  std::string err;
  long peak_kib = 0;  // the program's largest resident size, as last seen
};

#ifdef _WIN32

// Windows has no device that is always full: -1, and the case is skipped.
int open_sink(Sink sink, const std::string& file) {
  switch (sink) {
    case Sink::file:
      return ::_open(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
    case Sink::full_device:
      return -1;
    case Sink::closed_pipe: {
      int fds[2];
      if (::_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) != 0) return -1;
      ::_close(fds[0]);  // nobody will ever read
      return fds[1];
    }
  }
  return -1;
}

bool sink_available(Sink sink) {
  return sink != Sink::full_device;
}

HANDLE inheritable(int fd) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                  GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

// Runs tolvane-2 in `dir` with `typed` as its console input; the peak is the
// process's largest working set, read once it has ended.
Measured run_measured(const RunDir& dir, const std::string& typed, Sink out = Sink::file,
                      Sink err = Sink::file, std::chrono::milliseconds timeout = kLongRun) {
  RunDir capture;
  capture.write("typed.txt", typed);
  const std::string out_file = capture.file("out.txt").string();
  const std::string err_file = capture.file("err.txt").string();
  const int in_fd = ::_open(capture.file("typed.txt").string().c_str(), _O_RDONLY | _O_BINARY);
  const int out_fd = open_sink(out, out_file);
  const int err_fd = open_sink(err, err_file);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0) throw std::runtime_error("cannot set up streams");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(in_fd);
  startup.hStdOutput = inheritable(out_fd);
  startup.hStdError = inheritable(err_fd);
  ::_close(in_fd);
  ::_close(out_fd);
  ::_close(err_fd);
  std::wstring command = L"\"" + fs::path(TOLVANE_BINARY).wstring() + L"\"";
  PROCESS_INFORMATION process{};
  const bool started = e2e::start_process(fs::path(TOLVANE_BINARY).wstring(), command,
                                          CREATE_NO_WINDOW, dir.path(), startup, process);
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot start " TOLVANE_BINARY);
  CloseHandle(process.hThread);

  Measured m;
  // The peak is read while the program runs, too: Wine knows it only then.
  auto sample_peak = [&] {
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
      m.peak_kib = std::max(m.peak_kib, static_cast<long>(memory.PeakWorkingSetSize / 1024));
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (WaitForSingleObject(process.hProcess, 5) != WAIT_OBJECT_0) {
    sample_peak();
    if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(process.hProcess, 137);
      WaitForSingleObject(process.hProcess, INFINITE);
      m.timed_out = true;
      break;
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  m.status = static_cast<int>(code);
  sample_peak();
  CloseHandle(process.hProcess);
  if (out == Sink::file) m.out = capture.read("out.txt");
  if (err == Sink::file) m.err = capture.read("err.txt");
  return m;
}

// A new file of `head`, then `hole` NUL bytes that take no disk space where the file
// system allows it (a sparse file), then `tail`; a shared sample of that name is
// unlinked, not written. True when the hole is really sparse.
bool write_sparse(const fs::path& name, const std::string& head, std::int64_t hole,
                  const std::string& tail) {
  fs::remove(name);
  const std::wstring folder = name.parent_path().wstring();
  ULARGE_INTEGER free_before{};
  GetDiskFreeSpaceExW(folder.c_str(), &free_before, nullptr, nullptr);
  HANDLE h = CreateFileW(name.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + name.string());
  DWORD ignored = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  auto write_at = [h](const std::string& bytes, std::int64_t offset) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    DWORD n = 0;
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
           (bytes.empty() ||
            (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
             n == bytes.size()));
  };
  const std::int64_t end = static_cast<std::int64_t>(head.size()) + hole;
  LARGE_INTEGER at{};
  at.QuadPart = end;
  const bool ok = write_at(head, 0) && SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                  SetEndOfFile(h) && write_at(tail, end);
  CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write " + name.string());
  DWORD high = 0;
  const DWORD low = GetCompressedFileSizeW(name.wstring().c_str(), &high);
  const std::int64_t used = (static_cast<std::int64_t>(high) << 32) | low;
  if (used < hole / 2) return true;
  // Wine reports the whole size as the space used: the free space tells instead.
  ULARGE_INTEGER free_after{};
  GetDiskFreeSpaceExW(folder.c_str(), &free_after, nullptr, nullptr);
  return free_before.QuadPart > 0 &&
         static_cast<std::int64_t>(free_before.QuadPart - free_after.QuadPart) < hole / 2;
}

#else

int open_sink(Sink sink, const std::string& file) {
  switch (sink) {
    case Sink::file:
      return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    case Sink::full_device:
      return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Sink::closed_pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
      ::close(fds[0]);  // nobody will ever read
      return fds[1];
    }
  }
  return -1;
}

bool sink_available(Sink) {
  return true;
}

// The resident high-water mark of a running process in KiB (0 once it has ended).
long resident_peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs tolvane-2 in `dir` with `typed` as its console input, as a shell would start
// it (SIGPIPE at its default), and watches its memory while it runs.
//
// The peak is read from the program's own high-water mark and not from wait4's
// ru_maxrss: that one also counts the pages the child shared with this process
// when it was forked (the mark survives exec), and this process is large under a
// sanitizer. The mark only grows, so the last reading is the peak up to a
// millisecond before the end.
Measured run_measured(const RunDir& dir, const std::string& typed, Sink out = Sink::file,
                      Sink err = Sink::file, std::chrono::milliseconds timeout = kLongRun) {
  RunDir capture;
  capture.write("typed.txt", typed);
  const std::string out_file = capture.file("out.txt").string();
  const std::string err_file = capture.file("err.txt").string();
  const int in_fd = ::open(capture.file("typed.txt").c_str(), O_RDONLY | O_CLOEXEC);
  const int out_fd = open_sink(out, out_file);
  const int err_fd = open_sink(err, err_file);
  int exec_done[2];  // closed by the exec itself
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::pipe2(exec_done, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot set up streams");
  }
  const std::string where = dir.path().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
        ::chdir(where.c_str()) != 0) {
      ::_exit(126);
    }
    ::execl(TOLVANE_BINARY, TOLVANE_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in_fd);
  ::close(out_fd);
  ::close(err_fd);
  ::close(exec_done[1]);
  if (pid < 0) throw std::runtime_error("fork failed");
  // Until the exec the child's memory is a copy of this process's: wait for it.
  char ignored;
  while (::read(exec_done[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_done[0]);

  Measured m;
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    m.peak_kib = std::max(m.peak_kib, resident_peak_kib(pid));
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      m.timed_out = true;
      ::waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  if (out == Sink::file) m.out = capture.read("out.txt");
  if (err == Sink::file) m.err = capture.read("err.txt");
  return m;
}

// A new file of `head`, then `hole` NUL bytes that take no disk space where the file
// system allows it, then `tail`; a shared sample of that name is unlinked, not
// written. True when the hole is really sparse.
bool write_sparse(const fs::path& name, const std::string& head, std::int64_t hole,
                  const std::string& tail) {
  fs::remove(name);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + name.string());
  const auto end = static_cast<off_t>(static_cast<std::int64_t>(head.size()) + hole);
  bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            ::ftruncate(fd, end) == 0 &&
            ::pwrite(fd, tail.data(), tail.size(), end) == static_cast<ssize_t>(tail.size());
  struct stat st {};
  ok = ok && ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + name.string());
  return static_cast<std::int64_t>(st.st_blocks) * 512 < hole / 2;
}

#endif

// --- output files the file system refuses ------------------------------------------

TEST(WriteFaults, AFullDeviceAsAnOutputFile) {
  if (!sink_available(Sink::full_device)) GTEST_SKIP() << "no device that is always full here";
  struct Case {
    const char* what;
    int receptors;
    Answers answers;
    std::string err;  // the whole of standard error, or how it begins
  };
  Answers air_full;
  air_full.air = "'/dev/full'";
  Answers districts_full;
  districts_full.districts = "'/dev/full'";
  // clang-format off
  // Every output hands each receptor's lines to the file at once: the first receptor's
  // are refused.
  const Case cases[] = {
      {"air quality file, refused at the first receptor", 2, air_full,
       "tolvane-2: cannot write file (channel 12, /dev/full): No space left on device\n"},
      {"districts file, refused at the first receptor", 2, districts_full,
       "tolvane-2: cannot write file (channel 13, /dev/full): No space left on device\n"},
      {"air quality file, refused in a run of many receptors", 20, air_full,
       "tolvane-2: cannot write file (channel 12, /dev/full): No space left on device\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    lay_out(dir, sample(c.receptors));
    const RunResult r = dir.run(c.answers.typed());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one diagnostic: " << r.err;
    EXPECT_NE(r.err.find("): No space left on device\n"), std::string::npos) << r.err;

    // The receptor shown last is the one whose lines were refused.
    const std::size_t reached = progress_lines(r.out);
    EXPECT_EQ(reached, 1u);
    // The other file is ended and closed by the output file rule: exactly the lines
    // of this run, nothing of what it held before; the districts line of the refused
    // air quality block is in its file, the air quality block of a refused districts
    // line is not begun.
    const Files actual = read_files(dir);
    if (c.answers.air == "aq.txt") {
      EXPECT_TRUE(actual.air ==
                  first_lines(reference(c.receptors).files.air, (reached - 1) * kBlockLines))
          << actual.air.size() << " bytes";
    } else {
      EXPECT_EQ(actual.districts, first_lines(reference(c.receptors).files.districts, reached));
    }
  }
}

TEST(WriteFaults, ARefusedHeaderComesBeforeTheReadFaultOfItsReceptor) {
  if (!sink_available(Sink::full_device)) GTEST_SKIP() << "no device that is always full here";
  RunDir dir;
  Sample s = sample(2);
  s.plot = with_byte(s.plot, 10, 5, '\0');  // receptor 2's first record
  lay_out(dir, s);
  Answers a;
  a.air = "'/dev/full'";
  const RunResult r = dir.run(a.typed());
  ASSERT_FALSE(r.timed_out);
  // Receptor 1's series stops at the bad record, but its header block, written
  // before the fault is raised, is refused first: the one diagnostic.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "tolvane-2: cannot write file (channel 12, /dev/full): No space left on device\n");
  EXPECT_EQ(read_files(dir).districts, stopped_after(2, 1, 0).districts);
}

// --- consoles that cannot be written to, and the last uncovered exit path -----------

TEST(ExitPaths, EveryEndClosesTheFilesByTheOutputFileRule) {
  enum class Left { complete, untouched };
  struct Case {
    const char* what;
    std::string year;
    Sink out;
    Sink err;
    int status;
    std::string diagnostic;  // checked when standard error goes to a file
    Left left;
  };
  // clang-format off
  const Case cases[] = {
      // The files are finished all the same; the lost report is said once, status 2.
      {"standard output on a full device", "1998", Sink::full_device, Sink::file, 2,
       "tolvane-2: write error on standard output: No space left on device\n", Left::complete},
      {"standard output a pipe nobody reads", "1998", Sink::closed_pipe, Sink::file, 2,
       "tolvane-2: write error on standard output: Broken pipe\n", Left::complete},
      // The year check fails, and the console input ends at the wait for Enter: a
      // scripted run, which stops as after the Enter.
      {"end of the console input at the wait after the year check", "2002", Sink::file, Sink::file, 1,
       "tolvane-2: the year entered (2002) does not match the year on the plot file (2098, channel 10, plot.txt)\n", Left::untouched},
      // The error report, with nowhere to go.
      {"an unreadable year", "19x8", Sink::file, Sink::file, 4,
       "tolvane-2: invalid character in a number field: \"19x8\" (console, line 4, columns 1-4)\n", Left::untouched},
      {"the same, standard error on a full device", "19x8", Sink::file, Sink::full_device, 4, "", Left::untouched},
      {"the same, both streams pipes nobody reads", "19x8", Sink::closed_pipe, Sink::closed_pipe, 4, "", Left::untouched},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!sink_available(c.out) || !sink_available(c.err)) {
      std::printf("skipped: %s (no device that is always full here)\n", c.what);
      continue;
    }
    RunDir dir;
    lay_out(dir, sample(2));
    Answers a;
    a.year = c.year;
    const Measured m = run_measured(dir, a.typed(), c.out, c.err, std::chrono::seconds(20));
    ASSERT_FALSE(m.timed_out);
    EXPECT_EQ(m.status, c.status);
    if (c.err == Sink::file) {
      EXPECT_EQ(m.err, c.diagnostic);
    }
    expect_files(dir, c.left == Left::complete ? reference(2).files : kOldFiles);
  }
}

// --- refused runs ----------------------------------------------------------------------

// A run that ends before its receptors (a check that fails, a fault on lines 5 to 9)
// leaves an existing output as it was and removes an output it created itself, so
// that an empty file never looks like a result. Once the receptors have begun, and
// with no receptors at all, the files are the run's result and stay.
TEST(RefusedRuns, LeaveNoFileOfTheirOwn) {
  enum class Left { before, empty, second_receptor_failed };
  struct Case {
    const char* what;
    std::string year;
    Sample (*inputs)();
    int status;
    Left left;
  };
  static const auto ordinary = [] { return sample(2); };
  static const auto one_receptor_short = [] {
    Sample s = sample(2);
    s.receptors.erase(s.receptors.find('\n') + 1);
    return s;
  };
  static const auto unreadable_year = [] {
    Sample s = sample(2);
    s.plot = with_byte(s.plot, 9, 72, 'x');  // the year of the first record
    return s;
  };
  static const auto unreadable_count = [] {
    Sample s = sample(2);
    s.plot = with_byte(s.plot, 5, 30, 'x');
    return s;
  };
  static const auto no_receptors = [] {
    Sample s = sample(2);
    s.plot = with_byte(s.plot, 5, 30, '0');
    s.receptors.clear();
    return s;
  };
  static const auto second_receptor_unmatched = [] {
    Sample s = sample(2);
    s.receptors = with_byte(s.receptors, 2, 9, '9');  // R0002's easting 439153.19
    return s;
  };
  // clang-format off
  const Case cases[] = {
      {"the count check", "1998", +one_receptor_short, 1, Left::before},
      {"the year check", "2002", +ordinary, 1, Left::before},
      {"an unreadable year on line 9", "1998", +unreadable_year, 4, Left::before},
      {"an unreadable count on line 5", "1998", +unreadable_count, 4, Left::before},
      {"no receptors", "1998", +no_receptors, 0, Left::empty},
      {"a receptor that matches nothing", "1998", +second_receptor_unmatched, 12, Left::second_receptor_failed},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const bool old : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (old ? ", old outputs" : ", no outputs before"));
      RunDir dir;
      const Sample s = c.inputs();
      lay_out(dir, s);
      if (!old) {
        fs::remove(dir.file("aq.txt"));
        fs::remove(dir.file("dist.txt"));
      }
      Answers a;
      a.year = c.year;
      const RunResult r = dir.run(a.typed());
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, c.status) << r.err;
      const Files left = read_files(dir);
      switch (c.left) {
        case Left::before:
          EXPECT_TRUE(left.air == (old ? kOldFiles.air : "(none)")) << left.air.size() << " bytes";
          EXPECT_TRUE(left.districts == (old ? kOldFiles.districts : "(none)"))
              << left.districts.size() << " bytes";
          break;
        case Left::empty:
          EXPECT_EQ(left.air, "");
          EXPECT_EQ(left.districts, "");
          break;
        case Left::second_receptor_failed:
          // Receptor 1 complete, receptor 2's districts line and header block.
          EXPECT_EQ(first_lines(left.districts, 1), first_lines(reference(2).files.districts, 1));
          EXPECT_EQ(std::count(left.districts.begin(), left.districts.end(), '\n'), 2);
          EXPECT_TRUE(first_lines(left.air, kBlockLines) ==
                      first_lines(reference(2).files.air, kBlockLines));
          EXPECT_EQ(std::count(left.air.begin(), left.air.end(), '\n'), kBlockLines + 7);
          break;
      }
    }
  }
}

// A districts file that cannot be created ends the run before anything is written:
// the air quality file that the run created for it goes again, an old one stays.
TEST(RefusedRuns, ADistrictsFileThatCannotBeCreatedLeavesNoAirQualityFile) {
  for (const bool old : {true, false}) {
    SCOPED_TRACE(old ? "old air quality file" : "no air quality file before");
    RunDir dir;
    lay_out(dir, sample(2));
    if (!old) fs::remove(dir.file("aq.txt"));
    Answers a;
    a.districts = "nowhere/dist.txt";
    const RunResult r = dir.run(a.typed());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("channel 13, nowhere/dist.txt"), std::string::npos) << r.err;
    EXPECT_TRUE(read_files(dir).air == (old ? kOldFiles.air : "(none)"));
  }
}

// --- folders named as files -----------------------------------------------------------

TEST(FolderNames, ADistrictsFileNameThatNamesAFolder) {
  // Both names are checked before either file is created: an existing air quality
  // file is left as it was, and none is created.
  for (const bool air_exists : {true, false}) {
    SCOPED_TRACE(air_exists ? "existing air quality file" : "new air quality file");
    RunDir dir;
    lay_out(dir, sample(2));
    if (!air_exists) fs::remove(dir.file("aq.txt"));
    fs::create_directory(dir.file("data"));
    Answers a;
    a.districts = "data";
    const RunResult r = dir.run(a.typed());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvane-2: cannot open file (channel 13, data): Is a directory\n");
    EXPECT_EQ(read_files(dir).air, air_exists ? kOldFiles.air : "(none)");
    EXPECT_TRUE(fs::is_directory(dir.file("data")));
  }
}

// --- lines of megabytes and gigabytes --------------------------------------------------

// The build's receptor files of one long line; a build without them writes its own.
#ifdef TOLVANE_SAMPLES
const fs::path kLongLines = fs::path(TOLVANE_SAMPLES) / "long-lines";
#else
const fs::path kLongLines;
#endif

TEST(LongLines, AReceptorFileOfOne50MegabyteLine) {
  const std::string receptor = sample(1).receptors.substr(0, sample(1).receptors.find('\r'));
  const std::size_t size = 50 * kMiB;
  struct Case {
    const char* what;
    const char* built;  // the build's copy of the receptor file, in the long-lines samples
    std::string receptors;
    int status;
    std::string err;
    bool complete;  // else no line is written
  };
  // clang-format off
  const Case cases[] = {
      {"a receptor, then blanks", "blanks.txt", receptor + std::string(size, ' ') + "\r\n", 0, "", true},
      // The name takes the first 25 letters; the coordinates are looked for on line 2.
      {"letters only", "letters.txt", std::string(size, 'x'), 12,
       "tolvane-2: end of file (channel 11, rec.txt, line 2)\n", false},
      {"an easting of letters", "easting.txt", "A " + std::string(size, 'x') + " 4180006.04\n", 4,
       "tolvane-2: invalid character in a number field: \"" + std::string(80, 'x') + "\" (52428800 characters) "
       "(channel 11, rec.txt, line 1, columns 3-52428802)\n", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    Sample s = sample(1);
    s.receptors.clear();
    lay_out(dir, s, {"", ""});
    dir.lay("rec.txt", c.receptors, kLongLines / c.built);
    const RunResult r = dir.run(Answers{}.typed());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find("Number of receptors in receptor file =  1\n"), std::string::npos);
    expect_files(dir, c.complete ? reference(1).files : Files{"", ""});
  }
}

TEST(LongLines, APlotFileWithoutLineFeedsIsNeverHeldInMemory) {
  struct Case {
    const char* what;
    int receptors;
    std::size_t kept;  // lines of the sample before the NUL bytes
    bool rest;         // the NUL bytes end line `kept`, and the sample's other lines follow
    int status;
    std::string err;
    std::size_t reached = 0;  // receptors whose districts line is written
  };
  const std::string nul13 = "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00";
  // clang-format off
  const Case cases[] = {
      {"nothing but NUL bytes", 2, 0, false, 12, "tolvane-2: end of file (channel 10, plot.txt, line 2)\n"},
      {"the header, then NUL bytes as line 9", 2, 8, false, 4,
       "tolvane-2: invalid character in a number field: \"\\x00\\x00\" (channel 10, plot.txt, line 9, columns 72-73)\n"},
      {"line 9, then NUL bytes as line 10, in a scan shared among threads", 2, 9, false, 4,
       "tolvane-2: invalid character in a number field: \"" + nul13 + "\" (channel 10, plot.txt, line 10, columns 2-14)\n", 1},
      {"line 9, then NUL bytes as line 10, in a scan of one reader", 1, 9, false, 4,
       "tolvane-2: invalid character in a number field: \"" + nul13 + "\" (channel 10, plot.txt, line 10, columns 2-14)\n", 1},
      // Columns beyond 77 are not read, whatever they hold.
      {"a record followed by NUL bytes, in a scan shared among threads", 2, 10, true, 0, "", 2},
      {"a record followed by NUL bytes, in a scan of one reader", 1, 10, true, 0, "", 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    const Sample& s = sample(c.receptors);
    lay_out(dir, s, {"", ""});
    std::string head = first_lines(s.plot, c.kept);
    std::string tail;
    if (c.rest) {
      head.resize(head.size() - 2);  // line `kept` goes on into the NUL bytes
      tail = s.plot.substr(head.size());
    }
    if (!write_sparse(dir.file("plot.txt"), head, kGiB + 5, tail)) {
      GTEST_SKIP() << "the file system cannot make sparse files";
    }
    const Measured m = run_measured(dir, Answers{}.typed());
    ASSERT_FALSE(m.timed_out);
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.err, c.err);
    EXPECT_GT(m.peak_kib, 0);
    EXPECT_LT(m.peak_kib, kPeakLimitKiB);
    if (c.status == 0) {
      EXPECT_EQ(m.out, reference(c.receptors).out);
      expect_files(dir, reference(c.receptors).files);
    } else {
      expect_files(dir, c.reached > 0 ? stopped_after(c.receptors, c.reached, 0) : Files{"", ""});
    }
  }
}

// --- console answers ------------------------------------------------------------------

const std::string kPlotPrompt = "Please enter the ISC output (plot) file name:";
const std::string kReceptorPrompt = "Enter the name of the receptor file:";
const std::string kQuestion = "Is a units conversion needed for concentrations? N=no, Y=yes";

// A run of the two-receptor sample with these answers. One that works shows a clean
// run's screen, with `inserted` after its first line `after`, and writes its files;
// one that fails leaves the output files untouched.
struct ConsoleCase {
  const char* what;
  Answers answers;
  int status;
  std::string err;
  std::string after = "";
  std::string inserted = "";
};

void expect_console_cases(const std::vector<ConsoleCase>& cases) {
  for (const ConsoleCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    lay_out(dir, sample(2));
    dir.write(std::string(200, 'p'), sample(2).plot);  // the longest name a setting holds
    const RunResult r = dir.run(c.answers.typed());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(r.out, shown_with(reference(2).out, c.after, c.inserted));
      expect_files(dir, reference(2).files);
    } else {
      expect_files(dir, kOldFiles);
    }
  }
}

TEST(LongLines, VeryLongConsoleAnswers) {
  const std::size_t size = 10 * kMiB;
  std::vector<ConsoleCase> cases;
  Answers a;
  a.plot = std::string(size, 'p');  // cut to the 200 characters of a name
  cases.push_back({"a plot file name", a, 0, ""});
  a = {};
  a.plot = std::string(size, ' ') + "\nplot.txt";
  cases.push_back({"a line of blanks before the plot file name", a, 0, ""});
  a = {};
  a.conversion = "n" + std::string(size, 'o');
  cases.push_back({"no", a, 0, ""});
  a = {};
  a.conversion = std::string(size, 'x') + "\nn";
  cases.push_back(
      {"an invalid yes/no answer", a, 0, "", kQuestion, "Invalid response\n\n" + kQuestion + "\n"});
  a = {};
  a.year = std::string(size, '1');
  cases.push_back({"a year", a, 8,
                   "tolvane-2: integer out of range: \"" + std::string(80, '1') +
                       "\" (10485760 characters) (console, line 4, columns 1-10485760)\n"});
  expect_console_cases(cases);
}

// --- NUL and other binary bytes ----------------------------------------------------------

TEST(BinaryBytes, InThePlotFile) {
  struct Case {
    const char* what;
    std::size_t line;
    std::size_t column;
    char byte;
    int status;
    std::string err;  // the whole of standard error; for bytes above 127, how it ends
    std::size_t reached = 2;
    std::size_t complete = 2;
  };
  // Line 9 is receptor 1's first record, line 10 receptor 2's.
  // clang-format off
  const Case cases[] = {
      {"NUL in a header line that is skipped", 2, 5, '\0', 0, ""},
      {"byte 255 beside the type tag", 4, 20, '\xff', 0, ""},
      {"NUL in a column between the fields", 10, 50, '\0', 0, ""},
      {"NUL beyond the last column read", 10, 80, '\0', 0, ""},
      {"NUL in the receptor count", 5, 28, '\0', 4,
       "tolvane-2: invalid character in a number field: \"  \\x00 2\" (channel 10, plot.txt, line 5, columns 26-30)\n", 0, 0},
      {"NUL in the year", 9, 72, '\0', 4,
       "tolvane-2: invalid character in a number field: \"\\x008\" (channel 10, plot.txt, line 9, columns 72-73)\n", 0, 0},
      {"NUL in an easting", 10, 5, '\0', 4,
       "tolvane-2: invalid character in a number field: \" 43\\x00153.19000\" (channel 10, plot.txt, line 10, columns 2-14)\n", 1, 0},
      {"byte 255 in a concentration", 9, 35, '\xff', 4,
       "\" (channel 10, plot.txt, line 9, columns 30-42)\n", 1, 0},
      {"NUL in a date", 10, 75, '\0', 4,
       "tolvane-2: invalid character in a number field: \"0\\x0001\" (channel 10, plot.txt, line 10, columns 74-77)\n", 1, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    Sample s = sample(2);
    s.plot = with_byte(s.plot, c.line, c.column, c.byte);
    lay_out(dir, s, {"", ""});
    const RunResult r = dir.run(Answers{}.typed());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    if (static_cast<unsigned char>(c.byte) > 127 && c.status != 0) {
      EXPECT_EQ(r.err.rfind("tolvane-2: invalid character in a number field: \"", 0), 0u) << r.err;
      EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.status == 0) {
      EXPECT_EQ(r.out, reference(2).out);
    }
    expect_files(dir, c.reached > 0 ? stopped_after(2, c.reached, c.complete) : Files{"", ""});
  }
}

TEST(BinaryBytes, InTheReceptorFile) {
  const std::string garbage = "\x80\xfe\xff\x01\x7f";
  struct Case {
    const char* what;
    std::string name;  // in place of R0001, as it is stored
    std::string easting = "431050.49";
    int status = 0;
    std::string err = "";
  };
  // clang-format off
  const Case cases[] = {
      {"NUL in a name", "R"s + '\0' + "001"},
      {"a name of binary bytes", garbage},
      {"NUL in an easting", "R0001", "4310"s + '\0' + "50.49", 4,
       "tolvane-2: invalid character in a number field: \"4310\\x0050.49\" (channel 11, rec.txt, line 1, columns 7-16)\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    Sample s = sample(2);
    const std::string first = "R0001 431050.49 ";
    ASSERT_EQ(s.receptors.rfind(first, 0), 0u);
    s.receptors.replace(0, first.size(), c.name + " " + c.easting + " ");
    lay_out(dir, s, {"", ""});
    const RunResult r = dir.run(Answers{}.typed());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status != 0) {
      expect_files(dir, {"", ""});
      continue;
    }
    // The name is written as it was read, byte for byte.
    Files expected = reference(2).files;
    expected.districts.replace(expected.districts.find("R0001"), 5, c.name);
    expected.air.replace(expected.air.find("R0001"), 5, c.name);
    expect_files(dir, expected);
  }
}

// Text saved with a byte-order mark: UTF-8 with its mark (Notepad), or UTF-16 with
// its mark, little- or big-endian (PowerShell 5's `>`, Notepad's "Unicode").
enum class Saved { plain, utf8, utf16le, utf16be };

std::string saved(const std::string& ascii, Saved as) {
  switch (as) {
    case Saved::plain:
      return ascii;
    case Saved::utf8:
      return "\xEF\xBB\xBF" + ascii;
    case Saved::utf16le:
    case Saved::utf16be: {
      const bool big = as == Saved::utf16be;
      std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
      for (const char c : ascii) bytes += big ? std::string{'\0', c} : std::string{c, '\0'};
      return bytes;
    }
  }
  return ascii;
}

// A byte-order mark before the first line of either input file or of the console
// input changes nothing: not the first receptor's name, quoted or not, not the header
// lines, not the answers. The receptor file and the answers may also be UTF-16.
TEST(BinaryBytes, AByteOrderMarkAtTheStartIsPassedOver) {
  struct Case {
    const char* what;
    bool plot;  // with the UTF-8 mark
    Saved receptors;
    Saved console;
    bool quoted;  // the first receptor's name in apostrophes
  };
  // clang-format off
  const Case cases[] = {
      {"receptor file", false, Saved::utf8, Saved::plain, false},
      {"receptor file, quoted first name", false, Saved::utf8, Saved::plain, true},
      {"plot file", true, Saved::plain, Saved::plain, false},
      {"console input", false, Saved::plain, Saved::utf8, false},
      {"all three", true, Saved::utf8, Saved::utf8, true},
      {"receptor file in UTF-16, little-endian", false, Saved::utf16le, Saved::plain, false},
      {"receptor file in UTF-16, big-endian, quoted first name", false, Saved::utf16be, Saved::plain, true},
      {"console input in UTF-16, little-endian", false, Saved::plain, Saved::utf16le, false},
      {"console input in UTF-16, big-endian", false, Saved::plain, Saved::utf16be, false},
      {"all three, UTF-16 both", true, Saved::utf16le, Saved::utf16be, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    Sample s = sample(2);
    if (c.quoted) s.receptors = "'R0001'" + s.receptors.substr(5);
    s.receptors = saved(s.receptors, c.receptors);
    if (c.plot) s.plot = saved(s.plot, Saved::utf8);
    lay_out(dir, s);
    const RunResult r = dir.run(saved(Answers{}.typed(), c.console));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference(2).out);
    expect_files(dir, reference(2).files);
  }
}

TEST(BinaryBytes, InConsoleAnswers) {
  std::vector<ConsoleCase> cases;
  Answers a;
  a.conversion = std::string(1, '\0') + "\nn";
  cases.push_back(
      {"NUL as the yes/no answer", a, 0, "", kQuestion, "Invalid response\n\n" + kQuestion + "\n"});
  a = {};
  a.year = "19"s + '\0' + "98";
  cases.push_back(
      {"NUL in the year", a, 4,
       "tolvane-2: invalid character in a number field: \"19\\x0098\" (console, line 4, "
       "columns 1-5)\n"});
  expect_console_cases(cases);
}

// The file system sees a name only up to its first NUL byte: a name holding one
// names no file, and must not stand for the file named by the part before the NUL.
TEST(BinaryBytes, AFileNameWithANulByteNamesNoFile) {
  std::vector<ConsoleCase> cases;
  Answers a;
  a.plot = "plot.txt"s + '\0' + ".bak\nplot.txt";
  cases.push_back({"plot file", a, 0, "tolvane-2: no plot file named 'plot.txt\\x00.bak'\n",
                   kPlotPrompt, "*File does not exist*\n" + kPlotPrompt + "\n"});
  a = {};
  a.receptors = "rec.txt"s + '\0' + ".bak\nrec.txt";
  cases.push_back({"receptor file", a, 0, "tolvane-2: no receptor file named 'rec.txt\\x00.bak'\n",
                   kReceptorPrompt, "File does not exist.\n" + kReceptorPrompt + "\n"});
  expect_console_cases(cases);

  // An output file is not created under the shorter name: the open fails.
  for (const bool air : {true, false}) {
    SCOPED_TRACE(air ? "air quality file" : "districts file");
    RunDir dir;
    lay_out(dir, sample(2));
    fs::remove(dir.file("aq.txt"));
    fs::remove(dir.file("dist.txt"));
    Answers named;
    (air ? named.air : named.districts) = (air ? "aq.txt" : "dist.txt") + "\0.bak"s;
    const RunResult r = dir.run(named.typed());
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    const std::string channel = air ? "channel 12, " : "channel 13, ";
    EXPECT_EQ(r.err.rfind("tolvane-2: cannot open file (" + channel, 0), 0u) << r.err;
    EXPECT_FALSE(dir.exists(air ? "aq.txt" : "dist.txt"));
  }
}

// --- offsets beyond 4 GiB -----------------------------------------------------------------

TEST(LargeOffsets, APlotFileWhoseFirstLineEndsBeyond4GiB) {
  RunDir dir;
  const Sample& s = sample(2);
  lay_out(dir, s);
  // Line 1 becomes 4.5 GiB of NUL bytes; the header and both receptors' records follow.
  const std::string rest = s.plot.substr(s.plot.find('\n'));
  if (!write_sparse(dir.file("plot.txt"), "", 4 * kGiB + kGiB / 2, rest)) {
    GTEST_SKIP() << "the file system cannot make sparse files";
  }
  const Measured m = run_measured(dir, Answers{}.typed());
  ASSERT_FALSE(m.timed_out);
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.err, "");
  EXPECT_GT(m.peak_kib, 0);
  EXPECT_LT(m.peak_kib, kPeakLimitKiB);
  // The same as the run of the same plot file with its short line 1.
  EXPECT_EQ(m.out, reference(2).out);
  expect_files(dir, reference(2).files);
}

}  // namespace
}  // namespace tolvane
