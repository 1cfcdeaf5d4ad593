/*
 * Starts programs for the tests in scratch folders and collects their exit status, output and
 * error text. One run_command per platform feeds the input through a pipe while it gathers both
 * output streams, and kills a run that outlasts its time limit. RunDir owns a folder that is
 * deleted with it, and its run method passes that folder to run_command. plot_sample keeps
 * generated plot folders for the life of the process, and share or lay can put such files into a
 * RunDir as links. run_here skips the child process and calls the program's entry function inside
 * the test itself, for comparison through Outcome values.
 */
#include "tests/run/driver.hpp"

#include "tests/run/start_windows.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "run/program.hpp"
#include "system/workers.hpp"
#include "tests/records/scratch.hpp"

namespace tolvane::e2e {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Clearing h makes a second close do nothing, so run_command can close a pipe end early and
  // leave the destructor to handle the rest.
  void close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

std::wstring wide(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered before the
  // call.
  if (text.empty()) return {};
  // The first call has no output buffer and just returns the length in UTF-16 units, which can be
  // less than the byte count: a two-byte é gives 1.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument as the C runtime of the started program splits its command line:
// quoted, backslashes doubled only where they stand before a quote.
std::wstring quoted_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows whether they need doubling. Before
    // a quote, n of them become 2n + 1, the last one escaping the quote: one backslash and a quote
    // come out as three backslashes and a quote. Before other characters they stay as they are.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// A pipe of which only the child's end is inherited.
void make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) fail("CreatePipe");
  // CreatePipe makes both ends inheritable here. A child that inherited our end of its own input
  // pipe would hold it open for writing and wait forever for the end of input.
  const HANDLE ours = child_reads ? write_end.h : read_end.h;
  if (!SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0)) fail("SetHandleInformation");
}

// Everything the pipe brings until the child's end is closed.
void drain(HANDLE from, std::string& text) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
}

}  // namespace

// The command is a mutable string because CreateProcessW may write into that buffer. Handle
// inheritance is on (TRUE), which the redirected standard streams need.
bool start_process(const std::wstring& program, std::wstring& command, DWORD flags,
                   const fs::path& dir, STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
  const DWORD error = tolvane::testing::start_past_wine_failures(
      [&]() -> DWORD {
        return CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                              nullptr, dir.wstring().c_str(), &startup, &process)
                   ? ERROR_SUCCESS
                   : GetLastError();
      },
      [](DWORD e) { return e == ERROR_INTERNAL_ERROR; });
  // Puts the error of the start back as the thread's last error, since the caller's fail reads it
  // with GetLastError.
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

RunResult run_command(const fs::path& dir, const std::vector<std::string>& argv,
                      std::string_view input, std::chrono::milliseconds timeout) {
  if (argv.empty()) throw std::invalid_argument("run_command: no program");
  std::wstring command_line;
  for (const std::string& a : argv) {
    if (!command_line.empty()) command_line += L' ';
    command_line += quoted_argument(wide(a));
  }
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  make_pipe(in_read, in_write, true);
  make_pipe(out_read, out_write, false);
  make_pipe(err_read, err_write, false);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read.h;
  startup.hStdOutput = out_write.h;
  startup.hStdError = err_write.h;
  PROCESS_INFORMATION process{};
  const std::wstring program = wide(argv[0]);
  if (!start_process(program, command_line, CREATE_NO_WINDOW, dir, startup, process)) {
    fail("CreateProcessW");
  }
  Handle child, thread;
  child.h = process.hProcess;
  thread.h = process.hThread;
  // The child has its own copies of these ends by now. If ours stayed open, the reads in drain
  // would not end when the child exits, and the joins below would hang.
  in_read.close();
  out_write.close();
  err_write.close();

  RunResult result;
  // A program that stops reading before its input is used up makes the write fail
  // (the pipe is broken): the rest of the input is dropped.
  std::thread feeder([&] {
    std::size_t sent = 0;
    while (sent < input.size()) {
      DWORD n = 0;
      const auto want = static_cast<DWORD>(std::min<std::size_t>(input.size() - sent, 65536));
      if (!WriteFile(in_write.h, input.data() + sent, want, &n, nullptr)) break;
      sent += n;
    }
    // Closing the write end is what tells the child that its input is over; this also happens
    // after a failed write.
    in_write.close();
  });
  // Each output has its own thread, so a child that fills one pipe is not held up while the other
  // is being read. The two strings are separate, and result is returned after both joins.
  std::thread out_reader([&] { drain(out_read.h, result.out); });
  std::thread err_reader([&] { drain(err_read.h, result.err); });

  const DWORD waited = WaitForSingleObject(child.h, static_cast<DWORD>(timeout.count()));
  if (waited != WAIT_OBJECT_0) {
    // 137 is 128 + 9, the status the POSIX version reports for a child killed by SIGKILL, so a
    // timeout looks alike on both platforms. Termination is asynchronous, hence the second wait
    // before the exit code is read.
    TerminateProcess(child.h, 137);
    WaitForSingleObject(child.h, INFINITE);
    result.timed_out = true;
  }
  feeder.join();
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(child.h, &code);
  result.status = static_cast<int>(code);
  return result;
}

#else

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec drops these descriptors in the started program, where just the dup2 copies
    // survive. Otherwise the child would keep the write end of its own input open and not see it
    // end.
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// A program that stops reading before its input is used up must not take the test
// down with SIGPIPE: the signal is ignored while a run lasts.
class IgnoreSigpipe {
 public:
  // The signal's handling belongs to the whole process, so the former action is saved here and put
  // back by the destructor.
  IgnoreSigpipe() { ::sigaction(SIGPIPE, &ignore(), &saved_); }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  static const struct sigaction& ignore() {
    static struct sigaction action = [] {
      struct sigaction a {};
      a.sa_handler = SIG_IGN;
      sigemptyset(&a.sa_mask);
      return a;
    }();
    return action;
  }
  struct sigaction saved_ {};
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void become(const fs::path& dir, char* const* argv, const Pipe& in, const Pipe& out,
                         const Pipe& err) {
  ::signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
  // dup2 clears close-on-exec on the copies, so 0, 1 and 2 stay open across exec. Failures leave
  // through _exit, which skips the exit handlers and buffered output copied from the parent; the
  // caller sees 126 for a failed setup and 127 for a failed exec.
  if (::dup2(in.read_end, 0) < 0 || ::dup2(out.write_end, 1) < 0 || ::dup2(err.write_end, 2) < 0) {
    ::_exit(126);
  }
  // Comes before execv, so a relative program path is looked up from dir, not from the test's
  // folder.
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  ::execv(argv[0], argv);
  ::_exit(127);
}

}  // namespace

RunResult run_command(const fs::path& dir, const std::vector<std::string>& argv,
                      std::string_view input, std::chrono::milliseconds timeout) {
  if (argv.empty()) throw std::invalid_argument("run_command: no program");
  // execv takes pointers to mutable characters, so the arguments are copied. The pointer array is
  // built before the fork because the child must not allocate, and args must not change while raw
  // points into it.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);

  IgnoreSigpipe sigpipe_guard;
  Pipe in, out, err;
  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) become(dir, raw.data(), in, out, err);
  // While the parent held a write end of an output pipe, reading that pipe could not reach its
  // end, even after the child had exited.
  in.close_read();
  out.close_write();
  err.close_write();
  if (input.empty()) in.close_write();

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t sent = 0;
  // The run counts as finished when both outputs have reached their end. The deadline covers the
  // whole run, so the remaining time is worked out afresh in each round.
  while (out.read_end >= 0 || err.read_end >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    // A closed end is -1, which poll skips with revents set to 0, so the code below does not touch
    // it.
    pollfd fds[3] = {
        {in.write_end, POLLOUT, 0}, {out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::write(in.write_end, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A closed pipe means the program stopped reading: the rest of the input is dropped.
      if (n < 0 && errno != EINTR && errno != EAGAIN) sent = input.size();
      if (sent == input.size()) in.close_write();
    }
    for (int i = 1; i < 3; ++i) {
      // A hang-up also sets revents, so the read below takes what is left in the pipe and then
      // gets 0, the end of the stream.
      if (fds[i].revents == 0) continue;
      Pipe& pipe = i == 1 ? out : err;
      std::string& text = i == 1 ? result.out : result.err;
      char buffer[65536];
      const ssize_t n = ::read(pipe.read_end, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        pipe.close_read();
      }
    }
  }
  // The loop can end with input unsent, and a child still reading would then wait for more while
  // waitpid waits for the child.
  in.close_write();

  int raw_status = 0;
  // Also collects a child killed at the deadline, which would otherwise stay a zombie. Its status
  // becomes 128 + 9 = 137.
  while (::waitpid(pid, &raw_status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (WIFEXITED(raw_status))
    result.status = WEXITSTATUS(raw_status);
  else if (WIFSIGNALED(raw_status))
    result.status = 128 + WTERMSIG(raw_status);
  return result;
}

#endif

RunDir::RunDir() : path_(testing::make_temp_folder("tolvane-run-")) {}

RunDir::~RunDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

void RunDir::write(std::string_view name, std::string_view bytes) const {
  const fs::path target = file(name);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  // The name may be a link to a shared sample, which must keep its content.
  fs::remove(target);
  std::ofstream stream(target, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) throw std::runtime_error("cannot write " + target.string());
}

std::string RunDir::read(std::string_view name) const {
  std::ifstream stream(file(name), std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + file(name).string());
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void RunDir::share(std::string_view name, const fs::path& from) const {
  // An existing file of the name may be a link to another sample.
  fs::remove(file(name));
  std::error_code failed;
  // A hard link costs no copying but shares its content with the sample, so a change made in place
  // would reach both. Where no link can be made, as across file systems, the file is copied.
  fs::create_hard_link(from, file(name), failed);
  if (failed) fs::copy_file(from, file(name), fs::copy_options::overwrite_existing);
}

void RunDir::lay(std::string_view name, std::string_view bytes, const fs::path& built) const {
  std::error_code missing;
  // The size is compared first, so a built file of another length is not read. A missing one sets
  // the error code and falls through to write; either way name ends up holding exactly bytes.
  if (fs::file_size(built, missing) == bytes.size() && !missing) {
    std::ifstream stream(built, std::ios::binary);
    const std::string held{std::istreambuf_iterator<char>(stream),
                           std::istreambuf_iterator<char>()};
    if (held == bytes) return share(name, built);
  }
  write(name, bytes);
}

bool RunDir::exists(std::string_view name) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing.
  return fs::symlink_status(file(name), ignored).type() != fs::file_type::not_found;
}

RunResult RunDir::run(std::string_view input, std::chrono::milliseconds timeout) const {
  return run_command(path_, {TOLVANE_BINARY}, input, timeout);
}

namespace {

// The folder name of a sample: its options with every character but letters, digits,
// ',', '.' and '-' as '_', as tests/CMakeLists.txt names it.
std::string sample_name(const std::vector<std::string>& options) {
  // For example, the options --size and 3,4 give plot_--size_3,4.
  std::string name = "plot";
  for (const std::string& option : options) {
    name += '_';
    for (const char c : option) {
      const bool kept =
          std::isalnum(static_cast<unsigned char>(c)) || c == ',' || c == '.' || c == '-';
      name += kept ? c : '_';
    }
  }
  return name;
}

}  // namespace

const fs::path& plot_sample(const std::vector<std::string>& options) {
  static std::mutex guard;
  static std::map<std::string, fs::path> found;
  // Owns the folders generated here: destroying a RunDir deletes its folder, so they must live as
  // long as the paths in found.
  static std::vector<std::unique_ptr<RunDir>> made;
  // Held through the generation too, so a second caller with the same options waits and gets the
  // finished folder. The returned reference stays valid after unlocking because a std::map does
  // not move its entries on insertion.
  const std::lock_guard<std::mutex> lock(guard);
  const std::string name = sample_name(options);
  if (auto it = found.find(name); it != found.end()) return it->second;
#ifdef TOLVANE_SAMPLES
  const fs::path built = fs::path(TOLVANE_SAMPLES) / name;
  if (fs::exists(built / "plot.txt") && fs::exists(built / "rec.txt")) return found[name] = built;
#endif
  auto dir = std::make_unique<RunDir>();
  std::vector<std::string> argv = {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt"};
  argv.insert(argv.end(), options.begin(), options.end());
  const RunResult r = run_command(dir->path(), argv, "");
  // Thrown before anything is recorded: the unfinished folder goes with dir, and a later call
  // tries again.
  if (r.status != 0) throw std::runtime_error("plotgen " + name + ": " + r.err);
  made.push_back(std::move(dir));
  return found[name] = made.back()->path();
}

Outcome run_here(const RunDir& work, const std::vector<std::string>& args, const std::string& input,
                 std::size_t capacity, unsigned threads) {
  work.write(".in", input);
  const std::string in_name = work.file(".in").string();
  const std::string out_name = work.file(".out").string();
  const std::string err_name = work.file(".err").string();
  const int in = ::open(in_name.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_TRUE(in >= 0 && out >= 0 && err >= 0);
  const fs::path saved = fs::current_path();
  // The current folder and the worker hooks belong to the whole process, so calls must not
  // overlap. Relative names given to the program resolve in work, as they do for a child started
  // there.
  fs::current_path(work.path());
  // A threads value of 0 leaves the hook as it is; another value is set for this run and reset
  // after it.
  if (threads > 0) worker_hooks().max_started = threads;
  Outcome o;
  o.status = run_program(args, in, out, err, capacity);
  worker_hooks() = {};
  fs::current_path(saved);
  ::close(in);
  ::close(out);
  ::close(err);
  o.out = work.read(".out");
  o.err = work.read(".err");
  // The marker tells a file that was not written from an empty one. The run has to name its
  // outputs aq.txt and dist.txt for them to be found here.
  o.air = work.exists("aq.txt") ? work.read("aq.txt") : "(none)";
  o.districts = work.exists("dist.txt") ? work.read("dist.txt") : "(none)";
  return o;
}

void expect_same(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  // Compared as a bool so that a mismatch prints this short message and not both files in full.
  EXPECT_TRUE(a.air == b.air) << "air quality files differ";
  EXPECT_TRUE(a.districts == b.districts) << "districts files differ";
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // The newline stays with its line, so the pieces joined give the text back. The text a\nb
    // gives a\n and b, a\n gives one line, and empty text gives none.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

}  // namespace tolvane::e2e
