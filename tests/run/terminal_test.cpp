// What a run shows on a terminal, run on a pseudo-terminal: the progress line and the
// summary on standard error, redrawn in place and erased, never standing on a line of
// console text, and nothing of it when standard error is not a terminal. A probe with
// the progress line's delay and period set to zero shows in a run of a few
// receptors what a long run shows.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::RunDir;
using e2e::RunResult;
using Args = std::vector<std::string>;

struct TerminalRun {
  int status = -1;
  std::string screen;  // everything the terminal received, its CR LF made LF again
};

// Runs argv in `dir` with standard error on a new pseudo-terminal, standard output on
// the same terminal or else into the file stdout.txt, and standard input empty.
// `interrupt`: SIGINT is sent once the terminal shows a progress line. `columns`: the
// terminal's width, when not 0 (a new pseudo-terminal tells none).
TerminalRun run_on_terminal(const RunDir& dir, const Args& args, bool stdout_too,
                            bool interrupt = false, unsigned short columns = 0) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  // Opened before the fork, so that the terminal stays open until the child ends.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  if (columns > 0) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::ioctl(slave, TIOCSWINSZ, &size) != 0) throw std::runtime_error("cannot set the width");
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_file = (dir.path() / "stdout.txt").string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out =
        stdout_too ? slave : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(slave, 2) < 0 ||
        ::chdir(dir.path().c_str()) != 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  TerminalRun run;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.screen.append(buffer, static_cast<std::size_t>(n));
      if (interrupt && run.screen.find("receptors done") != std::string::npos) {
        ::kill(pid, SIGINT);
        interrupt = false;
      }
    } else if (n == 0 || errno != EINTR) {
      break;  // the child and its terminal are gone
    }
  }
  ::close(master);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  for (std::size_t at = 0; (at = run.screen.find("\r\n", at)) != std::string::npos;) {
    run.screen.erase(at, 1);
  }
  return run;
}

// The screen told apart into console text and progress lines. A progress line is
// drawn as CR, its text and the erase-to-end-of-line sequence, and erased as CR and
// that sequence. Checked as it goes: a line is drawn only at the start of an empty
// screen line or over an earlier progress line, text comes only after the line is
// erased, and the screen ends erased.
struct Screen {
  std::string text;                // everything but the progress lines
  std::vector<std::string> lines;  // the text of every progress line drawn
};

const std::regex kProgress(
    "[0-9]+\\.[0-9] of [0-9]+\\.[0-9] MB read, [0-9]+ of [0-9]+ receptors done"
    "( \\(pass [0-9]+ of [0-9]+\\))?");

Screen read_screen(const std::string& screen, const std::regex& progress = kProgress) {
  Screen s;
  bool drawn = false;  // a progress line stands on the current screen line
  for (std::size_t at = 0; at < screen.size();) {
    if (screen[at] == '\r') {
      const std::size_t end = screen.find("\033[K", at);
      EXPECT_NE(end, std::string::npos) << "a carriage return outside a progress line";
      if (end == std::string::npos) break;
      const std::string line = screen.substr(at + 1, end - at - 1);
      if (line.empty()) {
        drawn = false;
      } else {
        EXPECT_TRUE(std::regex_match(line, progress)) << line;
        const bool fresh_line = s.text.empty() || s.text.back() == '\n';
        EXPECT_TRUE(drawn || fresh_line) << "drawn over console text: " << s.text;
        s.lines.push_back(line);
        drawn = true;
      }
      at = end + 3;
      continue;
    }
    EXPECT_FALSE(drawn) << "text written over the progress line at byte " << at;
    s.text.push_back(screen[at++]);
  }
  EXPECT_FALSE(drawn) << "the progress line is not erased at the end";
  return s;
}

const std::string kAnswers = "plot.txt\nrec.txt\nn\n2004\n17\naq.txt\ndist.txt\n";
const Args kOptions = {"--plot", "plot.txt", "--receptors",   "rec.txt", "--year",      "2004",
                       "--zone", "17",       "--air-quality", "aq.txt",  "--districts", "dist.txt"};

void lay_out(const RunDir& dir, int receptors) {
  const fs::path& sample =
      e2e::plot_sample({"--count", std::to_string(receptors), "--year", "2004"});
  dir.share("plot.txt", sample / "plot.txt");
  dir.share("rec.txt", sample / "rec.txt");
}

Args probe(const std::string& capacity, const Args& args = kOptions) {
  Args argv = {TOLVANE_PROGRESS_PROBE, capacity};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

const std::regex kSummary(
    "tolvane-2: 3 receptors of 366 days written to aq\\.txt and dist\\.txt in [0-9]+\\.[0-9] s\n");

TEST(Terminal, AProgressLineOnStandardErrorAndNothingOnStandardOutput) {
  RunDir reference;
  lay_out(reference, 3);
  const RunResult quiet = reference.run(kAnswers);
  ASSERT_EQ(quiet.status, 0) << quiet.err;

  // One receptor a pass, so that there are passes to count.
  for (const std::string capacity : {"1", "4096"}) {
    SCOPED_TRACE("batch capacity " + capacity);
    RunDir dir;
    lay_out(dir, 3);
    const TerminalRun run = run_on_terminal(dir, probe(capacity), false);
    EXPECT_EQ(run.status, 0);
    const Screen screen = read_screen(run.screen);
    EXPECT_TRUE(std::regex_match(screen.text, kSummary)) << screen.text;
    ASSERT_FALSE(screen.lines.empty());
    EXPECT_NE(screen.lines.back().find("3 of 3 receptors done"), std::string::npos)
        << screen.lines.back();
    EXPECT_EQ(screen.lines.back().find("(pass") != std::string::npos, capacity == "1");
    const std::string out = dir.read("stdout.txt");
    EXPECT_EQ(out, quiet.out.substr(quiet.out.find("Number of receptors")));
    EXPECT_EQ(dir.read("aq.txt"), reference.read("aq.txt"));
    EXPECT_EQ(dir.read("dist.txt"), reference.read("dist.txt"));
  }
}

TEST(Terminal, TheProgressLineNeverStandsOnALineOfConsoleText) {
  RunDir dir;
  lay_out(dir, 3);
  const RunResult quiet = dir.run(kAnswers);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  const TerminalRun run = run_on_terminal(dir, probe("1"), true);
  EXPECT_EQ(run.status, 0);
  const Screen screen = read_screen(run.screen);
  EXPECT_GE(screen.lines.size(), 3u);
  const std::string console = quiet.out.substr(quiet.out.find("Number of receptors"));
  ASSERT_EQ(screen.text.substr(0, console.size()), console);
  EXPECT_TRUE(std::regex_match(screen.text.substr(console.size()), kSummary)) << screen.text;
}

TEST(Terminal, AFailedRunErasesTheLineBeforeItsDiagnosticAndHasNoSummary) {
  RunDir dir;
  lay_out(dir, 3);
  // Receptor 2 matches nothing: the pass runs to the end of the file.
  std::string receptors = dir.read("rec.txt");
  const std::size_t second = receptors.find('\n') + 1;
  receptors.replace(second, receptors.find('\n', second) - second, "R2 1.0 2.0\r");
  dir.write("rec.txt", receptors);
  const TerminalRun run = run_on_terminal(dir, probe("4096"), false);
  EXPECT_EQ(run.status, 12);
  const Screen screen = read_screen(run.screen);
  EXPECT_EQ(screen.text.rfind("tolvane-2: end of file (channel 10, plot.txt", 0), 0u)
      << screen.text;
  EXPECT_EQ(screen.text.find('\n'), screen.text.size() - 1) << screen.text;
}

TEST(Terminal, AnInterruptErasesTheLineBeforeItsReport) {
  RunDir dir;
  lay_out(dir, 40);  // forty passes of a 35 MB file: the run outlasts the first draw
  const TerminalRun run = run_on_terminal(dir, probe("1"), false, true);
  EXPECT_EQ(run.status, 128 + SIGINT);
  const Screen screen = read_screen(run.screen);
  EXPECT_FALSE(screen.lines.empty());
  EXPECT_EQ(screen.text.rfind("tolvane-2: interrupted by SIGINT: ", 0), 0u) << screen.text;
  EXPECT_EQ(screen.text.find('\n'), screen.text.size() - 1) << screen.text;
}

// On a narrow terminal the line takes a shorter form, and at last is cut: it never
// fills the width, so that no redraw wraps onto a new line.
TEST(Terminal, TheProgressLineFitsTheTerminalsWidth) {
  struct Case {
    unsigned short columns;
    std::string shape;  // of every line drawn
  };
  const Case cases[] = {
      {80, "[0-9.]+ of [0-9.]+ MB read, [0-3] of 3 receptors done \\(pass [1-3] of 3\\)"},
      {40, "[0-9.]+/[0-9.]+ MB, [0-3]/3 receptors, pass [1-3]/3"},
      {30, "[0-9.]+/[0-9.]+ MB [0-3]/3 [1-3]/3"},
      {8, "[0-9.]+/[0-9.]*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns");
    RunDir dir;
    lay_out(dir, 3);
    const TerminalRun run = run_on_terminal(dir, probe("1"), false, false, c.columns);
    EXPECT_EQ(run.status, 0);
    const Screen screen = read_screen(run.screen, std::regex(c.shape));
    EXPECT_FALSE(screen.lines.empty());
    for (const std::string& line : screen.lines) EXPECT_LT(line.size(), c.columns) << line;
  }
}

TEST(Terminal, NothingOfItWhenStandardErrorIsNotATerminal) {
  RunDir dir;
  lay_out(dir, 3);
  const RunResult r = e2e::run_command(dir.path(), probe("1"), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Number of receptors in receptor file =  3\n", 0), 0u) << r.out;
}

TEST(Terminal, AShortRunShowsOnlyItsSummary) {
  // The program itself waits about a second before it shows the line at all.
  RunDir dir;
  lay_out(dir, 3);
  Args argv = {TOLVANE_BINARY};
  argv.insert(argv.end(), kOptions.begin(), kOptions.end());
  const TerminalRun run = run_on_terminal(dir, argv, false);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.screen, kSummary)) << run.screen;
}

}  // namespace
}  // namespace tolvane

#endif
