#include "records/source.hpp"

#ifdef TOLVANE_COMPRESSION
#include <isa-l/igzip_lib.h>
#include <zstd.h>
#endif

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "records/platform.hpp"

namespace tolvane {

#ifdef TOLVANE_COMPRESSION
// A stream decoder: the compressed bytes read so far and the library's state.
// Gzip goes through ISA-L's inflater, zstd through libzstd; both take files of
// several members (frames) one after another, as gzip -dc and zstd -dc do.
struct Decoder {
  std::vector<unsigned char> input = std::vector<unsigned char>(1 << 18);
  std::size_t next = 0;        // first unused byte of `input`
  std::size_t end = 0;         // one past the last read byte of `input`
  std::int64_t file_read = 0;  // compressed bytes read from the file
  bool file_ended = false;
  bool member_done = false;  // the last member ended exactly where the input stands
  std::unique_ptr<inflate_state> gzip;
  ZSTD_DStream* zstd = nullptr;

  ~Decoder() {
    if (zstd != nullptr) ZSTD_freeDStream(zstd);
  }

  void reset(Compression compression) {
    next = end = 0;
    file_read = 0;
    file_ended = false;
    member_done = false;
    if (compression == Compression::gzip) {
      if (!gzip) gzip = std::make_unique<inflate_state>();
      start_gzip_member();
    } else {
      if (zstd == nullptr) zstd = ZSTD_createDStream();
      ZSTD_initDStream(zstd);
    }
  }

  void start_gzip_member() {
    isal_inflate_init(gzip.get());
    gzip->crc_flag = ISAL_GZIP;
  }

  // The offset in the file of the first compressed byte not yet decoded.
  std::int64_t file_offset() const { return file_read - static_cast<std::int64_t>(end - next); }
};
#else
struct Decoder {
  void reset(Compression) {}
};
#endif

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
      return "the compressed data is corrupt at byte " + std::to_string(fault.offset) +
             " of the file";
    case SourceFault::cut_short:
      return "the compressed data ends early";
    case SourceFault::not_built:
      return "the file is compressed, and this build reads plain files only";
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
#ifndef TOLVANE_COMPRESSION
  (void)to;
  (void)size;
  fault_ = {SourceFault::not_built, 0, 0};
  return -1;
#else
  Decoder& d = *decoder_;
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
      if (compression_ == Compression::gzip) {
        if (d.input[d.next] != kGzipMagic[0]) {
          fault_ = {SourceFault::corrupt, 0, d.file_offset()};
          return -1;
        }
        d.start_gzip_member();
      }
      d.member_done = false;
    }
    std::size_t produced = 0;
    if (compression_ == Compression::gzip) {
      inflate_state& s = *d.gzip;
      s.next_in = d.input.data() + d.next;
      s.avail_in = static_cast<std::uint32_t>(d.end - d.next);
      s.next_out = reinterpret_cast<std::uint8_t*>(to);
      s.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30));
      const std::uint32_t room = s.avail_out;
      const int status = isal_inflate(&s);
      d.next = static_cast<std::size_t>(s.next_in - d.input.data());
      if (status < 0) {
        fault_ = {SourceFault::corrupt, 0, d.file_offset()};
        return -1;
      }
      produced = room - s.avail_out;
      d.member_done = s.block_state == ISAL_BLOCK_FINISH;
    } else {
      ZSTD_inBuffer in{d.input.data(), d.end, d.next};
      ZSTD_outBuffer out{to, size, 0};
      const std::size_t status = ZSTD_decompressStream(d.zstd, &out, &in);
      d.next = in.pos;
      if (ZSTD_isError(status)) {
        fault_ = {SourceFault::corrupt, 0, d.file_offset()};
        return -1;
      }
      produced = out.pos;
      d.member_done = status == 0;
    }
    if (produced > 0) return static_cast<std::int64_t>(produced);
    if (d.next == d.end && d.file_ended && !d.member_done) {
      fault_ = {SourceFault::cut_short, 0, d.file_offset()};
      return -1;
    }
  }
#endif
}

std::int64_t ByteSource::file_position() const {
#ifdef TOLVANE_COMPRESSION
  if (compression_ != Compression::none) return decoder_->file_offset();
#endif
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
