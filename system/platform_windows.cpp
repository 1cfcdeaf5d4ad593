// The Windows system calls of the program. Files are C library file numbers, as on
// POSIX, but every operation goes to the Win32 handle beneath them, so nothing is
// translated on the way: no CR LF rewriting, no Ctrl-Z as end of file, 64-bit sizes
// and offsets throughout. Names are UTF-8 and reach the system as wide characters.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
// CommandLineToArgvW
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "system/platform.hpp"

namespace tolvane::platform {

namespace {

// The standard streams in binary mode from the start, for everything that still goes
// through the C library (a message printed by a test, a tool).
[[maybe_unused]] const bool binary_streams = [] {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  return true;
}();

HANDLE handle_of(int file) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(file));
}

// A file that another program (a spreadsheet, an editor) holds open without letting
// others write it: an error of Windows alone, which the C library has no number for.
constexpr int kHeldOpen = 10001;

// The C library's error numbers are what the rest of the program reports: the same
// words as on POSIX for the same fault.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_SHARING_VIOLATION:
      return kHeldOpen;
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

// A UTF-8 name as the wide-character APIs take it; false for bytes that are not
// UTF-8 (such a name cannot stand for any file).
bool wide(const std::string& text, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return true;
}

std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Opens through CreateFileW and hands the handle to the C library as a binary file
// number. Folders open too (for reading), so that they can be told apart from files
// that cannot be read.
int open_handle(const std::string& name, DWORD access, DWORD disposition, int flags, int& error) {
  std::wstring w;
  if (name.empty() || !wide(name, w)) {
    error = ENOENT;
    return kNoFile;
  }
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(w.c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(w.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    error = folder ? EISDIR : errno_of(code);
    return kNoFile;
  }
  if ((access & GENERIC_WRITE) != 0) {
    // A folder opens, but is no file to write into.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      CloseHandle(h);
      error = EISDIR;
      return kNoFile;
    }
  }
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (file < 0) {
    error = EMFILE;
    CloseHandle(h);
    return kNoFile;
  }
  return file;
}

bool file_information(int file, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE h = handle_of(file);
  return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info) != 0;
}

// A console read gives wide characters: they arrive as UTF-8, like everything else.
std::int64_t read_console(HANDLE h, char* to, std::size_t size, int& error) {
  // Each UTF-16 unit becomes at most three bytes.
  const DWORD units = static_cast<DWORD>(size / 3 > 4096 ? 4096 : size / 3);
  if (units == 0) {
    error = EINVAL;
    return -1;
  }
  std::vector<wchar_t> buffer(units);
  DWORD got = 0;
  if (!ReadConsoleW(h, buffer.data(), units, &got, nullptr)) {
    error = errno_of(GetLastError());
    return -1;
  }
  const std::string text = utf8(buffer.data(), static_cast<int>(got));
  std::memcpy(to, text.data(), text.size());
  return static_cast<std::int64_t>(text.size());
}

}  // namespace

std::string error_text(int error) {
  if (error == kHeldOpen) return "another program has it open";
  return std::strerror(error);
}

int open_for_reading(const std::string& name, int& error) {
  return open_handle(name, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, error);
}

int open_for_writing(const std::string& name, int& error) {
  return open_handle(name, GENERIC_WRITE, OPEN_ALWAYS, _O_WRONLY, error);
}

int open_existing_for_writing(const std::string& name, int& error) {
  return open_handle(name, GENERIC_WRITE, OPEN_EXISTING, _O_WRONLY, error);
}

bool is_missing(int error) {
  return error == ENOENT;
}

bool lock_file(int file, bool& busy, int& error) {
  OVERLAPPED whole{};
  busy = false;
  if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &whole)) {
    return true;
  }
  const DWORD code = GetLastError();
  busy = code == ERROR_LOCK_VIOLATION;
  error = errno_of(code);
  return false;
}

bool remove_file(const std::string& name) {
  std::wstring w;
  return wide(name, w) && DeleteFileW(w.c_str()) != 0;
}

bool remove_file_at_stop(const char* name) {
  wchar_t w[4096];
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, w, 4096);
  return n > 0 && DeleteFileW(w) != 0;
}

int close_file(int file) {
  return _close(file) == 0 ? 0 : errno;
}

bool is_directory(int file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return file_information(file, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_regular_file(int file) {
  const HANDLE h = handle_of(file);
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && !is_directory(file);
}

bool is_terminal(int file) {
  // _isatty is also true for NUL and any other character device: only a console counts.
  return is_console(handle_of(file));
}

bool is_seekable(int file) {
  const HANDLE h = handle_of(file);
  return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

int terminal_columns(int file) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(handle_of(file), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif
// The console's mode before the program asked for the sequences.
bool g_mode_changed = false;
DWORD g_mode_before_redraw = 0;
}  // namespace

// A console of Windows 10 and later takes the sequence once asked to; an older one
// refuses, and shows no progress line.
bool begin_line_redraw(int file) {
  const HANDLE h = handle_of(file);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  g_mode_before_redraw = mode;
  g_mode_changed = true;
  return true;
}

void end_line_redraw(int file) {
  if (!g_mode_changed) return;
  SetConsoleMode(handle_of(file), g_mode_before_redraw);
  g_mode_changed = false;
}

bool file_size(int file, std::int64_t& size, int& error) {
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(handle_of(file), &n)) {
    error = errno_of(GetLastError());
    return false;
  }
  size = n.QuadPart;
  return true;
}

std::int64_t read_some(int file, char* to, std::size_t size, int& error) {
  const HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) {
    error = EBADF;
    return -1;
  }
  if (is_console(h)) return read_console(h, to, size, error);
  const DWORD want = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
  DWORD got = 0;
  if (!ReadFile(h, to, want, &got, nullptr)) {
    const DWORD code = GetLastError();
    // The writer of a pipe has closed it: the end of the input.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    error = is_directory(file) ? EISDIR : errno_of(code);
    return -1;
  }
  return got;
}

// ReadFile at an offset moves the file position of a handle opened for ordinary
// reading: the one caller that reads by offset, the parallel scan, positions the
// channel itself afterwards.
std::size_t read_at(int file, char* to, std::size_t size, std::int64_t offset, int& error) {
  const HANDLE h = handle_of(file);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t left = size - got;
    const DWORD want = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    OVERLAPPED at{};
    const auto where = static_cast<std::uint64_t>(offset) + got;
    at.Offset = static_cast<DWORD>(where & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD n = 0;
    if (!ReadFile(h, to + got, want, &n, &at)) {
      const DWORD code = GetLastError();
      if (code != ERROR_HANDLE_EOF) error = errno_of(code);
      break;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool write_all(int file, const char* data, std::size_t size, int& error, std::size_t& left) {
  const HANDLE h = handle_of(file);
  if (size > 0 && is_console(h)) {
    // A console shows wide characters: UTF-8 text is handed over as such. Short text
    // is converted on the stack: the interrupt report is written while the program's
    // main thread stands still, perhaps inside the heap.
    wchar_t small[8192];
    const int length = size < 8192 ? static_cast<int>(size) : 0;
    int units = length > 0
                    ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, data, length, small, 8192)
                    : 0;
    const wchar_t* text = small;
    std::wstring large;
    if (length == 0 && wide(std::string(data, size), large)) {
      text = large.data();
      units = static_cast<int>(large.size());
    }
    DWORD shown = 0;
    if (units > 0 && WriteConsoleW(h, text, static_cast<DWORD>(units), &shown, nullptr)) {
      left = 0;
      return true;
    }
  }
  while (size > 0) {
    const DWORD want = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    DWORD n = 0;
    if (!WriteFile(h, data, want, &n, nullptr) || n == 0) {
      error = h == INVALID_HANDLE_VALUE ? EBADF : errno_of(GetLastError());
      if (n == 0 && error == EIO) error = ENOSPC;
      left = size;
      return false;
    }
    data += n;
    size -= n;
  }
  left = 0;
  return true;
}

bool seek_to(int file, std::int64_t offset, int& error) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN)) {
    error = errno_of(GetLastError());
    return false;
  }
  return true;
}

bool cut_file(int file, std::int64_t size, int& error) {
  // Sets the end of the file without moving the position, as ftruncate does.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end)) {
    error = errno_of(GetLastError());
    return false;
  }
  return true;
}

bool name_exists(const std::string& name) {
  std::wstring w;
  return !name.empty() && wide(name, w) && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The volume serial number and the file index: the C library's st_ino is 0 for
// every file here.
std::optional<NodeIdentity> node_identity(const std::string& name) {
  std::wstring w;
  if (name.empty() || !wide(name, w)) return std::nullopt;
  if (w.size() == 2 && w[1] == L':') w += L'.';  // C: is drive C's current folder
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // NUL, CON and the like are devices in every folder, with no file index.
  if (GetFileType(h) == FILE_TYPE_CHAR) {
    CloseHandle(h);
    NodeIdentity device;
    device.character_device = true;
    return device;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return NodeIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Symbolic links need a privilege most users lack and are not followed here.
std::optional<std::string> link_target(const std::string&) {
  return std::nullopt;
}

std::size_t leaf_start(const std::string& name) {
  const std::size_t separator = name.find_last_of("/\\");
  std::size_t start = separator == std::string::npos ? 0 : separator + 1;
  // A drive letter with a relative name after it: C:name is in drive C's current folder.
  if (start == 0 && name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    start = 2;
  }
  return start;
}

namespace {
// Windows drops the dots and blanks that end a name: aq.txt. and aq.txt name one file.
void drop_name_ending(std::wstring& leaf) {
  while (!leaf.empty() && (leaf.back() == L'.' || leaf.back() == L' ')) leaf.pop_back();
}
}  // namespace

bool same_leaf(const std::string& a, const std::string& b) {
  std::wstring wa, wb;
  if (!wide(a, wa) || !wide(b, wb)) return a == b;
  drop_name_ending(wa);
  drop_name_ending(wb);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

std::uint64_t memory_for_data() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return std::min<std::uint64_t>(status.ullTotalPhys / 4, status.ullTotalVirtual / 2);
}

std::uint64_t address_space_left() {
  // A job's memory limit is not looked at: the run sizes itself by memory_for_data.
  return UINT64_MAX;
}

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_args == nullptr) return args;
  for (int i = 1; i < count; ++i)
    args.push_back(utf8(wide_args[i], static_cast<int>(wcslen(wide_args[i]))));
  LocalFree(wide_args);
  return args;
}

unsigned affinity_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

namespace {

std::atomic<void (*)(int)> g_stop_handler{nullptr};
std::atomic_flag g_stopping = ATOMIC_FLAG_INIT;
HANDLE g_main_thread = nullptr;

// Console events come on a thread of their own, one at a time, as a blocked signal
// would: the handler ends the process, or returns and lets the main thread go on.
BOOL WINAPI on_console_event(DWORD event) {
  void (*const handler)(int) = g_stop_handler.load();
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = SIGTERM;
      break;
    default:
      return FALSE;
  }
  if (handler == nullptr) return FALSE;
  while (g_stopping.test_and_set()) Sleep(1);
  // The thread that writes the outputs stands still while they are cut, as it does
  // on POSIX while the handler runs on it.
  const bool suspended =
      g_main_thread != nullptr && SuspendThread(g_main_thread) != static_cast<DWORD>(-1);
  if (suspended) {
    // The suspension takes effect only later; asking for the thread's registers waits.
    CONTEXT registers{};
    registers.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(g_main_thread, &registers);
  }
  handler(signal);
  // The handler returns when the outputs finish a step before the stop, or when the
  // stop is under way on the main thread already: that thread goes on.
  if (suspended) ResumeThread(g_main_thread);
  g_stopping.clear();
  return TRUE;
}

}  // namespace

// Ctrl-C, Ctrl-Break and the closing of the console window. There is no SIGHUP, and
// SIGTERM comes only from raise() within the process. A process started with Ctrl-C
// ignored (the flag that SetConsoleCtrlHandler(NULL, TRUE) sets is inherited) keeps
// ignoring it: the system calls no handler for that event then.
void on_stop_signals(void (*handler)(int)) {
  if (g_main_thread == nullptr) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_main_thread,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  }
  g_stop_handler.store(handler);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::signal(SIGTERM, handler);
}

void ignore_file_size_signal() {}

// Windows users know the keys and the window, not the signals they arrive as.
const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "Ctrl-C";
    case SIGBREAK:
      return "Ctrl-Break";
    case SIGTERM:
      return "the closing of the console window";
  }
  return "a signal";
}

const char* stop_words() {
  return "Stopped by Ctrl-C, Ctrl-Break or the closing of its console window, it ends\n"
         "with the status of a program stopped by Ctrl-C (-1073741510, 0xC000013A).";
}

// What a Windows program stopped by Ctrl-C ends with, so that a calling script sees
// the stop, not a status of the program's own.
void die_by_signal(int) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  std::_Exit(3);
}

namespace {

struct ThreadStart {
  ThreadMain run;
  void* argument;
};

unsigned __stdcall thread_entry(void* start) {
  const ThreadStart what = *static_cast<ThreadStart*>(start);
  std::free(start);
  what.run(what.argument);
  return 0;
}

}  // namespace

// Console control events come on a thread of their own here; worker threads need
// no signal mask.
bool start_thread(ThreadMain run, void* argument, std::size_t stack_bytes, ThreadId& id) {
  // From the C heap, as pthread_create takes its memory: a thread that cannot start
  // is the system's refusal, not the program's own allocation.
  auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (start == nullptr) return false;
  *start = ThreadStart{run, argument};
  const std::uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_entry, start,
                     stack_bytes > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (thread == 0) {
    std::free(start);
    return false;
  }
  id.handle = thread;
  return true;
}

void join_thread(ThreadId id) {
  const auto thread = reinterpret_cast<HANDLE>(id.handle);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// The Windows heap needs no such setting.
void share_one_allocator_arena() {}

// Large pages on Windows need a privilege few accounts have: no advice.
// A file is read, not mapped: a mapped file cut short by another program would fault
// in a way this program does not catch.
const char* map_for_reading(int, std::int64_t) {
  return nullptr;
}

void unmap(const char*, std::int64_t) {}

void release_mapped(const char*, std::int64_t) {}

bool mapping_intact(const char*) {
  return true;
}

void populate_for_writing(void*, std::size_t) {}

}  // namespace tolvane::platform
