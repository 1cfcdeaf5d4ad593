#include "records/channel.hpp"

#include <algorithm>
#include <cstring>

#include "system/platform.hpp"

namespace tolvane {

namespace {

constexpr std::size_t kOutputBlock = 1 << 20;

[[noreturn]] void fail_open(int channel, const std::string& name, std::string why) {
  throw RecordFailure(open_failure(channel, name, std::move(why)));
}

[[noreturn]] void fail_write(const OutputChannel& channel, int err) {
  RecordError e;
  e.fault = Fault::write_failed;
  e.channel = channel.number;
  e.file = channel.name;
  e.detail = platform::error_text(err);
  if (channel.regular) {
    e.detail += "; the file keeps its first " + std::to_string(channel.kept_lines) + " lines (" +
                std::to_string(channel.kept_bytes) + " bytes)";
  }
  throw RecordFailure(std::move(e));
}

void publish(OutputChannel& channel) {
  OutputMark* mark = channel.mark;
  if (mark == nullptr) return;
  const int next = 1 - mark->current.load(std::memory_order_relaxed);
  mark->kept[next] = {channel.kept_bytes, channel.kept_lines};
  std::atomic_signal_fence(std::memory_order_release);
  mark->current.store(next, std::memory_order_relaxed);
}

void take_mark(OutputChannel& channel) {
  for (OutputMark& mark : output_mark_slots()) {
    if (mark.in_use.load() && !mark.closed.load()) continue;
    mark.in_use.store(false);
    mark.closed.store(false);
    mark.current.store(0);
    mark.kept[0] = {};
    mark.begun.store(false);
    mark.created.store(channel.created);
    mark.regular.store(channel.regular);
    mark.block_lines = 0;
    mark.block_noun = nullptr;
    mark.fd = channel.fd;
    const std::size_t n = std::min(channel.name.size(), sizeof mark.name - 1);
    std::memcpy(mark.name, channel.name.data(), n);
    mark.name[n] = '\0';
    std::atomic_signal_fence(std::memory_order_release);
    mark.in_use.store(true);
    channel.mark = &mark;
    return;
  }
}

void release_mark(OutputChannel& channel) {
  if (channel.mark != nullptr) channel.mark->in_use.store(false);
  channel.mark = nullptr;
}

// Waits for the emptying that begin_output started, and reports its failure.
void finish_emptying(OutputChannel& channel) {
  if (!channel.emptying) return;
  channel.emptying->wait();
  channel.emptying.reset();
  if (channel.emptying_error != 0) {
    const int err = channel.emptying_error;
    channel.emptying_error = 0;
    fail_write(channel, err);
  }
}

// Hands `size` bytes of whole lines, `lines` of them, to the file. When the file
// system takes only part, the channel keeps the complete lines that arrived: a
// partial line is no line of this run.
void put_lines(OutputChannel& channel, const char* data, std::size_t size, std::int64_t lines) {
  finish_emptying(channel);
  int err = 0;
  std::size_t left = 0;
  if (platform::write_all(channel.fd, data, size, err, left)) {
    channel.kept_bytes += static_cast<std::int64_t>(size);
    channel.kept_lines += lines;
    publish(channel);
    return;
  }
  std::size_t whole = size - left;
  while (whole > 0 && data[whole - 1] != '\n') --whole;
  channel.kept_bytes += static_cast<std::int64_t>(whole);
  channel.kept_lines += std::count(data, data + whole, '\n');
  publish(channel);
  channel.position = channel.kept_bytes;
  channel.records = channel.kept_lines;
  fail_write(channel, err);
}

// Sets up a connected file descriptor on the channel: a regular file is locked.
void connect_output(OutputChannel& channel, const std::string& name, int fd, bool created) {
  const bool regular = platform::is_regular_file(fd);
  bool busy = false;
  int err = 0;
  // A file system without locks is no reason to refuse the file.
  if (regular && !platform::lock_file(fd, busy, err) && busy) {
    platform::close_file(fd);
    fail_open(channel.number, name, "another run is writing it");
  }
  channel.regular = regular;
  channel.fd = fd;
  channel.name = name;
  channel.written = false;
  channel.created = created;
  channel.position = 0;
  channel.records = 0;
  channel.kept_bytes = 0;
  channel.kept_lines = 0;
  channel.pending.clear();
  take_mark(channel);
}

}  // namespace

// --- input -----------------------------------------------------------------

// The system reads a name only up to a NUL byte: such a name would open another file.
static void refuse_nul(int channel, const std::string& name) {
  if (name.find('\0') != std::string::npos) {
    fail_open(channel, name, "a file name cannot hold a NUL byte");
  }
}

void open_input(InputChannel& channel, const std::string& name) {
  close_input(channel);
  refuse_nul(channel.number, name);
  int err = 0;
  if (!channel.source.open(name, err)) fail_open(channel.number, name, platform::error_text(err));
  if (platform::is_directory(channel.source.file())) {
    channel.source.close();
    fail_open(channel.number, name, "it is a directory, not a file");
  }
  // An input named by a file name is read more than once (counted, then read; the
  // plot file again for every batch): a pipe would give its bytes only to the first.
  if (!channel.source.rereadable()) {
    channel.source.close();
    fail_open(channel.number, name,
              std::string("the ") + channel.role +
                  " is a pipe: it is read more than once, and a pipe gives its bytes only once");
  }
  channel.name = name;
  channel.reader.attach(&channel.source);
}

void open_input_stream(InputChannel& channel, int file, const std::string& name) {
  close_input(channel);
  channel.source.adopt_stream(file);
  channel.name = name;
  channel.reader.attach(&channel.source);
}

void adopt_input(InputChannel& channel, int file) {
  close_input(channel);
  channel.source.adopt(file);
  channel.reader.attach(&channel.source);
}

void rewind_input(InputChannel& channel) {
  if (!channel.source.is_open()) return;
  int err = 0;
  if (!channel.source.restart(err)) {
    fail_open(channel.number, channel.name, "cannot rewind: " + platform::error_text(err));
  }
  channel.reader.attach(&channel.source);
}

void close_input(InputChannel& channel) {
  channel.source.close();
  channel.reader.attach(nullptr);
}

RecordError read_fault(const InputChannel& channel, const SourceFault& fault, std::int64_t line) {
  RecordError e = error_at(
      channel, fault.kind == SourceFault::cut_short ? Fault::end_of_file : Fault::read_failed);
  e.line = line;
  e.detail = fault_text(fault);
  return e;
}

bool try_read_record(InputChannel& channel, std::string_view& record, std::size_t keep) {
  if (channel.console != nullptr) console_before_read(*channel.console);
  if (channel.reader.next(record, keep)) return true;
  if (channel.reader.failed()) {
    throw RecordFailure(
        read_fault(channel, channel.source.fault(), channel.reader.line_number() + 1));
  }
  return false;
}

std::string_view read_record(InputChannel& channel, std::size_t keep) {
  std::string_view record;
  if (!try_read_record(channel, record, keep)) throw RecordFailure(end_of_input(channel));
  return record;
}

namespace {
[[noreturn]] void fail_read(const InputChannel& channel) {
  throw RecordFailure(
      read_fault(channel, channel.source.fault(), channel.reader.line_number() + 1));
}
}  // namespace

bool start_record(InputChannel& channel) {
  if (channel.console != nullptr) console_before_read(*channel.console);
  if (channel.reader.start_line()) return true;
  if (channel.reader.failed()) fail_read(channel);
  return false;
}

bool next_record_piece(InputChannel& channel, std::string_view& piece) {
  if (channel.reader.next_piece(piece)) return true;
  if (channel.reader.failed()) {
    // The line being read is the one the read failed in.
    RecordError e = read_fault(channel, channel.source.fault(), channel.reader.line_number());
    throw RecordFailure(std::move(e));
  }
  return false;
}

RecordError out_of_memory_reading(const InputChannel& channel, bool at_record) {
  RecordError e;
  e.fault = Fault::out_of_memory;
  e.channel = channel.number;
  e.detail = "while reading ";
  if (channel.console != nullptr) {
    e.detail += "the console input";
  } else {
    e.detail += channel.role;
    e.detail += " ";
    e.detail += channel.name;
    e.file = channel.name;
  }
  if (at_record) {
    // The line being read: begun, or the next one.
    e.line = channel.reader.line_number() + (channel.reader.in_line() ? 0 : 1);
    e.detail += ", line " + std::to_string(e.line);
  }
  return e;
}

RecordError error_at(const InputChannel& channel, Fault fault) {
  RecordError e;
  e.fault = fault;
  e.channel = channel.number;
  e.file = channel.console ? std::string() : channel.name;
  e.line = channel.reader.line_number();
  return e;
}

RecordError end_of_input(const InputChannel& channel) {
  RecordError e = error_at(channel, channel.console ? Fault::end_of_console : Fault::end_of_file);
  e.line = channel.reader.line_number() + 1;
  return e;
}

// --- output ----------------------------------------------------------------

bool open_existing_output(OutputChannel& channel, const std::string& name) {
  close_output(channel);
  refuse_nul(channel.number, name);
  // An existing file is not emptied here: once the run's checks have passed,
  // begin_output cuts it, and the end of the run cuts it after the new records.
  int err = 0;
  const int fd = platform::open_existing_for_writing(name, err);
  if (fd < 0 && platform::is_missing(err)) return false;
  if (fd < 0) fail_open(channel.number, name, platform::error_text(err));
  connect_output(channel, name, fd, false);
  return true;
}

void create_output(OutputChannel& channel, const std::string& name) {
  close_output(channel);
  refuse_nul(channel.number, name);
  int err = 0;
  const int fd = platform::open_for_writing(name, err);
  if (fd < 0) fail_open(channel.number, name, platform::error_text(err));
  connect_output(channel, name, fd, true);
}

void begin_output(OutputChannel& channel, int block_lines, const char* block_noun) {
  if (channel.fd < 0) return;
  if (channel.mark != nullptr) {
    channel.mark->block_lines = block_lines;
    channel.mark->block_noun = block_noun;
    // Marked first: an interrupt from here on cuts to what this run wrote.
    channel.mark->begun.store(true);
  }
  channel.written = true;
  if (!channel.regular) return;
  channel.emptying_error = 0;
  channel.emptying = std::make_unique<Workers>();
  channel.emptying->start(1, 1, [&channel](unsigned, std::size_t) {
    int err = 0;
    if (!platform::cut_file(channel.fd, 0, err)) channel.emptying_error = err;
  });
}

void write_record(OutputChannel& channel, std::string_view characters) {
  // Room for the whole line first: memory that runs out leaves no partial line.
  channel.pending.reserve(channel.pending.size() + characters.size() + 2);
  channel.pending.append(characters);
  channel.pending.append("\r\n", 2);
  channel.position += static_cast<std::int64_t>(characters.size() + 2);
  channel.written = true;
  ++channel.records;
  if (channel.pending.size() >= kOutputBlock) flush_output(channel);
}

void write_records(OutputChannel& channel, std::string_view lines, std::int64_t count) {
  if (count <= 0) return;
  // A block of a receptor's day lines or more is not copied into the buffer: it goes
  // to the file as it stands, after what the buffer holds.
  constexpr std::size_t kDirectBlock = 1 << 15;
  const bool direct = channel.fd >= 0 && (lines.size() >= kDirectBlock ||
                                          channel.pending.size() + lines.size() >= kOutputBlock);
  if (direct) flush_output(channel);
  // Buffered first: memory that runs out leaves the counts at what the buffer holds.
  if (!direct) channel.pending.append(lines);
  channel.position += static_cast<std::int64_t>(lines.size());
  channel.written = true;
  channel.records += count;
  if (!direct) return;
  // A large block goes to the file as it stands, after what was buffered before it.
  put_lines(channel, lines.data(), lines.size(), count);
}

void flush_output(OutputChannel& channel) {
  if (channel.fd < 0 || channel.pending.empty()) return;
  std::string pending;
  pending.swap(channel.pending);  // gone from the buffer whether or not it arrives
  put_lines(channel, pending.data(), pending.size(), channel.records - channel.kept_lines);
  pending.clear();
  channel.pending.swap(pending);  // the buffer's memory serves again
}

void end_output(OutputChannel& channel) {
  if (channel.fd < 0) return;
  channel.written = true;  // an ended file is this run's result, empty or not
  try {
    finish_emptying(channel);
    flush_output(channel);
  } catch (const RecordFailure&) {
    // The complete lines that did arrive stay, and nothing after them. The write
    // fault is the one reported, whether or not this cut succeeds.
    int ignored = 0;
    if (channel.regular) platform::cut_file(channel.fd, channel.position, ignored);
    throw;
  }
  int err = 0;
  if (channel.regular && !platform::cut_file(channel.fd, channel.position, err)) {
    fail_write(channel, err);
  }
}

void close_output(OutputChannel& channel) {
  if (channel.fd < 0) return;
  int fd = channel.fd;
  try {
    finish_emptying(channel);
    if (channel.written) end_output(channel);
  } catch (...) {
    channel.fd = -1;
    channel.pending.clear();
    release_mark(channel);
    platform::close_file(fd);
    throw;
  }
  channel.fd = -1;
  // A stop signal from here to the end of the run still names this file, complete.
  if (channel.mark != nullptr) channel.mark->closed.store(true);
  channel.mark = nullptr;
  const int err = platform::close_file(fd);
  // A file that this run created and never began would look like an empty result.
  if (!channel.written && channel.created) platform::remove_file(channel.name);
  if (err != 0 && channel.written) fail_write(channel, err);
}

// --- console ---------------------------------------------------------------

void console_attach(Console& console, int in_fd, int out_fd) {
  console.in.number = kConsoleChannel;
  console.in.name = "standard input";
  console.in.console = &console;
  console.in.reader = LineReader(1 << 16);
  // Answers redirected from a file that PowerShell 5 or Notepad saved as UTF-16.
  console.in.reader.take_utf16_with_mark(true);
  adopt_input(console.in, in_fd);
  console.out_fd = out_fd;
  console.owed = false;
  console.unbuffered = platform::is_terminal(out_fd);
  console.pending.clear();
  console.write_error = 0;
}

void console_flush(Console& console) {
  int err = 0;
  std::size_t left = 0;
  // A console that cannot be written to is no reason to lose the files' records: the
  // run goes on, and its end reports the failure.
  if (console.write_error == 0 && !console.pending.empty() &&
      !platform::write_all(console.out_fd, console.pending.data(), console.pending.size(), err,
                           left)) {
    console.write_error = err;
  }
  console.pending.clear();
  note_owing_line_end(console.owed ? console.out_fd : -1);
}

void console_show(Console& console, std::string_view text) {
  if (console.owed) console.pending.push_back('\n');
  console.pending.append(text);
  console.owed = true;
  if (console.unbuffered) {
    console_flush(console);
  } else if (console.pending.size() >= kOutputBlock) {
    console_flush(console);
  }
}

void console_before_read(Console& console) {
  if (console.owed) console.pending.push_back('\n');
  console.owed = false;
  console_flush(console);
}

void console_finish(Console& console) {
  console_before_read(console);
}

bool name_exists(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  return platform::name_exists(name);
}

}  // namespace tolvane
