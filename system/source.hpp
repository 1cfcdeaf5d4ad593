// The bytes of an input file, whatever holds them: a plain file read at any offset,
// or a file compressed with gzip or zstd, decoded as a stream. A compressed file is
// recognised by its first bytes, never by its name. The line reader and the shared
// pass over the plot file both read through this source.
//
// What a source can do is decided once, when it is opened: a file that can be sought
// (a regular file) can be read again and, when plain, read at any offset and mapped;
// a stream (a pipe, standard input) is read once, in order. A stream keeps the bytes
// it handed out before its first restart, so that the first lines can be read again
// once; past them it only goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "system/compressor.hpp"

namespace tolvane {

enum class Compression { none, gzip, zstd };

// Every build reads gzip files; the Windows build has no zstd library.
#ifdef TOLVANE_ZSTD
inline constexpr bool kZstdBuilt = true;
#else
inline constexpr bool kZstdBuilt = false;
#endif

// Why a read gave no bytes although the input had not ended.
// A compressed file's fault names the byte of the file where the member (frame) that
// fails begins, not where its decoder noticed: every inflater, and every way of
// sharing the pass, then tells the same.
struct SourceFault {
  // not_built: a zstd file in a build without zstd.
  enum Kind { none, system, corrupt, cut_short, stray_bytes, not_built } kind = none;
  int error = 0;            // system: the system's error code
  std::int64_t offset = 0;  // corrupt: where the member begins; stray_bytes: where they begin
  // The text offset where the failing member's text begins: a fault of a member that
  // supplied none of the text read is no fault of that text.
  std::int64_t text_at = 0;
};

// The words of a fault for the error report ("cannot read file (...): ...").
std::string fault_text(const SourceFault& fault);

struct Decoder;

class ByteSource {
 public:
  ByteSource();
  ~ByteSource();
  ByteSource(ByteSource&&) noexcept;
  ByteSource& operator=(ByteSource&&) noexcept;

  // Opens the named file and looks at its first bytes; false with the system's error
  // code when it cannot be opened.
  bool open(const std::string& name, int& error);
  // Reads a file that is already open (the console, a test's file) as plain bytes
  // from where it stands; it is not closed by close().
  void adopt(int file);
  // Reads a file that is already open (standard input) from where it stands, as a
  // stream that is read once, recognising a compressed one; not closed by close().
  void adopt_stream(int file);
  void close();
  bool is_open() const { return file_ >= 0; }
  int file() const { return file_; }
  Compression compression() const { return compression_; }
  // What the file's first bytes show it compressed with, whether it is decoded or not.
  Compressor compressor() const { return compressor_; }
  // What keeps the file's text from being read, as far as its first bytes and those of
  // the text read so far show: a compression that is not read (such a file is handed
  // out as its bytes), or a text compressed once more ("compressed twice (gzip inside
  // zstd)"). Empty when nothing does.
  std::string unread_compression() const;

  // The next bytes in order: their count, 0 at the end, -1 on a fault.
  std::int64_t read(char* to, std::size_t size);
  const SourceFault& fault() const { return fault_; }
  // Bytes handed out by read() so far (decoded bytes for a compressed file).
  std::int64_t position() const { return position_; }
  // Bytes of the file itself read so far, for showing progress against its size.
  std::int64_t file_position() const;
  // The next read starts at byte 0 again (a compressed file is decoded afresh).
  bool restart(int& error);
  // The next read starts at byte `offset`. A compressed file is decoded up to there
  // only when it is next read, so a source that is closed first costs nothing.
  bool seek(std::int64_t offset, int& error);

  // A file that can be sought: it can be read again from any byte (restart, seek).
  bool rereadable() const { return seekable_; }
  // Plain files that can be sought can also be read at any offset, by many threads
  // at once, and mapped.
  bool positional() const { return seekable_ && compression_ == Compression::none; }
  // Text from a compressed file is sound only once its member (zstd: frame) has been
  // decoded to its end and its check (CRC-32 and length; the frame's checksum) holds.
  // Decodes the rest of the member that holds the text before `text_end` and says
  // whether every member that supplied that text is sound: false with fault() telling
  // why. A fault of a member that began at or after `text_end` (met by decoding
  // ahead) does not count, unless the reading ended there because of it
  // (`ended_by_fault`). True at once for a plain file.
  bool text_sound(std::int64_t text_end, bool ended_by_fault);
  // [offset, offset + size) as far as the file has it; a failure sets `error`.
  std::size_t read_at(char* to, std::size_t size, std::int64_t offset, int& error) const;
  // The first `size` bytes of a plain file mapped for reading, or null where it is read
  // instead (see platform::map_for_reading); given back by unmap.
  const char* map(std::int64_t size) const;
  static void unmap(const char* start, std::int64_t size);
  // Bytes [offset, offset + size) of a mapping given back to the system's cache: the
  // program's memory then holds only what it reads at the time.
  static void release(const char* mapped, std::int64_t offset, std::int64_t size);
  bool size(std::int64_t& bytes, int& error) const;

 private:
  std::int64_t decode(char* to, std::size_t size, bool within_member);
  std::int64_t read_next(char* to, std::size_t size);
  std::int64_t read_file(char* to, std::size_t size, int& error);
  void start_decoding();
  void recognise(std::string_view lead);
  void note_text_lead(const char* text, std::int64_t size);

  int file_ = -1;
  bool owned_ = false;
  bool seekable_ = false;
  // A stream: the bytes handed out since it was opened, kept until its first restart
  // (`keeping`), then handed out again from `replay_at`.
  std::string kept_;
  bool keeping_ = false;
  std::size_t replay_at_ = 0;
  std::string lead_;  // the first bytes of a stream, read to recognise it, not yet decoded
  Compression compression_ = Compression::none;
  Compressor compressor_ = Compressor::none;
  std::string text_lead_;  // the text's first bytes (up to kCompressorLead)
  std::unique_ptr<Decoder> decoder_;
  SourceFault fault_;
  std::int64_t position_ = 0;
  std::int64_t skip_to_ = -1;  // a seek not yet carried out on a compressed file
};

}  // namespace tolvane
