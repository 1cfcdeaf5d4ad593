// Compressed copies of a text for the tests of compressed inputs: gzip (one or more
// members, each cut into many small deflate blocks) and zstd (one or more frames).
#pragma once

#ifdef TOLVANE_COMPRESSION
#include <isa-l/igzip_lib.h>
#include <zstd.h>
#endif

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "system/source.hpp"

namespace tolvane::testing {

#ifdef TOLVANE_COMPRESSION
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
// Tests of compressed files skip themselves in a build that reads plain files only.
inline std::string gzip_member(std::string_view text, std::size_t = 0) {
  return std::string(text);
}
inline std::string zstd_frame(std::string_view text) {
  return std::string(text);
}
#endif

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

inline const Packing kPackings[] = {Packing::plain, Packing::gzip, Packing::gzip_members,
                                    Packing::zstd, Packing::zstd_frames};

}  // namespace tolvane::testing
