#include "records/source.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "records/inflate.hpp"
#include "records/platform.hpp"

namespace tolvane {

// A stream decoder: the compressed bytes read so far and the format's inflater. Files
// of several members (frames) read as their texts one after another, as with gzip -dc
// and zstd -dc.
struct Decoder {
  std::vector<unsigned char> input = std::vector<unsigned char>(1 << 18);
  std::size_t next = 0;        // first unused byte of `input`
  std::size_t end = 0;         // one past the last read byte of `input`
  std::int64_t file_read = 0;  // compressed bytes read from the file
  bool file_ended = false;
  bool member_done = false;       // the last member ended exactly where the input stands
  std::int64_t member_start = 0;  // the byte of the file where the member being read begins
  Compression format = Compression::none;
  std::unique_ptr<Inflater> inflater;  // null where this build does not read the format

  void reset(Compression compression) {
    next = end = 0;
    file_read = 0;
    file_ended = false;
    member_done = false;
    member_start = 0;
    if (format != compression) {
      inflater = make_inflater(compression);
      format = compression;
    }
    if (inflater) inflater->start_member();
  }

  // The offset in the file of the first compressed byte not yet decoded.
  std::int64_t file_offset() const { return file_read - static_cast<std::int64_t>(end - next); }
};

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};

Compression recognise(int file) {
  unsigned char lead[4] = {};
  int ignored = 0;
  const std::size_t got = platform::read_at(file, reinterpret_cast<char*>(lead), 4, 0, ignored);
  // A read at an offset moves the position on Windows: the file is read from byte 0.
  platform::seek_to(file, 0, ignored);
  if (got >= 2 && std::memcmp(lead, kGzipMagic, 2) == 0) return Compression::gzip;
  if (got >= 4 && std::memcmp(lead, kZstdMagic, 4) == 0) return Compression::zstd;
  return Compression::none;
}

}  // namespace

std::string fault_text(const SourceFault& fault) {
  switch (fault.kind) {
    case SourceFault::system:
      return platform::error_text(fault.error);
    case SourceFault::corrupt:
      return "the compressed data is corrupt in the member that begins at byte " +
             std::to_string(fault.offset) + " of the file";
    case SourceFault::cut_short:
      return "the compressed data ends early";
    case SourceFault::not_built:
      return "zstd plot files are read by the Linux build; decompress it first";
    case SourceFault::none:
      break;
  }
  return {};
}

ByteSource::ByteSource() = default;
ByteSource::~ByteSource() {
  close();
}
ByteSource::ByteSource(ByteSource&& other) noexcept {
  *this = std::move(other);
}
ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  if (this != &other) {
    close();
    file_ = std::exchange(other.file_, -1);
    owned_ = std::exchange(other.owned_, false);
    compression_ = other.compression_;
    decoder_ = std::move(other.decoder_);
    fault_ = other.fault_;
    position_ = other.position_;
    skip_to_ = other.skip_to_;
  }
  return *this;
}

bool ByteSource::open(const std::string& name, int& error) {
  close();
  const int file = platform::open_for_reading(name, error);
  if (file < 0) return false;
  file_ = file;
  owned_ = true;
  compression_ = recognise(file);
  if (compression_ != Compression::none) {
    if (!decoder_) decoder_ = std::make_unique<Decoder>();
    decoder_->reset(compression_);
  }
  return true;
}

void ByteSource::adopt(int file) {
  close();
  file_ = file;
  owned_ = false;
}

void ByteSource::close() {
  if (file_ >= 0 && owned_) platform::close_file(file_);
  file_ = -1;
  owned_ = false;
  compression_ = Compression::none;
  fault_ = {};
  position_ = 0;
  skip_to_ = -1;
}

bool ByteSource::restart(int& error) {
  if (!platform::seek_to(file_, 0, error)) return false;
  fault_ = {};
  position_ = 0;
  skip_to_ = -1;
  if (compression_ != Compression::none) decoder_->reset(compression_);
  return true;
}

bool ByteSource::seek(std::int64_t offset, int& error) {
  if (compression_ == Compression::none) {
    if (!platform::seek_to(file_, offset, error)) return false;
    position_ = offset;
    fault_ = {};
    return true;
  }
  skip_to_ = offset;
  return true;
}

std::int64_t ByteSource::read(char* to, std::size_t size) {
  if (fault_.kind != SourceFault::none) return -1;
  if (compression_ == Compression::none) {
    const std::int64_t n = platform::read_some(file_, to, size, fault_.error);
    if (n < 0) {
      fault_.kind = SourceFault::system;
      return -1;
    }
    position_ += n;
    return n;
  }
  if (skip_to_ >= 0) {
    // A pending seek: decode afresh when it lies behind, then pass over the bytes up to it.
    const std::int64_t target = std::exchange(skip_to_, -1);
    if (target < position_) {
      int error = 0;
      if (!restart(error)) {
        fault_ = {SourceFault::system, error, 0};
        return -1;
      }
    }
    std::vector<char> scratch(1 << 16);
    while (position_ < target) {
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(target - position_, static_cast<std::int64_t>(scratch.size())));
      const std::int64_t n = read_decoded(scratch.data(), want);
      if (n <= 0) return n;
      position_ += n;
    }
  }
  const std::int64_t n = read_decoded(to, size);
  if (n > 0) position_ += n;
  return n;
}

// Decodes the next bytes: their count, 0 at the end of the last member, -1 on a fault.
std::int64_t ByteSource::read_decoded(char* to, std::size_t size) {
  if (fault_.kind != SourceFault::none) return -1;
  Decoder& d = *decoder_;
  if (!d.inflater) {
    fault_ = {SourceFault::not_built, 0, 0};
    return -1;
  }
  for (;;) {
    if (d.next == d.end && !d.file_ended) {
      int error = 0;
      const std::int64_t n = platform::read_some(file_, reinterpret_cast<char*>(d.input.data()),
                                                 d.input.size(), error);
      if (n < 0) {
        fault_ = {SourceFault::system, error, 0};
        return -1;
      }
      d.next = 0;
      d.end = static_cast<std::size_t>(n);
      d.file_read += n;
      d.file_ended = n == 0;
    }
    if (d.member_done) {
      if (d.next == d.end) return 0;  // the file ended with the member
      // More bytes after a complete member: they must begin another one.
      d.member_start = d.file_offset();
      if (compression_ == Compression::gzip && d.input[d.next] != kGzipMagic[0]) {
        fault_ = {SourceFault::corrupt, 0, d.member_start};
        return -1;
      }
      d.inflater->start_member();
      d.member_done = false;
    }
    const InflateStep step = d.inflater->inflate(d.input.data() + d.next, d.end - d.next, to, size);
    d.next += step.used;
    if (step.status == InflateStep::corrupt) {
      // The text decoded before the fault is handed out first, so that every library
      // stops the reader at the same line: the next read reports the fault.
      fault_ = {SourceFault::corrupt, 0, d.member_start};
      return step.produced > 0 ? static_cast<std::int64_t>(step.produced) : -1;
    }
    d.member_done = step.status == InflateStep::member_end;
    if (step.produced > 0) return static_cast<std::int64_t>(step.produced);
    if (d.next == d.end && d.file_ended && !d.member_done) {
      fault_ = {SourceFault::cut_short, 0, d.file_offset()};
      return -1;
    }
  }
}

std::int64_t ByteSource::file_position() const {
  if (compression_ != Compression::none) return decoder_->file_offset();
  return position_;
}

std::size_t ByteSource::read_at(char* to, std::size_t size, std::int64_t offset, int& error) const {
  return platform::read_at(file_, to, size, offset, error);
}

const char* ByteSource::map(std::int64_t size) const {
  return positional() ? platform::map_for_reading(file_, size) : nullptr;
}

void ByteSource::unmap(const char* start, std::int64_t size) {
  platform::unmap(start, size);
}

void ByteSource::release(const char* mapped, std::int64_t offset, std::int64_t size) {
  platform::release_mapped(mapped + offset, size);
}

bool ByteSource::size(std::int64_t& bytes, int& error) const {
  return platform::file_size(file_, bytes, error);
}

}  // namespace tolvane
