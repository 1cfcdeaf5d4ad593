// Channels: the console (standard input and output) and the file channels. Input
// channels read records through the line reader; output channels write records
// ended by CR LF under the output file rule:
//   - an existing file is opened without being emptied and written from byte 0,
//   - ending the file cuts it at the current position,
//   - closing a channel that was written to cuts it there too,
//   - closing a channel that was never written to leaves the file as it was, and
//     removes it when this run created it: an empty file never looks like a result.
// Offsets are 64-bit throughout.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "records/error.hpp"
#include "records/lines.hpp"
#include "system/stop_marks.hpp"
#include "system/workers.hpp"

namespace tolvane {

inline constexpr int kConsoleChannel = 0;

struct Console;

struct InputChannel {
  int number = 0;
  const char* role = "file";  // what the file is to the run ("receptor file"), for reports
  std::string name;           // the file's name, as opened
  ByteSource source;          // its bytes, decoded when the file is compressed
  LineReader reader;
  Console* console = nullptr;  // set for standard input: the owed line end comes first
};

struct OutputChannel {
  int number = 0;
  std::string name;
  int fd = -1;
  bool regular = true;          // only regular files can be cut
  bool written = false;         // a record was written since the channel was opened
  bool created = false;         // the file did not exist before this run
  std::int64_t position = 0;    // bytes written by this run, buffered ones included
  std::int64_t records = 0;     // records written by this run
  std::int64_t kept_bytes = 0;  // of them, what reached the file: complete lines only
  std::int64_t kept_lines = 0;
  std::string pending;  // bytes not yet handed to the file system
  OutputMark* mark = nullptr;
  // Emptying a long file takes the file system a while: begin_output has it done on a
  // thread of its own while the run goes on, and the first use of the file waits.
  std::unique_ptr<Workers> emptying;
  int emptying_error = 0;
};

// The console: standard input as channel 0, and standard output with its
// line control (the line end of a shown line is owed until the next line, the
// next read or the end of the program).
struct Console {
  InputChannel in;
  int out_fd = 1;
  bool owed = false;        // the last shown line still lacks its line end
  bool unbuffered = false;  // standard output is a terminal: every line at once
  std::string pending;
  // The system's error code of the first write to standard output that failed, 0
  // while none has; after it, shown lines are dropped.
  int write_error = 0;
};

// --- input channels --------------------------------------------------------

// Connects the channel to the named existing file at its start; a compressed file
// reads as the text it holds. A name that cannot be opened for reading, or names a
// directory, is an open_failed fault.
void open_input(InputChannel& channel, const std::string& name);
void rewind_input(InputChannel& channel);
void close_input(InputChannel& channel);
inline bool is_open(const InputChannel& channel) {
  return channel.source.is_open();
}
// How many bytes of the file the records read so far took: for showing progress
// against the file's size, also when the file is compressed.
inline std::int64_t input_progress(const InputChannel& channel) {
  return channel.source.compression() == Compression::none ? channel.reader.offset()
                                                           : channel.source.file_position();
}
// Reads a file that is already open as the channel's plain bytes, from where it stands.
void adopt_input(InputChannel& channel, int file);
// Reads a file that is already open (standard input) as a stream, read once: a
// compressed one reads as its text, and the channel can be rewound once, over the
// lines read before; `name` is what reports call it.
void open_input_stream(InputChannel& channel, int file, const std::string& name);
// Whether the channel's file can be read again from its start (closed and opened by
// name again): not a stream.
inline bool rereadable(const InputChannel& channel) {
  return channel.source.rereadable();
}

// The next record, at most `keep` characters of it. At the end of the input: false.
// A failed read of the file is a fault.
bool try_read_record(InputChannel& channel, std::string_view& record,
                     std::size_t keep = kWholeLine);
// As try_read_record, but the end of the input is the end-of-file fault (the
// end-of-console fault on the console).
std::string_view read_record(InputChannel& channel, std::size_t keep = kWholeLine);

// A record taken piece by piece, for a read that keeps only what it needs of a record
// however long: start_record begins the next record (false at the end of the input),
// next_record_piece gives its next characters (false once it has ended). A failed
// read of the file is a fault.
bool start_record(InputChannel& channel);
bool next_record_piece(InputChannel& channel, std::string_view& piece);

// Memory ran out while the channel was read: the fault names the channel by its role,
// the file and, when a record was being read (`at_record`), its line.
RecordError out_of_memory_reading(const InputChannel& channel, bool at_record = true);

// A fault located at the record last read on the channel.
RecordError error_at(const InputChannel& channel, Fault fault);
// The end of the input, met by a read after the record last read: the end-of-file
// fault at the next line, or the end-of-console fault on the console.
RecordError end_of_input(const InputChannel& channel);
// The fault of a read of the channel's source that failed before `line`: a compressed
// file that ends early is the end of the file, anything else a read error.
RecordError read_fault(const InputChannel& channel, const SourceFault& fault, std::int64_t line);

// --- output channels -------------------------------------------------------

// Connects the channel to an existing file for writing at byte 0 without emptying
// it; false when nothing of that name exists. A regular file is locked for the run:
// one that another run holds is refused as a file that cannot be opened.
bool open_existing_output(OutputChannel& channel, const std::string& name);
// Connects the channel to a newly created empty file, locked the same way.
void create_output(OutputChannel& channel, const std::string& name);
// Starts this run's contents: a regular file is cut to zero length, so that from
// now on it only ever holds a prefix of this run's lines, and an interrupt cuts it
// after its last complete line. `block_lines` lines make one `block_noun` of the
// file, for the report of what an interrupted file holds.
void begin_output(OutputChannel& channel, int block_lines = 0, const char* block_noun = nullptr);
// Appends one record and its CR LF.
void write_record(OutputChannel& channel, std::string_view characters);
// Appends `count` records already built with their CR LF (a block of lines made
// elsewhere, for example on another thread).
void write_records(OutputChannel& channel, std::string_view lines, std::int64_t count);
// Hands the buffered bytes to the file system.
void flush_output(OutputChannel& channel);
// Cuts the file after the last record written by this run (also when none was).
void end_output(OutputChannel& channel);
// Closes by the output file rule; safe on a closed channel.
void close_output(OutputChannel& channel);
inline bool is_open(const OutputChannel& channel) {
  return channel.fd >= 0;
}

// --- console ---------------------------------------------------------------

void console_attach(Console& console, int in_fd = 0, int out_fd = 1);
// Shows one screen line (the text after the line-control column).
void console_show(Console& console, std::string_view text);
// Hands everything shown to standard output now; the last line's end stays owed.
void console_flush(Console& console);
// Writes the owed line end and hands everything shown to the terminal.
void console_before_read(Console& console);
// The end of the program: the owed line end, then everything flushed.
void console_finish(Console& console);

// The existence test: true for a file or a directory of that name; false for an
// empty name.
bool name_exists(const std::string& name);

}  // namespace tolvane
