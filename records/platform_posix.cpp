// The POSIX system calls of the program (Linux and the like).
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <type_traits>

#include "records/platform.hpp"

namespace tolvane::platform {

std::string error_text(int error) {
  return std::strerror(error);
}

int open_for_reading(const std::string& name, int& error) {
  const int file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) error = errno;
  return file;
}

// There is no O_TRUNC, so an existing file keeps its bytes until they are overwritten or cut_file
// shortens it. A new file gets mode 0666 less the process's umask.
int open_for_writing(const std::string& name, int& error) {
  const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) error = errno;
  return file;
}

// Without O_CREAT a missing name fails with ENOENT, the code that is_missing tests for.
int open_existing_for_writing(const std::string& name, int& error) {
  const int file = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0) error = errno;
  return file;
}

bool is_missing(int error) {
  return error == ENOENT;
}

// LOCK_NB makes a held lock return at once instead of waiting. `busy` tells that case from a real
// failure, but `error` is set in both. The lock belongs to the open file, so it ends when the last
// descriptor of that opening is closed.
bool lock_file(int file, bool& busy, int& error) {
  busy = false;
  while (::flock(file, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    busy = errno == EWOULDBLOCK;
    error = errno;
    return false;
  }
  return true;
}

bool remove_file(const std::string& name) {
  return ::unlink(name.c_str()) == 0;
}

// An interrupted close is not repeated: Linux has already released the descriptor by then, and
// another thread may have been given the same number.
int close_file(int file) {
  return ::close(file) == 0 ? 0 : errno;
}

bool is_directory(int file) {
  struct stat st {};
  return ::fstat(file, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(int file) {
  struct stat st {};
  return ::fstat(file, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_terminal(int file) {
  return ::isatty(file) == 1;
}

int terminal_columns(int file) {
  winsize size{};
  return ::ioctl(file, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Every terminal of this system takes the sequence.
bool begin_line_redraw(int file) {
  return is_terminal(file);
}

void end_line_redraw(int) {}

bool file_size(int file, std::int64_t& size, int& error) {
  struct stat st {};
  if (::fstat(file, &st) != 0) {
    error = errno;
    return false;
  }
  size = st.st_size;
  return true;
}

// A single successful read may give fewer bytes than asked for; 0 means the end of the file. Only
// an interruption by a signal is retried.
std::int64_t read_some(int file, char* to, std::size_t size, int& error) {
  for (;;) {
    const ssize_t n = ::read(file, to, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    error = errno;
    return -1;
  }
}

// Repeats short reads until `size` bytes are there. At the end of the file `error` stays
// untouched, so a caller that tells the end from a failure must clear it first. Asked for 10 bytes
// where 6 remain, it gets 6, then 0, and returns 6.
std::size_t read_at(int file, char* to, std::size_t size, std::int64_t offset, int& error) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(file, to + got, size - got, offset + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// On failure `left` counts the unwritten bytes at the tail: if 60 of 100 bytes go out and the next
// write fails, `left` is 40.
bool write_all(int file, const char* data, std::size_t size, int& error, std::size_t& left) {
  while (size > 0) {
    const ssize_t n = ::write(file, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      left = size;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  left = 0;
  return true;
}

bool seek_to(int file, std::int64_t offset, int& error) {
  if (::lseek(file, offset, SEEK_SET) < 0) {
    error = errno;
    return false;
  }
  return true;
}

// A `size` beyond the present end lengthens the file with zero bytes. The file position does not
// move.
bool cut_file(int file, std::int64_t size, int& error) {
  if (::ftruncate(file, size) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool name_exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

// Device and inode together identify a file, whatever path leads to it. stat follows symbolic
// links, so a link and its target give the same identity.
std::optional<NodeIdentity> node_identity(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  return NodeIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      S_ISCHR(st.st_mode)};
}

std::optional<std::string> link_target(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  // Some links, such as those under /proc, report a size of 0, hence the fallback of 4096 bytes.
  // readlink writes no terminating zero; its count sets the final length below.
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
  const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
  if (n <= 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// "a/b.txt" gives 2 and "b.txt" gives 0. A name ending in a slash gives its own length, an empty
// leaf.
std::size_t leaf_start(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool same_leaf(const std::string& a, const std::string& b) {
  return a == b;
}

// Takes the smallest of a quarter of the physical memory and half of each limit in force. With 16
// GiB of memory, a 6 GiB address space limit and a 4 GiB group limit, the candidates are 4, 3 and
// 2 GiB, so the result is 2 GiB. UINT64_MAX is returned when nothing is known.
std::uint64_t memory_for_data() {
  std::uint64_t bytes = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4;
  }
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur / 2);
    }
  }
  // The control group (version 2) this process runs in: "max" means no limit.
  std::ifstream group("/sys/fs/cgroup/memory.max");
  std::string limit;
  if (group >> limit && limit != "max") {
    const std::uint64_t max = std::strtoull(limit.c_str(), nullptr, 10);
    if (max > 0) bytes = std::min<std::uint64_t>(bytes, max / 2);
  }
  return bytes;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// 0 means the count could not be found, for example when the kernel's mask is larger than
// cpu_set_t.
unsigned affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

// The mask holds back the other stop signals while one is being handled. SA_RESTART is not set, so
// a blocked call may return EINTR, which the read and write loops above retry.
void on_stop_signals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// With the signal ignored, a write past the file size limit fails with EFBIG and reaches the
// caller through write_all instead of ending the process.
void ignore_file_size_signal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

const char* stop_words() {
  return "Stopped by SIGINT (Ctrl-C), SIGTERM or SIGHUP, it ends by that signal\n"
         "(status 128 + its number: 130 for Ctrl-C).";
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

void die_by_signal(int signal) {
  ::signal(signal, SIG_DFL);
  // A signal is normally blocked while its own handler runs. Unless it is unblocked here, raise
  // would leave it pending and the exit below would be reached.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the signal ends the process
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t) && std::is_integral_v<pthread_t>);

// The new thread starts with signals blocked, so stop signals go to threads that still accept
// them. The caller's mask is put back whether or not the start succeeds, and `id` is set only on
// success.
bool start_thread(ThreadMain run, void* argument, std::size_t stack_bytes, ThreadId& id) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  if (stack_bytes > 0) ::pthread_attr_setstacksize(&attr, stack_bytes);
  // A thread inherits the signal mask.
  sigset_t all, saved;
  sigfillset(&all);
  sigdelset(&all, SIGBUS);  // raised by the thread itself: see read_mapped
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_t thread{};
  const bool started = ::pthread_create(&thread, &attr, run, argument) == 0;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::pthread_attr_destroy(&attr);
  if (started) id.handle = static_cast<std::uintptr_t>(thread);
  return started;
}

void join_thread(ThreadId id) {
  ::pthread_join(static_cast<pthread_t>(id.handle), nullptr);
}

void share_one_allocator_arena() {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

const char* map_for_reading(int file, std::int64_t size) {
  if (size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return nullptr;
  // Under a limit of the address space the mapping would take room that the run's
  // memory may need: the file is read instead.
  struct rlimit space {};
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY) return nullptr;
  void* start = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, file, 0);
  return start == MAP_FAILED ? nullptr : static_cast<const char*>(start);
}

void unmap(const char* start, std::int64_t size) {
  if (start != nullptr) ::munmap(const_cast<char*>(start), static_cast<std::size_t>(size));
}

// Rounds inwards to whole pages, because a page at either edge also holds neighbouring bytes. With
// 4096-byte pages, start 5000 and size 10000 release only 8192 to 12288. Released pages are read
// from the file again when next touched.
void release_mapped(const char* start, std::int64_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || size <= 0) return;
  const auto mask = static_cast<std::uintptr_t>(page) - 1;
  const auto begin = (reinterpret_cast<std::uintptr_t>(start) + mask) & ~mask;
  const auto end =
      (reinterpret_cast<std::uintptr_t>(start) + static_cast<std::uintptr_t>(size)) & ~mask;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace {

// The guard of the mapped read running on this thread, if any. Volatile, and fenced
// below: the handler reads it between the program's own accesses.
thread_local sigjmp_buf* volatile t_mapped_read = nullptr;

// A bus error in a guarded read is a mapped page that the file no longer has: the
// read is abandoned. Any other is not the program's to handle: with the default
// action back, it happens again and ends the process as it would have.
void on_bus_error(int) {
  if (sigjmp_buf* guard = t_mapped_read) {
    // Cleared before the jump, so a later bus error cannot jump into a frame that has already
    // returned.
    t_mapped_read = nullptr;
    ::siglongjmp(*guard, 1);
  }
  ::signal(SIGBUS, SIG_DFL);
}

}  // namespace

// False means the handler could not be installed or the read was abandoned midway, so results in
// `context` may be partial. The jump runs no destructors: `read` must not hold locks or objects
// that need them. Calls do not nest, since an inner one clears the guard of the outer.
bool read_mapped(void (*read)(void*), void* context) {
  static const bool handled = [] {
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    // Not blocked while handled: the jump out leaves the thread's mask as it was.
    action.sa_flags = SA_NODEFER;
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  if (!handled) return false;
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) return false;
  // Set only after sigsetjmp has filled the buffer. The fences stop the compiler from moving the
  // accesses in `read` outside the guarded stretch.
  t_mapped_read = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  read(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_mapped_read = nullptr;
  return true;
}

// Only advice to the kernel: the contents stay as they are and a refusal is ignored. The range
// shrinks to whole pages, so a block that contains none is skipped.
void prefer_large_pages(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const auto mask = static_cast<std::uintptr_t>(page) - 1;
  const auto begin = (reinterpret_cast<std::uintptr_t>(start) + mask) & ~mask;
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~mask;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace tolvane::platform
