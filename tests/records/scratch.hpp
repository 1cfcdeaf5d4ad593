// A scratch directory per test, and whole-file reads and writes for checking bytes.
#pragma once

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "records/error.hpp"

#ifdef _WIN32
// Files opened by the tests themselves are binary, and not inherited, as on POSIX.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_BINARY | _O_NOINHERIT)
#endif
#endif

namespace tolvane::testing {

// A new, empty folder under the system's temporary folder, named `prefix` and a
// random suffix: created, not merely named, so that two tests never share one.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(random() % 1000000007u));
    if (std::filesystem::create_directory(path)) return path;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// One word for the shell that std::system uses: sh on POSIX, cmd.exe on Windows.
inline std::string shell_quoted(const std::string& word) {
#ifdef _WIN32
  // cmd.exe keeps everything between double quotes; a command line that begins with
  // a quote needs one more pair around it all, which run_shell adds.
  return "\"" + word + "\"";
#else
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

#ifdef _WIN32
// Under load Wine now and then fails a process start: the new process ends in Wine's
// loader before any of its program has run. `start()` is made again, at most four
// times and each time with a note on standard error, while `not_started` says of its
// result that the start itself failed; the last result is returned.
template <typename Start, typename NotStarted>
auto start_past_wine_failures(Start start, NotStarted not_started) {
  constexpr int kStarts = 4;
  for (int attempt = 1;; ++attempt) {
    const auto result = start();
    if (!not_started(result) || attempt == kStarts) return result;
    std::fprintf(stderr, "note: Wine failed to start a program (start %d of %d); again\n", attempt,
                 kStarts);
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
  }
}
#endif

// Runs a command line through the shell; its exit status, -1 when it did not exit.
inline int run_shell(const std::string& command) {
#ifdef _WIN32
  // cmd.exe gives 9009 when it cannot start the command, and std::system -1 when
  // cmd.exe itself does not start. The commands here start programs of the build.
  return start_past_wine_failures([&] { return std::system(("\"" + command + "\"").c_str()); },
                                  [](int status) { return status == 9009 || status == -1; });
#else
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

// Runs `body` and returns the fault it throws, if any.
template <typename Body>
std::optional<RecordError> fault_of(Body body) {
  try {
    body();
  } catch (const RecordFailure& failure) {
    return failure.error();
  }
  return std::nullopt;
}

class ScratchDir {
 public:
  ScratchDir() : path_(make_temp_folder("tolvane-")) {}
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

inline std::string read_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const std::string& name, int flags) : fd_(::open(name.c_str(), flags | O_CLOEXEC, 0666)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + name);
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace tolvane::testing
