// Compressed copies of a text for the tests of compressed inputs: gzip (one or more
// members, each cut into many small deflate blocks) and zstd (one or more frames).
// Gzip is written by the library that the build reads it with.
#pragma once

#ifdef TOLVANE_GZIP_ISAL
#include <isa-l/igzip_lib.h>
#endif
#ifdef TOLVANE_GZIP_ZLIB
#include <zlib.h>
#endif
#ifdef TOLVANE_ZSTD
#include <zstd.h>
#endif

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "system/source.hpp"

namespace tolvane::testing {

#ifdef TOLVANE_GZIP_ISAL
// One gzip member; a block ends every `block` bytes of input.
inline std::string gzip_member(std::string_view text, std::size_t block = 1000) {
  auto stream = std::make_unique<isal_zstream>();
  isal_deflate_init(stream.get());
  stream->gzip_flag = IGZIP_GZIP;
  stream->flush = SYNC_FLUSH;
  std::string out(text.size() + text.size() / 8 + 4096 + 64 * (text.size() / block + 1), '\0');
  stream->next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream->avail_out = static_cast<std::uint32_t>(out.size());
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(block, text.size() - at);
    stream->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data() + at));
    stream->avail_in = static_cast<std::uint32_t>(n);
    at += n;
    stream->end_of_stream = at == text.size();
    if (isal_deflate(stream.get()) != COMP_OK || stream->avail_in != 0) {
      throw std::runtime_error("gzip test data");
    }
  } while (at < text.size());
  out.resize(out.size() - stream->avail_out);
  return out;
}
#endif

#ifdef TOLVANE_GZIP_ZLIB
// One gzip member; a block ends every `block` bytes of input.
inline std::string gzip_member(std::string_view text, std::size_t block = 1000) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip test data");
  }
  std::string out(deflateBound(&stream, text.size()) + 64 * (text.size() / block + 1), '\0');
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  int status = Z_OK;
  do {
    const std::size_t n = std::min(block, text.size() - at);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
    stream.avail_in = static_cast<uInt>(n);
    at += n;
    status = deflate(&stream, at == text.size() ? Z_FINISH : Z_SYNC_FLUSH);
    if (status == Z_STREAM_ERROR || stream.avail_in != 0) {
      deflateEnd(&stream);
      throw std::runtime_error("gzip test data");
    }
  } while (at < text.size());
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("gzip test data");
  out.resize(out.size() - stream.avail_out);
  return out;
}
#endif

#ifdef TOLVANE_ZSTD
// With its checksum, as the zstd program writes a frame.
inline std::string zstd_frame(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  const std::size_t n =
      ZSTD_compress2(context.get(), out.data(), out.size(), text.data(), text.size());
  if (ZSTD_isError(n)) throw std::runtime_error("zstd test data");
  out.resize(n);
  return out;
}
#else
// A build without zstd refuses zstd files: the frame's first bytes are enough.
inline std::string zstd_frame(std::string_view text) {
  return std::string("\x28\xb5\x2f\xfd", 4) + std::string(text);
}
#endif

// A zstd skippable frame (magic 0x184D2A50 + `variant`, 0 to 15) holding `data`,
// which a reader passes over (pzstd writes one before each of its frames).
inline std::string zstd_skippable_frame(std::string_view data, unsigned variant = 0) {
  std::string frame = {static_cast<char>(0x50 + variant), '\x2a', '\x4d', '\x18'};
  for (int i = 0; i < 4; ++i) frame += static_cast<char>(data.size() >> (8 * i) & 0xff);
  return frame + std::string(data);
}

enum class Packing { plain, gzip, gzip_members, zstd, zstd_frames };

inline const char* packing_name(Packing p) {
  switch (p) {
    case Packing::plain:
      return "plain";
    case Packing::gzip:
      return "gzip";
    case Packing::gzip_members:
      return "gzip, two members";
    case Packing::zstd:
      return "zstd";
    case Packing::zstd_frames:
      return "zstd, two frames";
  }
  return "";
}

// The text as the file holds it; the several members split it at an odd place.
inline std::string packed(std::string_view text, Packing p) {
  const std::size_t half = text.size() / 2 + 1;
  const std::string_view a = text.substr(0, std::min(half, text.size()));
  const std::string_view b = text.substr(a.size());
  switch (p) {
    case Packing::plain:
      return std::string(text);
    case Packing::gzip:
      return gzip_member(text);
    case Packing::gzip_members:
      return gzip_member(a) + gzip_member(b);
    case Packing::zstd:
      return zstd_frame(text);
    case Packing::zstd_frames:
      return zstd_frame(a) + zstd_frame(b);
  }
  return {};
}

// Whether this build reads files packed so (tests of other packings skip them).
inline bool packing_built(Packing p) {
  return kZstdBuilt || (p != Packing::zstd && p != Packing::zstd_frames);
}

inline const Packing kPackings[] = {Packing::plain, Packing::gzip, Packing::gzip_members,
                                    Packing::zstd, Packing::zstd_frames};

}  // namespace tolvane::testing
