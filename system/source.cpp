#include "system/source.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "system/compressor.hpp"
#include "system/inflate.hpp"
#include "system/platform.hpp"

namespace tolvane {

// The text is decoded in chunks of this many bytes, each from a text offset that is a
// multiple of it, whatever a read asks for: an inflater that decodes past the room it
// is given (ISA-L does, into a buffer of its own) may meet a fault there and give up
// the text it held, so only the same calls from the same offsets hand out the same
// text before a fault, to the line reader and to the shared pass's pieces alike.
constexpr std::size_t kTextChunk = std::size_t{1} << 18;

// A stream decoder: the compressed bytes read so far and the format's inflater. Files
// of several members (frames) read as their texts one after another, as with gzip -dc
// and zstd -dc, and zero bytes after the last one are passed over, as gzip does.
struct Decoder {
  std::vector<unsigned char> input = std::vector<unsigned char>(1 << 18);
  std::size_t next = 0;        // first unused byte of `input`
  std::size_t end = 0;         // one past the last read byte of `input`
  std::int64_t file_read = 0;  // compressed bytes read from the file
  std::int64_t produced = 0;   // text bytes decoded
  bool file_ended = false;
  bool member_done = false;         // the last member ended exactly where the input stands
  std::int64_t member_file_at = 0;  // where the current member begins in the file
  std::int64_t member_text_at = 0;  // and where its text begins
  Compression format = Compression::none;
  std::unique_ptr<Inflater> inflater;  // null where this build does not read the format
  // Text of a chunk decoded for a read that asked for less, not yet handed out.
  std::vector<char> held;
  std::size_t held_at = 0;
  std::size_t held_end = 0;

  void reset(Compression compression) {
    next = end = 0;
    held_at = held_end = 0;
    file_read = 0;
    produced = 0;
    file_ended = false;
    member_done = false;
    member_file_at = member_text_at = 0;
    if (format != compression) {
      inflater = make_inflater(compression);
      format = compression;
    }
    if (inflater) inflater->start_member();
  }

  // The offset in the file of the first compressed byte not yet decoded.
  std::int64_t file_offset() const { return file_read - static_cast<std::int64_t>(end - next); }

  SourceFault member_fault(SourceFault::Kind kind) const {
    return {kind, 0, member_file_at, member_text_at};
  }
};

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};

// The formats this source decodes; a file of any other is read as its bytes.
Compression compression_by(Compressor compressor) {
  switch (compressor) {
    case Compressor::gzip:
      return Compression::gzip;
    case Compressor::zstd:
      return Compression::zstd;
    default:
      return Compression::none;
  }
}

// The first bytes of a file that can be sought, which is then read from byte 0.
std::string lead_at_start(int file) {
  char lead[kCompressorLead] = {};
  int ignored = 0;
  const std::size_t got = platform::read_at(file, lead, sizeof lead, 0, ignored);
  // A read at an offset moves the position on Windows: the file is read from byte 0.
  platform::seek_to(file, 0, ignored);
  return std::string(lead, got);
}

// The first bytes of a stream, read from it: they are handed out again first.
std::string lead_of_stream(int file) {
  std::string lead(kCompressorLead, '\0');
  std::size_t got = 0;
  int ignored = 0;
  while (got < lead.size()) {
    const std::int64_t n = platform::read_some(file, lead.data() + got, lead.size() - got, ignored);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  lead.resize(got);
  return lead;
}

// A stream keeps at most this much for its restart: the header lines of a plot file
// are a few hundred bytes, read in the line reader's blocks.
constexpr std::size_t kKeptLimit = std::size_t{16} << 20;

// The zstd frames and skippable frames begin with these bytes.
bool begins_zstd_frame(unsigned char first) {
  return first == kZstdMagic[0] || (first & 0xf0) == 0x50;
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
    case SourceFault::stray_bytes:
      return "the bytes from byte " + std::to_string(fault.offset) +
             " of the file on follow the compressed data and begin no member";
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
    seekable_ = other.seekable_;
    kept_ = std::move(other.kept_);
    keeping_ = other.keeping_;
    replay_at_ = other.replay_at_;
    lead_ = std::move(other.lead_);
    compression_ = other.compression_;
    compressor_ = other.compressor_;
    text_lead_ = std::move(other.text_lead_);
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
  seekable_ = platform::is_seekable(file);
  if (seekable_) {
    recognise(lead_at_start(file));
  } else {
    lead_ = lead_of_stream(file);
    recognise(lead_);
    keeping_ = true;
  }
  start_decoding();
  return true;
}

void ByteSource::adopt(int file) {
  close();
  file_ = file;
  owned_ = false;
  seekable_ = platform::is_seekable(file);
}

void ByteSource::adopt_stream(int file) {
  close();
  file_ = file;
  owned_ = false;
  lead_ = lead_of_stream(file);
  recognise(lead_);
  keeping_ = true;
  start_decoding();
}

void ByteSource::recognise(std::string_view lead) {
  compressor_ = compressor_of(lead);
  compression_ = compression_by(compressor_);
}

std::string ByteSource::unread_compression() const {
  return tolvane::unread_compression(compressor_, compression_ == Compression::none
                                                      ? Compressor::none
                                                      : compressor_of(text_lead_));
}

// The first bytes of the text are kept to tell what they are (a compressed file in a
// compressed file): those of a read that reach past the ones kept, once only, also
// when the text is read again from its start.
void ByteSource::note_text_lead(const char* text, std::int64_t size) {
  const auto have = static_cast<std::int64_t>(text_lead_.size());
  const auto lead = static_cast<std::int64_t>(kCompressorLead);
  if (position_ > have || have >= lead || position_ + size <= have) return;
  const std::int64_t from = have - position_;
  text_lead_.append(text + from, static_cast<std::size_t>(std::min(size - from, lead - have)));
}

void ByteSource::start_decoding() {
  if (compression_ == Compression::none) return;
  if (!decoder_) decoder_ = std::make_unique<Decoder>();
  decoder_->reset(compression_);
}

void ByteSource::close() {
  if (file_ >= 0 && owned_) platform::close_file(file_);
  file_ = -1;
  owned_ = false;
  seekable_ = false;
  compression_ = Compression::none;
  compressor_ = Compressor::none;
  text_lead_.clear();
  fault_ = {};
  position_ = 0;
  skip_to_ = -1;
  kept_.clear();
  kept_.shrink_to_fit();
  keeping_ = false;
  replay_at_ = 0;
  lead_.clear();
}

bool ByteSource::restart(int& error) {
  if (!seekable_) {
    // A stream goes back once, over the bytes it kept.
    if (!keeping_) {
      error = ESPIPE;
      return false;
    }
    keeping_ = false;
    replay_at_ = 0;
    position_ = 0;
    skip_to_ = -1;
    return true;
  }
  if (!platform::seek_to(file_, 0, error)) return false;
  fault_ = {};
  position_ = 0;
  skip_to_ = -1;
  start_decoding();
  return true;
}

bool ByteSource::seek(std::int64_t offset, int& error) {
  if (positional()) {
    if (!platform::seek_to(file_, offset, error)) return false;
    position_ = offset;
    fault_ = {};
    return true;
  }
  skip_to_ = offset;
  return true;
}

std::int64_t ByteSource::read(char* to, std::size_t size) {
  if (skip_to_ >= 0) {
    // A pending seek: start again when it lies behind, then pass over the bytes up to it.
    const std::int64_t target = std::exchange(skip_to_, -1);
    if (target < position_) {
      int error = 0;
      if (!restart(error)) {
        fault_ = {SourceFault::system, error, 0, 0};
        return -1;
      }
    }
    std::vector<char> scratch(1 << 16);
    while (position_ < target) {
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(target - position_, static_cast<std::int64_t>(scratch.size())));
      const std::int64_t n = read_next(scratch.data(), want);
      if (n <= 0) return n;
    }
  }
  return read_next(to, size);
}

// The next bytes where the source stands: kept ones first, then the file's.
std::int64_t ByteSource::read_next(char* to, std::size_t size) {
  if (replay_at_ < kept_.size()) {
    const std::size_t n = std::min(size, kept_.size() - replay_at_);
    std::memcpy(to, kept_.data() + replay_at_, n);
    replay_at_ += n;
    if (replay_at_ == kept_.size()) {
      kept_.clear();
      kept_.shrink_to_fit();
      replay_at_ = 0;
    }
    note_text_lead(to, static_cast<std::int64_t>(n));
    position_ += static_cast<std::int64_t>(n);
    return static_cast<std::int64_t>(n);
  }
  std::int64_t n = 0;
  if (compression_ == Compression::none) {
    if (fault_.kind != SourceFault::none) return -1;
    n = read_file(to, size, fault_.error);
    if (n < 0) fault_.kind = SourceFault::system;
  } else {
    n = decode(to, size, false);
  }
  if (n <= 0) return n;
  if (keeping_) {
    if (kept_.size() + static_cast<std::size_t>(n) <= kKeptLimit) {
      kept_.append(to, static_cast<std::size_t>(n));
    } else {
      keeping_ = false;  // too long to go back over
      kept_.clear();
      kept_.shrink_to_fit();
    }
  }
  note_text_lead(to, n);
  position_ += n;
  return n;
}

// The file's own bytes in order: the first bytes of a stream, read to recognise it,
// come first.
std::int64_t ByteSource::read_file(char* to, std::size_t size, int& error) {
  if (!lead_.empty()) {
    const std::size_t n = std::min(size, lead_.size());
    std::memcpy(to, lead_.data(), n);
    lead_.erase(0, n);
    return static_cast<std::int64_t>(n);
  }
  return platform::read_some(file_, to, size, error);
}

// Decodes into `to`: the count of bytes, 0 at the end of the last member, -1 on a
// fault. `within_member`: stops, with what it has, where a member ends.
std::int64_t ByteSource::decode(char* to, std::size_t size, bool within_member) {
  Decoder& d = *decoder_;
  if (size == 0) return 0;
  if (d.held_at < d.held_end) {
    // Held text comes first, even after a fault that the chunk holding it met.
    const std::size_t n = std::min(size, d.held_end - d.held_at);
    std::memcpy(to, d.held.data() + d.held_at, n);
    d.held_at += n;
    return static_cast<std::int64_t>(n);
  }
  if (fault_.kind != SourceFault::none) return -1;
  if (!d.inflater) {
    fault_ = {SourceFault::not_built, 0, 0, 0};
    return -1;
  }
  for (;;) {
    if (d.next == d.end && !d.file_ended) {
      int error = 0;
      const std::int64_t n =
          read_file(reinterpret_cast<char*>(d.input.data()), d.input.size(), error);
      if (n < 0) {
        fault_ = d.member_fault(SourceFault::system);
        fault_.error = error;
        return -1;
      }
      d.next = 0;
      d.end = static_cast<std::size_t>(n);
      d.file_read += n;
      d.file_ended = n == 0;
    }
    if (d.member_done) {
      if (within_member) return 0;
      // Zero bytes after a member are passed over; anything else must begin another.
      while (d.next < d.end && d.input[d.next] == 0) ++d.next;
      if (d.next == d.end) {
        if (d.file_ended) return 0;  // the file ended with the member
        continue;
      }
      const unsigned char first = d.input[d.next];
      if (compression_ == Compression::gzip ? first != kGzipMagic[0] : !begins_zstd_frame(first)) {
        fault_ = {SourceFault::stray_bytes, 0, d.file_offset(), d.produced};
        return -1;
      }
      d.inflater->start_member();
      d.member_file_at = d.file_offset();
      d.member_text_at = d.produced;
      d.member_done = false;
    }
    // Up to the next chunk's offset: into `to` when it has room for that, else held.
    const std::size_t room = kTextChunk - static_cast<std::size_t>(d.produced % kTextChunk);
    const bool direct = size >= room;
    if (!direct && d.held.empty()) d.held.resize(kTextChunk);
    const InflateStep step = d.inflater->inflate(d.input.data() + d.next, d.end - d.next,
                                                 direct ? to : d.held.data(), room);
    d.next += step.used;
    d.produced += static_cast<std::int64_t>(step.produced);
    std::size_t handed = step.produced;
    if (!direct) {
      handed = std::min(size, step.produced);
      std::memcpy(to, d.held.data(), handed);
      d.held_at = handed;
      d.held_end = step.produced;
    }
    if (step.status == InflateStep::corrupt) {
      // The text decoded before the fault is handed out first, so that every library
      // stops the reader at the same line: the read after it reports the fault.
      fault_ = d.member_fault(SourceFault::corrupt);
      return handed > 0 ? static_cast<std::int64_t>(handed) : -1;
    }
    d.member_done = step.status == InflateStep::member_end;
    if (handed > 0) return static_cast<std::int64_t>(handed);
    if (d.next == d.end && d.file_ended && !d.member_done) {
      fault_ = d.member_fault(SourceFault::cut_short);
      return -1;
    }
  }
}

bool ByteSource::text_sound(std::int64_t text_end, bool ended_by_fault) {
  if (compression_ == Compression::none || !decoder_) return true;
  Decoder& d = *decoder_;
  if (fault_.kind != SourceFault::none) return !ended_by_fault && fault_.text_at >= text_end;
  if (d.member_done || d.member_text_at >= text_end) return true;
  // The rest of the member is decoded and let go; a later read goes back to where the
  // source stood.
  if (skip_to_ < 0) skip_to_ = position_;
  std::vector<char> scratch(1 << 16);
  while (!d.member_done) {
    const std::int64_t n = decode(scratch.data(), scratch.size(), true);
    if (n < 0) return false;
    position_ += n;
    if (n == 0 && !d.member_done) break;
  }
  return true;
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
