// The POSIX system calls of the program (Linux and the like).
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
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
#include <utility>

#include "system/platform.hpp"

namespace tolvane::platform {

std::string error_text(int error) {
  return std::strerror(error);
}

int open_for_reading(const std::string& name, int& error) {
  const int file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) error = errno;
  return file;
}

int open_for_writing(const std::string& name, int& error) {
  const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) error = errno;
  return file;
}

int open_existing_for_writing(const std::string& name, int& error) {
  const int file = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (file < 0) error = errno;
  return file;
}

bool is_missing(int error) {
  return error == ENOENT;
}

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

bool remove_file_at_stop(const char* name) {
  return ::unlink(name) == 0;
}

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

bool is_seekable(int file) {
  return ::lseek(file, 0, SEEK_CUR) >= 0;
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

std::int64_t read_some(int file, char* to, std::size_t size, int& error) {
  for (;;) {
    const ssize_t n = ::read(file, to, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    error = errno;
    return -1;
  }
}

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

std::optional<NodeIdentity> node_identity(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  return NodeIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      S_ISCHR(st.st_mode)};
}

std::optional<std::string> link_target(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
  const ssize_t n = ::readlink(name.c_str(), target.data(), target.size());
  if (n <= 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

std::size_t leaf_start(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool same_leaf(const std::string& a, const std::string& b) {
  return a == b;
}

std::uint64_t memory_for_data() {
  std::uint64_t bytes = UINT64_MAX;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4;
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

std::uint64_t address_space_left() {
  // What is taken now, in pages: the whole address space, and its data (the data
  // segment, the private writable mappings and the stack).
  std::uint64_t size = 0;
  std::uint64_t data = 0;
  bool known = false;
  {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t resident = 0, shared = 0, text = 0, lib = 0;
    known = static_cast<bool>(statm >> size >> resident >> shared >> text >> lib >> data);
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::uint64_t page_bytes = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  std::uint64_t left = UINT64_MAX;
  for (const auto& [resource, taken] : {std::pair{RLIMIT_AS, size}, std::pair{RLIMIT_DATA, data}}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    const std::uint64_t cap = limit.rlim_cur;
    // Without /proc what is taken is unknown: half the limit is kept for it.
    const std::uint64_t used = known ? taken * page_bytes : cap / 2;
    left = std::min(left, cap > used ? cap - used : 0);
  }
  return left;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

unsigned affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

void on_stop_signals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored at the start stays ignored: that is how nohup and a caller's
    // trap '' ask a program to run on through a logout or a Ctrl-C.
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

void ignore_file_size_signal() {
  ::signal(SIGXFSZ, SIG_IGN);
}

const char* stop_words() {
  return "Stopped by SIGINT (Ctrl-C), SIGTERM or SIGHUP, it ends by that signal\n"
         "(status 128 + its number: 130 for Ctrl-C); a signal ignored at the start\n"
         "(nohup) stays ignored.";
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
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the signal ends the process
}

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t) && std::is_integral_v<pthread_t>);

bool start_thread(ThreadMain run, void* argument, std::size_t stack_bytes, ThreadId& id) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  if (stack_bytes > 0) ::pthread_attr_setstacksize(&attr, stack_bytes);
  // A thread inherits the signal mask.
  sigset_t all, saved;
  sigfillset(&all);
  sigdelset(&all, SIGBUS);  // raised by the thread itself: see on_bus_error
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

namespace {

// The mappings open now, for the bus error handler: a page of one that the file no
// longer has (the file shrank) is replaced by zeros and the mapping marked, so the
// access that met it goes on instead of being jumped out of, and whoever read the
// mapping asks afterwards whether it still held the file (mapping_intact).
struct MappedRange {
  std::atomic<std::uintptr_t> begin{0};  // 0: the entry is free
  std::atomic<std::uintptr_t> end{0};
  std::atomic<int> lost{0};  // pages replaced by zeros
  int file = -1;             // the file mapped, and how many of its bytes
  std::int64_t size = 0;
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);
MappedRange g_mapped[16];
std::uintptr_t g_page = 0;

MappedRange* range_holding(std::uintptr_t at) {
  for (MappedRange& range : g_mapped) {
    const std::uintptr_t begin = range.begin.load();
    if (begin != 0 && begin <= at && at < range.end.load()) return &range;
  }
  return nullptr;
}

// A bus error inside a mapping: the pages from the one met to the mapping's end are
// past the file's end now, and become zeros (a read of every later page would fault
// as well). Any other bus error is not the program's to handle: with the default
// action back, it happens again and ends the process as it would have.
void on_bus_error(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (MappedRange* range = range_holding(at)) {
    range->lost.fetch_add(1);  // before the zeros: a reader that sees them sees this
    const std::uintptr_t page = at & ~(g_page - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), range->end.load() - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) return;
  }
  ::signal(SIGBUS, SIG_DFL);
}

bool bus_errors_handled() {
  static const bool handled = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    g_page = static_cast<std::uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  return handled;
}

}  // namespace

const char* map_for_reading(int file, std::int64_t size) {
  if (size <= 0 || static_cast<std::uint64_t>(size) > SIZE_MAX) return nullptr;
  // Under a limit of the address space the mapping would take room that the run's
  // memory may need: the file is read instead.
  struct rlimit space {};
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY) return nullptr;
  if (!bus_errors_handled()) return nullptr;
  void* start = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, file, 0);
  if (start == MAP_FAILED) return nullptr;
  // The pass goes through the file in order, many pieces at once: faults in the
  // mapping then read further ahead, so that a file not yet in the page cache
  // waits for the disk less often.
  ::posix_fadvise(file, 0, size, POSIX_FADV_SEQUENTIAL);
  ::madvise(start, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t end =
      (begin + static_cast<std::uintptr_t>(size) + g_page - 1) & ~(g_page - 1);
  for (MappedRange& range : g_mapped) {
    // A free entry's end is 0, so it holds no address until its end is stored.
    std::uintptr_t free = 0;
    if (!range.begin.compare_exchange_strong(free, begin)) continue;
    range.lost.store(0);
    range.file = file;
    range.size = size;
    range.end.store(end);
    return static_cast<const char*>(start);
  }
  ::munmap(start, static_cast<std::size_t>(size));  // no entry left: the file is read
  return nullptr;
}

void unmap(const char* start, std::int64_t size) {
  if (start == nullptr) return;
  ::munmap(const_cast<char*>(start), static_cast<std::size_t>(size));
  if (MappedRange* range = range_holding(reinterpret_cast<std::uintptr_t>(start))) {
    range->end.store(0);
    range->begin.store(0);
  }
}

void release_mapped(const char* start, std::int64_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || size <= 0) return;
  const auto mask = static_cast<std::uintptr_t>(page) - 1;
  const auto begin = (reinterpret_cast<std::uintptr_t>(start) + mask) & ~mask;
  const auto end =
      (reinterpret_cast<std::uintptr_t>(start) + static_cast<std::uintptr_t>(size)) & ~mask;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

bool mapping_intact(const char* start) {
  const MappedRange* range = range_holding(reinterpret_cast<std::uintptr_t>(start));
  if (range == nullptr) return true;
  if (range->lost.load() != 0) return false;
  // The page that holds the file's new end reads as zeros past it without a fault.
  struct stat st {};
  return ::fstat(range->file, &st) == 0 && st.st_size >= range->size;
}

void populate_for_writing(void* start, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const auto mask = static_cast<std::uintptr_t>(page) - 1;
  const auto begin = (reinterpret_cast<std::uintptr_t>(start) + mask) & ~mask;
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~mask;
  // A system older than Linux 5.14 refuses the advice: the pages then come in as
  // they are written.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)size;
#endif
}

}  // namespace tolvane::platform
