// A small driver for end-to-end tests: runs a program (by default the built
// tolvane-2) in a fresh temporary directory with a scripted standard input, and
// collects its standard output, standard error and exit status. A run that does not
// end within its timeout is killed and reported as timed out, so a program waiting
// for input that never comes fails the test instead of blocking it.
//
//   tolvane::e2e::RunDir dir;
//   dir.write("plot.txt", plot_text);
//   const auto result = dir.run("plot.txt\nrec.txt\n");
//   EXPECT_EQ(result.status, 0);
//   EXPECT_EQ(dir.read("aq.txt"), expected);
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::e2e {

struct RunResult {
  int status = -1;         // exit status; 128 + signal number when killed by a signal
  bool timed_out = false;  // killed because it outlived its timeout
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
};

inline constexpr std::chrono::milliseconds kDefaultTimeout{20000};

// Runs argv[0] (a path) with the arguments argv[1..] in `dir`, feeding `input` to its
// standard input and then closing it. The environment is inherited.
RunResult run_command(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                      std::string_view input, std::chrono::milliseconds timeout = kDefaultTimeout);

// A temporary directory that removes itself with everything in it.
class RunDir {
 public:
  RunDir();
  ~RunDir();
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Names are UTF-8 on every system (on Windows a plain string would be taken in the
  // C library's code page).
  std::filesystem::path file(std::string_view name) const {
    return path_ / std::u8string_view(reinterpret_cast<const char8_t*>(name.data()), name.size());
  }

  // Writes `bytes` exactly as given (no line-end translation), creating folders on
  // the way. An existing file of that name is removed first, never written through.
  void write(std::string_view name, std::string_view bytes) const;
  // The whole file as bytes; throws when it cannot be read.
  std::string read(std::string_view name) const;
  // True for anything of that name, a dangling symbolic link included.
  bool exists(std::string_view name) const;
  // Gives `name` the content of the file `from`, which no run writes: a hard link
  // where the file system makes one, so that a sample of megabytes shared by many runs
  // is written once, else a copy. A file of that name is removed first, and a later
  // write() or share() of the name replaces the link and leaves `from` as it was.
  void share(std::string_view name, const std::filesystem::path& from) const;

  // Gives `name` the content `bytes`: a link to `built` where that file holds exactly
  // these bytes (a file the build made, which no run writes), else written.
  void lay(std::string_view name, std::string_view bytes, const std::filesystem::path& built) const;

  // Runs tolvane-2 here without arguments, `input` as its console input.
  RunResult run(std::string_view input, std::chrono::milliseconds timeout = kDefaultTimeout) const;

 private:
  std::filesystem::path path_;
};

// The folder of the sample that plotgen makes with `options`: plot.txt and rec.txt,
// which no test writes (share() them into a run's folder). The native build makes the
// samples that tests/CMakeLists.txt names once per build, in the build tree, so that a
// sample of megabytes costs no test process a write. Any other sample, and every
// sample of a cross build, is made once per test program in a temporary folder that
// goes at its exit.
const std::filesystem::path& plot_sample(const std::vector<std::string>& options);

// What a stopped run left, counted: the lines of a file, and the receptors that
// standard output shows a LAT= LONG= line for.
inline std::size_t lines_in(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}
inline std::size_t shown_receptors(std::string_view out) {
  std::size_t n = 0;
  for (std::size_t at = out.find(" LAT= "); at != std::string_view::npos;
       at = out.find(" LAT= ", at + 1)) {
    ++n;
  }
  return n;
}

// What a whole run left: its status, standard output and error, and its two files.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::string air;
  std::string districts;
};

// Two runs that must leave the same, byte for byte.
void expect_same(const Outcome& a, const Outcome& b);

// The whole program in this process inside `work`: `args`, the console input
// `input`, and standard input, output and error on files there (.in, .out, .err);
// `capacity` receptors a pass, on at most `threads` threads (0: as many as it asks
// for). The outputs read are aq.txt and dist.txt, "(none)" for a file not there.
Outcome run_here(const RunDir& work, const std::vector<std::string>& args, const std::string& input,
                 std::size_t capacity, unsigned threads = 0);

// The lines of a text, each with its terminator.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace tolvane::e2e
