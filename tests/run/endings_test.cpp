// How a run ends when it is stopped from outside: a signal during the scan or the
// writing, SIGKILL, a file size limit, another run holding the output files. Whatever
// the ending, each output is either untouched or a prefix of the file a complete run
// writes; every ending the program can report leaves the prefix at a line end and
// says what each file holds. The signals, fork and the file size limit are POSIX's.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "records/compress.hpp"
#include "tests/records/scratch.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::RunDir;

constexpr std::size_t kBlockLines = 7 + 365 + 1;  // a receptor of 1998

// A sample's files: the plot file stays in the sample's folder, which every run
// links to, so that its megabytes are not written again.
struct Sample {
  std::filesystem::path folder;
  std::string plot;
  std::string receptors;
};

const Sample& sample(int receptors) {
  static std::map<int, Sample> made;
  if (auto it = made.find(receptors); it != made.end()) return it->second;
  const fs::path& folder = e2e::plot_sample({"--count", std::to_string(receptors)});
  Sample& s = made[receptors];
  s.folder = folder;
  s.plot = testing::read_bytes((folder / "plot.txt").string());
  s.receptors = testing::read_bytes((folder / "rec.txt").string());
  return s;
}

const std::string kAnswers = "plot.txt\nrec.txt\nN\n1998\n17\naq.txt\ndist.txt\n";
// Longer than anything a run of these samples writes: an old tail would show. All but
// its first line is a hole in the file, so nothing of it is written.
constexpr std::size_t kOldAirSize = 40 << 20;
const std::string kOldAirHead = "an air quality file of an earlier run\n";
const std::string kOldAir = kOldAirHead + std::string(kOldAirSize - kOldAirHead.size(), '\0');
const std::string kOldDistricts = std::string(100000, 'd');

void write_old_air(const RunDir& dir, const std::string& name) {
  dir.write(name, kOldAirHead);
  fs::resize_file(dir.file(name), kOldAirSize);
}

void lay_out(const RunDir& dir, const Sample& s) {
  dir.share("plot.txt", s.folder / "plot.txt");
  dir.write("rec.txt", s.receptors);
  write_old_air(dir, "aq.txt");
  dir.write("dist.txt", kOldDistricts);
}

struct Files {
  std::string air;
  std::string districts;
};

const Files& complete_files(int receptors) {
  static std::map<int, Files> made;
  if (auto it = made.find(receptors); it != made.end()) return it->second;
  RunDir dir;
  lay_out(dir, sample(receptors));
  const e2e::RunResult r = dir.run(kAnswers);
  if (r.status != 0) throw std::runtime_error("complete run: " + r.err);
  return made[receptors] = {dir.read("aq.txt"), dir.read("dist.txt")};
}

// tolvane-2 started in `dir` as a shell starts it, its console input on a pipe that
// stays open until close_input() (or on a file), standard output and error on files.
struct Conditions {
  long file_size = -1;      // bytes
  long address_space = -1;  // bytes
  bool one_core = false;
  std::string console_file{};       // the console input's file, in place of the pipe
  std::vector<int> ignored{};       // signals ignored at the start, as nohup and trap '' leave them
  std::vector<std::string> args{};  // the command line's arguments
};

class RunningProgram {
 public:
  RunningProgram(const RunDir& dir, const std::string& typed, Conditions limits = Conditions())
      : dir_(dir) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const int out_fd =
        ::open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd =
        ::open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string where = dir.path().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (limits.file_size >= 0) {
        const rlimit limit{static_cast<rlim_t>(limits.file_size),
                           static_cast<rlim_t>(limits.file_size)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (limits.address_space >= 0) {
        const rlimit limit{static_cast<rlim_t>(limits.address_space),
                           static_cast<rlim_t>(limits.address_space)};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      if (limits.one_core) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        ::sched_setaffinity(0, sizeof set, &set);
      }
      for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
      for (const int sig : limits.ignored) ::signal(sig, SIG_IGN);
      if (!limits.console_file.empty()) {
        in[0] = ::open(dir.file(limits.console_file).c_str(), O_RDONLY);
        if (in[0] < 0) ::_exit(126);
      }
      if (out_fd < 0 || err_fd < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out_fd, 1) < 0 ||
          ::dup2(err_fd, 2) < 0 || ::chdir(where.c_str()) != 0) {
        ::_exit(126);
      }
      std::vector<char*> argv{const_cast<char*>(TOLVANE_BINARY)};
      for (const std::string& arg : limits.args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(TOLVANE_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out_fd);
    ::close(err_fd);
    in_ = in[1];
    if (pid_ < 0) throw std::runtime_error("fork");
    if (::write(in_, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
      throw std::runtime_error("console input");
    }
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_input();
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  bool running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  void send(int signal) const { ::kill(pid_, signal); }
  // The program's main thread waits in the system (a read of an empty pipe), as
  // /proc/PID/stat says.
  bool waiting() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(") ");
    return after_name != std::string::npos && text.compare(after_name + 2, 1, "S") == 0;
  }

  // The exit status, or 128 + the signal that ended the program.
  int wait() {
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    close_input();
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  std::string err() const { return dir_.read("err.txt"); }
  std::string out() const { return dir_.read("out.txt"); }

 private:
  const RunDir& dir_;
  pid_t pid_ = -1;
  int in_ = -1;
};

std::int64_t size_of(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits, without sleeping, until `ready` holds or the run has ended; true when it holds.
template <typename Ready>
bool watch(const RunningProgram& run, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (!run.running()) return false;
  }
  return false;
}

using e2e::lines_in;

// `actual` is the start of `complete`; at a line end when `whole_lines` is set.
::testing::AssertionResult is_prefix(const std::string& actual, const std::string& complete,
                                     bool whole_lines) {
  if (actual.size() > complete.size() || complete.compare(0, actual.size(), actual) != 0) {
    return ::testing::AssertionFailure()
           << actual.size() << " bytes that are not the start of the complete file";
  }
  if (whole_lines && !actual.empty() && actual.back() != '\n') {
    return ::testing::AssertionFailure() << actual.size() << " bytes, ending inside a line";
  }
  return ::testing::AssertionSuccess();
}

using e2e::shown_receptors;

enum class Ending { reported, killed };

// The outputs of a stopped run stand at the same receptor: the districts file holds
// a line for every receptor whose air quality block has begun, and standard output
// the receptor lines of the same receptors, each line ended. A SIGKILL may fall
// between two writes of one receptor: standard output or the districts file is then
// one receptor ahead of the file written after it, which is found at a block's end.
::testing::AssertionResult in_step(const Files& left, const std::string& out, Ending ending) {
  const std::size_t air_lines = lines_in(left.air);
  const std::size_t begun = (air_lines + kBlockLines - 1) / kBlockLines;
  const std::size_t districts = lines_in(left.districts);
  const std::size_t shown = shown_receptors(out);
  const bool at_block_end = air_lines % kBlockLines == 0;
  const bool districts_ok =
      districts == begun || (ending == Ending::killed && districts == begun + 1 && at_block_end);
  const bool shown_ok = shown == districts || (ending == Ending::killed && shown == districts + 1 &&
                                               districts == begun && at_block_end);
  if (!districts_ok || !shown_ok) {
    return ::testing::AssertionFailure()
           << air_lines << " air quality lines (" << begun << " receptors begun), " << districts
           << " districts lines, " << shown << " receptor lines on standard output";
  }
  if (ending == Ending::reported && !out.empty() && out.back() != '\n') {
    return ::testing::AssertionFailure() << "standard output ends inside a line";
  }
  return ::testing::AssertionSuccess();
}

enum class Moment { scan, writing };

TEST(Interrupts, EachOutputIsAPrefixOfTheCompleteFile) {
  struct Case {
    int signal;
    Moment moment;
  };
  const Case cases[] = {{SIGINT, Moment::scan},    {SIGTERM, Moment::scan},
                        {SIGINT, Moment::writing}, {SIGHUP, Moment::writing},
                        {SIGKILL, Moment::scan},   {SIGKILL, Moment::writing}};
  constexpr int kReceptors = 200;
  const Files& complete = complete_files(kReceptors);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal
                                      << (c.moment == Moment::scan ? " in the scan" : " writing"));
    RunDir dir;
    lay_out(dir, sample(kReceptors));
    RunningProgram run(dir, kAnswers);
    const fs::path air = dir.file("aq.txt");
    // The scan runs once the outputs are cut; the writing once the first blocks of the
    // air quality file have reached it.
    bool cut = false;
    const bool caught = watch(run, [&] {
      const std::int64_t size = size_of(air);
      cut = cut || size == 0;
      return cut && (c.moment == Moment::scan || size >= (2 << 20));
    });
    ASSERT_TRUE(caught) << "the run ended before the moment came: " << run.err();
    run.send(c.signal);
    ASSERT_EQ(run.wait(), 128 + c.signal) << run.err();

    const Files left = {dir.read("aq.txt"), dir.read("dist.txt")};
    if (c.signal == SIGKILL) {
      // Untouched (killed before the cut) or a prefix, never old bytes after new ones.
      EXPECT_TRUE(left.air == kOldAir || is_prefix(left.air, complete.air, false));
      EXPECT_TRUE(left.districts == kOldDistricts ||
                  is_prefix(left.districts, complete.districts, false));
      if (left.air != kOldAir && left.districts != kOldDistricts) {
        EXPECT_TRUE(in_step(left, run.out(), Ending::killed));
      }
      continue;
    }
    // Both outputs are begun in one step: neither is found as it was.
    EXPECT_TRUE(is_prefix(left.air, complete.air, true));
    EXPECT_TRUE(is_prefix(left.districts, complete.districts, true));
    EXPECT_TRUE(in_step(left, run.out(), Ending::reported));
    // The diagnostic says what the files hold.
    const std::size_t air_lines = lines_in(left.air);
    std::string expected = "tolvane-2: interrupted by " +
                           std::string(c.signal == SIGINT    ? "SIGINT"
                                       : c.signal == SIGTERM ? "SIGTERM"
                                                             : "SIGHUP") +
                           ": aq.txt holds " + std::to_string(air_lines / kBlockLines) +
                           " complete receptor" + (air_lines / kBlockLines == 1 ? "" : "s");
    if (air_lines % kBlockLines != 0) {
      expected += " and " + std::to_string(air_lines % kBlockLines) + " line" +
                  (air_lines % kBlockLines == 1 ? "" : "s") + " of receptor " +
                  std::to_string(air_lines / kBlockLines + 1);
    }
    const std::size_t district_lines = lines_in(left.districts);
    expected += "; dist.txt holds " + std::to_string(district_lines) + " line" +
                (district_lines == 1 ? "" : "s") + "\n";
    EXPECT_EQ(run.err(), expected);
    if (c.moment == Moment::writing) {
      EXPECT_GT(air_lines, 0u);
    }
  }
}

TEST(Interrupts, BeforeTheOutputsAreCutTheyAreLeftAsTheyWere) {
  const std::string kYearMismatch =
      "tolvane-2: the year entered (2002) does not match the year on the plot file (2098, "
      "channel 10, plot.txt)\n";
  for (const bool old : {true, false}) {
    SCOPED_TRACE(old ? "old outputs" : "no outputs before");
    // The year check fails, and the run waits for Enter.
    RunDir dir;
    lay_out(dir, sample(2));
    if (!old) {
      fs::remove(dir.file("aq.txt"));
      fs::remove(dir.file("dist.txt"));
    }
    RunningProgram run(dir, "plot.txt\nrec.txt\nN\n2002\n17\naq.txt\ndist.txt\n");
    ASSERT_TRUE(watch(run, [&] {
      return run.out().find("Please press enter to exit program") != std::string::npos;
    }));
    run.send(SIGINT);
    ASSERT_EQ(run.wait(), 128 + SIGINT);
    if (old) {
      EXPECT_EQ(run.err(), kYearMismatch +
                               "tolvane-2: interrupted by SIGINT: aq.txt is left as it was; "
                               "dist.txt is left as it was\n");
      EXPECT_TRUE(dir.read("aq.txt") == kOldAir);
      EXPECT_TRUE(dir.read("dist.txt") == kOldDistricts);
    } else {
      EXPECT_EQ(run.err(), kYearMismatch +
                               "tolvane-2: interrupted by SIGINT: aq.txt, which this run created, "
                               "is removed; dist.txt, which this run created, is removed\n");
      EXPECT_FALSE(dir.exists("aq.txt"));
      EXPECT_FALSE(dir.exists("dist.txt"));
    }
  }
}

// A range of years opens a pair of files per year before its first pass: a stop then
// names every one of them, and removes them all.
TEST(Interrupts, AStopNamesEveryFileOfARangeOfYears) {
  RunDir dir;
  const fs::path& sample =
      e2e::plot_sample({"--count", "3", "--model", "aermod", "--years", "2001-2005"});
  dir.share("rec.txt", sample / "rec.txt");
  dir.share("plot.txt", sample / "plot.txt");
  // The header and the records of some 7000 hours (the source reads a stream in
  // blocks of a MiB) on standard input, whose writer then waits.
  const std::string plot = dir.read("plot.txt").substr(0, 2500000);
  RunningProgram run(
      dir, plot,
      {.args = {"--plot", "-", "--receptors", "rec.txt", "--year", "2001-2005", "--zone", "17",
                "--air-quality", "aq%Y.txt", "--districts", "d%Y.txt"}});
  // Every file is created before the checks read the plot file: the run then waits
  // for more of it in its first pass.
  ASSERT_TRUE(watch(run, [&] { return dir.exists("d2005.txt") && run.waiting(); }));
  run.send(SIGTERM);
  ASSERT_EQ(run.wait(), 128 + SIGTERM);
  std::string report = "tolvane-2: interrupted by SIGTERM";
  for (int year = 2001; year <= 2005; ++year) {
    for (const std::string name : {"aq", "d"}) {
      const std::string file = name + std::to_string(year) + ".txt";
      report += (report.size() > 40 ? "; " : ": ") + file + ", which this run created, is removed";
      EXPECT_FALSE(dir.exists(file)) << file;
    }
  }
  EXPECT_EQ(run.err(), report + "\n");
}

TEST(Interrupts, ASignalIgnoredAtTheStartStaysIgnored) {
  // nohup leaves SIGHUP ignored, a caller's trap '' INT leaves SIGINT ignored: the run
  // goes on through them and writes its complete files; the signals not ignored still
  // stop it.
  constexpr int kReceptors = 200;
  const Files& complete = complete_files(kReceptors);
  for (const int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal);
    RunDir dir;
    lay_out(dir, sample(kReceptors));
    Conditions conditions;
    conditions.ignored = {signal};
    conditions.one_core = true;  // a run long enough to be caught while it writes
    RunningProgram run(dir, kAnswers, conditions);
    const fs::path air = dir.file("aq.txt");
    bool cut = false;
    ASSERT_TRUE(watch(run,
                      [&] {
                        const std::int64_t size = size_of(air);
                        cut = cut || size == 0;
                        return cut && size >= (2 << 20);
                      }))
        << "the run ended before it wrote: " << run.err();
    run.send(signal);
    ASSERT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(dir.read("aq.txt") == complete.air);
    EXPECT_TRUE(dir.read("dist.txt") == complete.districts);
  }
  RunDir dir;
  lay_out(dir, sample(kReceptors));
  Conditions conditions;
  conditions.ignored = {SIGHUP};
  conditions.one_core = true;
  RunningProgram run(dir, kAnswers, conditions);
  bool cut = false;
  ASSERT_TRUE(watch(run, [&] {
    const std::int64_t size = size_of(dir.file("aq.txt"));
    cut = cut || size == 0;
    return cut && size >= (2 << 20);
  }));
  run.send(SIGTERM);
  EXPECT_EQ(run.wait(), 128 + SIGTERM);
  EXPECT_EQ(run.err().rfind("tolvane-2: interrupted by SIGTERM: aq.txt holds ", 0), 0u)
      << run.err();
}

TEST(FileSizeLimit, TheWriteFaultSaysWhatEachFileKept) {
  // The limit falls inside a day line of the 13th receptor.
  constexpr int kReceptors = 20;
  const Files& complete = complete_files(kReceptors);
  RunDir dir;
  lay_out(dir, sample(kReceptors));
  dir.write("aq.txt", "");
  dir.write("dist.txt", "");
  RunningProgram run(dir, kAnswers, {.file_size = 1000000});
  run.close_input();
  EXPECT_EQ(run.wait(), 2);
  const std::string air = dir.read("aq.txt");
  EXPECT_TRUE(is_prefix(air, complete.air, true));
  EXPECT_GT(air.size(), 1000000u - 227);
  EXPECT_LT(air.size(), 1000000u);
  const std::string err = run.err();
  EXPECT_EQ(err,
            "tolvane-2: cannot write file (channel 12, aq.txt): File too large; the file keeps "
            "its first " +
                std::to_string(lines_in(air)) + " lines (" + std::to_string(air.size()) +
                " bytes)\n");
  EXPECT_TRUE(is_prefix(dir.read("dist.txt"), complete.districts, true));
}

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
    lay_out(dir, sample(2));
    if (!c.air_exists) fs::remove(dir.file("aq.txt"));
    const int held = ::open(dir.file(c.locked).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const e2e::RunResult r = dir.run(kAnswers);
    ::close(held);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.exists("aq.txt"), c.air_exists);
    if (c.air_exists) {
      EXPECT_TRUE(dir.read("aq.txt") == kOldAir);
    }
    EXPECT_TRUE(dir.read("dist.txt") == kOldDistricts);
  }
}

TEST(OutputLocks, TwoRunsAtOnceOnTheSameOutputs) {
  constexpr int kReceptors = 200;
  const Files& complete = complete_files(kReceptors);
  RunDir dir;
  lay_out(dir, sample(kReceptors));
  RunningProgram first(dir, kAnswers);
  // The first run is held still in its scan while the second one starts.
  ASSERT_TRUE(watch(first, [&] { return size_of(dir.file("aq.txt")) == 0; }));
  first.send(SIGSTOP);
  const e2e::RunResult second = dir.run(kAnswers);
  first.send(SIGCONT);
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err,
            "tolvane-2: cannot open file (channel 12, aq.txt): another run is writing it\n");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(dir.read("aq.txt") == complete.air);
  EXPECT_TRUE(dir.read("dist.txt") == complete.districts);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// A file whose reported size is smaller than its content (here a procfs file, whose
// size is 0; some network mounts and growing files do the same) is read to its real
// end, on several threads as on one.
TEST(UntrustedSizes, APlotFileLargerThanItsReportedSize) {
  // The plot file becomes the environment of a sleeping child, in strings of whole
  // lines but for their line feeds: /proc/PID/environ then holds it, each string
  // ended by a NUL byte that falls at the end of a line, past every column read.
  const std::string& plot = sample(2).plot;
  std::vector<std::string> strings;
  for (std::size_t at = 0; at < plot.size();) {
    std::size_t end = std::min(plot.size(), at + 100000);
    if (end < plot.size()) end = plot.rfind('\n', end - 1);
    strings.push_back(plot.substr(at, end - at));
    at = end;
  }
  std::vector<char*> env;
  for (std::string& text : strings) env.push_back(text.data());
  env.push_back(nullptr);
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_path, seconds, nullptr};
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::execve(sleep_path, argv, env.data());
    ::_exit(127);
  }
  ASSERT_GT(holder, 0);
  const std::string environ_name = "/proc/" + std::to_string(holder) + "/environ";
  std::string held;
  for (int tries = 0; tries < 1000 && held.size() < plot.size(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ifstream in(environ_name, std::ios::binary);
    held.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(held.size(), plot.size()) << "the environment is not readable";
  ASSERT_EQ(size_of(environ_name), 0);

  // The same bytes as a plain file, on one core, give what every way must give.
  RunDir dir;
  lay_out(dir, sample(2));
  dir.write("copy.txt", held);
  auto run_on = [&](const std::string& plot_name, bool one_core) {
    RunningProgram run(dir, "'" + plot_name + "'\nrec.txt\nN\n1998\n17\naq.txt\ndist.txt\n",
                       {.one_core = one_core});
    run.close_input();
    const int status = run.wait();
    return std::make_tuple(status, run.err(), dir.read("aq.txt"), dir.read("dist.txt"));
  };
  const auto expected = run_on("copy.txt", true);
  EXPECT_EQ(std::get<0>(expected), 0) << std::get<1>(expected);
  for (const bool one_core : {true, false}) {
    SCOPED_TRACE(one_core ? "one core" : "all cores");
    EXPECT_TRUE(run_on(environ_name, one_core) == expected);
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
}

// Sanitizers reserve terabytes of address space: no run under a limit can start.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr long kMiB = 1L << 20;

// Under an address-space limit the threads that can be created share the work (small
// stacks, one malloc arena); a thread that cannot be created means fewer threads, and
// the files are the same.
TEST(MemoryLimits, AnAddressSpaceLimitGivesTheSameFiles) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
  constexpr int kReceptors = 100;
  const Files& complete = complete_files(kReceptors);
  for (const long limit : {300 * kMiB, 150 * kMiB}) {
    SCOPED_TRACE(::testing::Message() << limit / kMiB << " MiB of address space");
    RunDir dir;
    lay_out(dir, sample(kReceptors));
    RunningProgram run(dir, kAnswers, {.address_space = limit});
    run.close_input();
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(dir.read("aq.txt") == complete.air);
    EXPECT_TRUE(dir.read("dist.txt") == complete.districts);
  }
}

// A larger address-space limit never fails where a smaller one works, nor do more
// cores where one works: the batch, the pass's threads, their stacks and the decoder
// are fitted together into what the limit leaves, fewer threads before a smaller
// batch. On a ladder of limits, for a plain and a gzip file, a run on every core and
// one on a single core each either end out of memory (status 71) or give the complete
// files; once a rung works every higher rung does, and every core works wherever one
// does.
TEST(MemoryLimits, ALargerLimitNeverFailsWhereASmallerOneWorks) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
  constexpr int kReceptors = 16;
  const Files& complete = complete_files(kReceptors);
  const Sample& plain = sample(kReceptors);
  // The gzip file is written once, and every rung's run links to it as to the plain one.
  RunDir packed;
  std::vector<std::pair<const char*, fs::path>> plots = {{"plain", plain.folder / "plot.txt"}};
  packed.write("plot.txt", testing::gzip_member(plain.plot, 1 << 16));
  plots.emplace_back("gzip", packed.file("plot.txt"));
  for (const auto& [packing, plot] : plots) {
    bool worked[2] = {false, false};  // on every core, on one core
    for (const long mib : {8, 12, 16, 20, 24, 32, 48}) {
      for (const bool one_core : {true, false}) {
        SCOPED_TRACE(::testing::Message() << packing << ", " << mib << " MiB of address space"
                                          << (one_core ? ", one core" : ", every core"));
        RunDir dir;
        lay_out(dir, plain);
        dir.share("plot.txt", plot);
        RunningProgram run(dir, kAnswers, {.address_space = mib * kMiB, .one_core = one_core});
        run.close_input();
        const int status = run.wait();
        if (status == 0) {
          worked[one_core] = true;
          EXPECT_TRUE(dir.read("aq.txt") == complete.air);
          EXPECT_TRUE(dir.read("dist.txt") == complete.districts);
        } else {
          EXPECT_EQ(status, 71) << run.err();
          EXPECT_FALSE(worked[one_core]) << "failed above a limit that worked: " << run.err();
          EXPECT_FALSE(!one_core && worked[1]) << "failed where one core worked: " << run.err();
        }
      }
    }
    EXPECT_TRUE(worked[0] && worked[1]) << packing;
  }
}

// A file of `head`, then NUL bytes up to `size` bytes less the tail (a hole where the
// file system allows, so nothing of it is written), then `tail`.
void write_sparse(const fs::path& file, const std::string& head, long size,
                  const std::string& tail) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  const auto at = static_cast<off_t>(size - static_cast<long>(tail.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// A line longer than the memory left is read as any other: of a value only what its
// destination keeps is held. The run under the limit, its receptor name megabytes of
// NUL bytes long and its first answer too, gives what the run with short ones gives
// (the name cut to its length, the answer naming no file).
TEST(MemoryLimits, LinesLongerThanTheMemoryLeftReadAsShortOnes) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
  const std::string receptor_2 = sample(2).receptors.substr(sample(2).receptors.find('\n') + 1);
  const std::string receptor_1_end = "' 431050.49 4180006.04\r\n" + receptor_2;
  auto run_with = [&](long nuls, bool limited) {
    RunDir dir;
    lay_out(dir, sample(2));
    write_sparse(dir.file("rec.txt"), "'R0001", 6 + nuls + static_cast<long>(receptor_1_end.size()),
                 receptor_1_end);
    write_sparse(dir.file("answers.txt"), "", nuls + 1 + static_cast<long>(kAnswers.size()),
                 "\n" + kAnswers);
    RunningProgram run(dir, "",
                       {.address_space = limited ? 200 * kMiB : -1, .console_file = "answers.txt"});
    const int status = run.wait();
    return std::make_tuple(status, run.out(), run.err(), dir.read("aq.txt"), dir.read("dist.txt"));
  };
  const auto expected = run_with(300, false);
  ASSERT_EQ(std::get<0>(expected), 0) << std::get<2>(expected);
  EXPECT_NE(std::get<1>(expected).find("File does not exist"), std::string::npos);
  const auto limited = run_with(400 * kMiB, true);
  EXPECT_EQ(std::get<0>(limited), 0) << std::get<2>(limited);
  EXPECT_TRUE(limited == expected);
}

// Typed names keep their slashes: an absolute input name, outputs into a folder.
TEST(NamesWithSlashes, AbsoluteAndRelativeNamesNameTheirFiles) {
  RunDir dir;
  lay_out(dir, sample(2));
  const e2e::RunResult reference = dir.run(kAnswers);
  ASSERT_EQ(reference.status, 0);
  fs::create_directory(dir.file("results"));
  write_old_air(dir, "results/aq.txt");
  const std::string plot = dir.file("plot.txt").string();
  ASSERT_EQ(plot.front(), '/');
  const e2e::RunResult r =
      dir.run(plot + "\n./rec.txt\nN\n1998\n17\nresults/aq.txt\nresults/dist.txt\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.read("results/aq.txt") == complete_files(2).air);
  EXPECT_TRUE(dir.read("results/dist.txt") == complete_files(2).districts);
  EXPECT_TRUE(fs::is_directory(dir.file("results")));
}

TEST(OutputDevices, OneDeviceForBothOutputsIsNoCollision) {
  RunDir dir;
  lay_out(dir, sample(2));
  const e2e::RunResult reference = dir.run(kAnswers);
  ASSERT_EQ(reference.status, 0);
  const e2e::RunResult r = dir.run("plot.txt\nrec.txt\nN\n1998\n17\n/dev/null\n/dev/null\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, reference.out);
}

}  // namespace
}  // namespace tolvane

#endif  // _WIN32
