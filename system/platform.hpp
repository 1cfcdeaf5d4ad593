// The operating system, behind plain procedures: every system call of the program
// lives in one source file per system (platform_posix.cpp here). A file is known by
// its number as the C library gives it (-1: none); a failed call returns false or -1
// and leaves the system's error code in `error`, which error_text turns into words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::platform {

inline constexpr int kNoFile = -1;

// The words the system has for an error code.
std::string error_text(int error);

// --- files -----------------------------------------------------------------

// Opens an existing file for reading; kNoFile on failure.
int open_for_reading(const std::string& name, int& error);
// Opens a file for writing at byte 0 without emptying it, creating it if it does
// not exist; kNoFile on failure.
int open_for_writing(const std::string& name, int& error);
// Opens an existing file for writing at byte 0 without emptying it; kNoFile on
// failure (ENOENT-like `error` when nothing of that name exists: see is_missing).
int open_existing_for_writing(const std::string& name, int& error);
// True for the error code of a name that names nothing.
bool is_missing(int error);
// Takes an exclusive lock on the whole file without waiting; false with `busy` set
// when another holder has it.
bool lock_file(int file, bool& busy, int& error);
bool remove_file(const std::string& name);
// As remove_file, without allocating, as a stop handler must; on Windows a file still
// open goes once the process has ended.
bool remove_file_at_stop(const char* name);
// The close's own error code, 0 when it succeeded.
int close_file(int file);

bool is_directory(int file);
bool is_regular_file(int file);
bool is_terminal(int file);
// Whether the file can be sought, and so read again: false for a pipe, a socket, a
// terminal.
bool is_seekable(int file);
// The columns of the terminal `file` is, 0 when unknown.
int terminal_columns(int file);
// Makes the terminal `file` redraw a line in place: a carriage return, then ESC [ K
// erasing to the line's end. False where it cannot (a console of Windows that takes
// no such sequences). end_line_redraw gives the terminal back as it was.
bool begin_line_redraw(int file);
void end_line_redraw(int file);
// The file's size in bytes.
bool file_size(int file, std::int64_t& size, int& error);

// Reads at the file's current position: the bytes read, 0 at its end, -1 on failure.
std::int64_t read_some(int file, char* to, std::size_t size, int& error);
// Reads [offset, offset + size) as far as the file has it; a failure stops the read
// and sets `error`. On POSIX the file's position stays; on Windows it moves, so a
// caller that goes on reading sequentially seeks first.
std::size_t read_at(int file, char* to, std::size_t size, std::int64_t offset, int& error);
// Writes all bytes; on failure `left` is the number that did not reach the file.
bool write_all(int file, const char* data, std::size_t size, int& error, std::size_t& left);
bool seek_to(int file, std::int64_t offset, int& error);
// Cuts the file to `size` bytes.
bool cut_file(int file, std::int64_t size, int& error);

// --- names -----------------------------------------------------------------

// True when something (a file, a directory) has that name.
bool name_exists(const std::string& name);

// What a name stands for on the file system: its device and node (following links).
struct NodeIdentity {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool character_device = false;
};
std::optional<NodeIdentity> node_identity(const std::string& name);
// The target a symbolic link names, without following it further; nothing when the
// name is not a symbolic link (always nothing where links are not followed).
std::optional<std::string> link_target(const std::string& name);

// Where a name's last component begins: after its last folder separator ('/'; on
// Windows also '\\' and the colon of a drive letter), 0 when it has none.
std::size_t leaf_start(const std::string& name);
// Whether two last components name the same entry of one folder: byte for byte on
// POSIX, without regard to case on Windows.
bool same_leaf(const std::string& a, const std::string& b);

// --- the process -----------------------------------------------------------

// The program's arguments after its name, as UTF-8 (on Windows from the wide-character
// command line, so that any name can be given).
std::vector<std::string> program_arguments(int argc, char** argv);

// --- the machine -----------------------------------------------------------

// The cores this process may run on (its CPU affinity), 0 when unknown.
unsigned affinity_cores();

// Bytes this process can fill with data without crowding the machine: the smaller of
// a quarter of physical memory and half of the control group's memory.max.
std::uint64_t memory_for_data();
// Bytes of address space this process may still take before a limit refuses them
// (`ulimit -v`, or `ulimit -d` for its data): the limit less what is taken now;
// UINT64_MAX when no such limit applies.
std::uint64_t address_space_left();

// --- signals ---------------------------------------------------------------

// The signals that ask the program to stop: SIGINT, SIGTERM and SIGHUP. `handler`
// runs on the thread that has them unblocked (workers block all), with all three
// blocked while it runs; when it returns, the work it interrupted goes on (on Windows,
// where it runs on a thread of its own, with the main thread held still meanwhile). A
// signal that is ignored when this is called stays ignored.
void on_stop_signals(void (*handler)(int));
// A write past the file size limit then fails with an error instead of killing.
void ignore_file_size_signal();
// "SIGINT" and so on; on Windows the user's words for the event ("Ctrl-C").
const char* signal_name(int signal);
// How a user stops the program and the status it then ends with, in the words of
// this system, for the usage text: one sentence.
const char* stop_words();
// The signal's default action restored and the signal raised again: the process
// ends by it, as a calling shell expects.
[[noreturn]] void die_by_signal(int signal);

// --- threads ---------------------------------------------------------------

using ThreadMain = void* (*)(void*);
struct ThreadId {
  std::uintptr_t handle = 0;
};
// Starts run(argument) on a new thread with a stack of `stack_bytes` (0: the
// system's default) and every signal blocked but the bus error of a mapped file
// that shrank; false when the system refuses.
bool start_thread(ThreadMain run, void* argument, std::size_t stack_bytes, ThreadId& id);
void join_thread(ThreadId id);
// From now on, threads share one memory allocator arena instead of reserving one
// each.
void share_one_allocator_arena();

// --- mapped files --------------------------------------------------------------

// The first `size` bytes of a file, mapped for reading: no copy of them is made. Null
// where the system cannot map the file, cannot catch a mapped file that shrinks, or
// the address space is limited (there the file is read instead).
const char* map_for_reading(int file, std::int64_t size);
void unmap(const char* start, std::int64_t size);
// The pages wholly inside [start, start + size) of a mapping are let go: the program
// no longer holds them (they stay in the system's cache), and reading them again
// maps them again.
void release_mapped(const char* start, std::int64_t size);
// Whether every byte read from the mapping at `start` so far was the file's: false
// once the file is shorter than the mapping (it shrank under it), which a read that
// met a page it no longer has also shows. The read was not stopped: past the file's
// end the mapping reads as zeros, for every thread, so whatever may have read there
// is read again from the file (read_at). The file stays open while it is mapped.
bool mapping_intact(const char* start);

// --- memory ------------------------------------------------------------------

// Brings in the pages wholly inside [start, start + size) at once, ready to be
// written: one call instead of a page fault at each page's first write. Only advice:
// where the system cannot, each page still comes in at its first write.
void populate_for_writing(void* start, std::size_t size);

}  // namespace tolvane::platform
