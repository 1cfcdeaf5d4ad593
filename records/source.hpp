// The bytes of an input file, whatever holds them: a plain file read at any offset,
// or a file compressed with gzip or zstd, decoded as a stream. A compressed file is
// recognised by its first bytes, never by its name. The line reader and the shared
// pass over the plot file both read through this source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvane {

enum class Compression { none, gzip, zstd };

// Every build reads gzip files; the Windows build has no zstd library.
#ifdef TOLVANE_ZSTD
inline constexpr bool kZstdBuilt = true;
#else
inline constexpr bool kZstdBuilt = false;
#endif

// Why a read gave no bytes although the input had not ended.
struct SourceFault {
  // not_built: a zstd file in a build without zstd.
  enum Kind { none, system, corrupt, cut_short, not_built } kind = none;
  int error = 0;            // system: the system's error code
  std::int64_t offset = 0;  // corrupt: the byte of the file where the failing member begins
};

// The words of a fault for the error report ("cannot read: ..." follows from them).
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
  void close();
  bool is_open() const { return file_ >= 0; }
  int file() const { return file_; }
  Compression compression() const { return compression_; }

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

  // Plain files can also be read at any offset, by many threads at once.
  bool positional() const { return compression_ == Compression::none; }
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
  std::int64_t read_decoded(char* to, std::size_t size);

  int file_ = -1;
  bool owned_ = false;
  Compression compression_ = Compression::none;
  std::unique_ptr<Decoder> decoder_;
  SourceFault fault_;
  std::int64_t position_ = 0;
  std::int64_t skip_to_ = -1;  // a seek not yet carried out on a compressed file
};

}  // namespace tolvane
