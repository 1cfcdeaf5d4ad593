#include "system/compressor.hpp"

#include <cstring>

namespace tolvane {

namespace {

using namespace std::string_view_literals;

bool begins_with(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

unsigned byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

// A skippable frame's magic number is 0x184D2A50 to 0x184D2A5F, little-endian.
bool skippable_zstd_frame(std::string_view b) {
  return b.size() >= 4 && (byte_at(b, 0) & 0xf0) == 0x50 && byte_at(b, 1) == 0x2a &&
         byte_at(b, 2) == 0x4d && byte_at(b, 3) == 0x18;
}

// A stream of bzip2 begins with "BZh" and the block size, 1 to 9, then the magic of its
// first block (the digits of pi) or, when it holds nothing, that of its end (of the
// square root of pi).
bool bzip2_stream(std::string_view b) {
  if (b.size() < 10 || !begins_with(b, "BZh"sv) || b[3] < '1' || b[3] > '9') return false;
  const std::string_view magic = b.substr(4, 6);
  return magic == "\x31\x41\x59\x26\x53\x59"sv || magic == "\x17\x72\x45\x38\x50\x90"sv;
}

// The zlib header: the deflate method with a 32 KiB window (0x78, what zlib, pigz -z
// and Python's zlib write), no preset dictionary, and the two bytes a multiple of 31:
// 78 01, 78 5E, 78 9C or 78 DA, of which only "x^" is a text's. Smaller windows are
// left out, since their headers include texts such as "8O" and "hC".
bool zlib_stream(std::string_view b) {
  if (b.size() < 2 || byte_at(b, 0) != 0x78) return false;
  const unsigned flags = byte_at(b, 1);
  return (flags & 0x20) == 0 && (0x78 * 256 + flags) % 31 == 0;
}

}  // namespace

Compressor compressor_of(std::string_view b) {
  if (begins_with(b, "\x1f\x8b"sv)) return Compressor::gzip;
  if (begins_with(b, "\x28\xb5\x2f\xfd"sv) || skippable_zstd_frame(b)) {
    return Compressor::zstd;
  }
  if (begins_with(b, "\xfd\x37\x7a\x58\x5a\x00"sv)) return Compressor::xz;
  if (bzip2_stream(b)) return Compressor::bzip2;
  // The properties byte of every preset (lc 3, lp 0, pb 2) and a dictionary of 64 KiB
  // or more, as the programs write it.
  if (begins_with(b, "\x5d\x00\x00"sv)) return Compressor::lzma;
  if (zlib_stream(b)) return Compressor::zlib;
  return Compressor::none;
}

const char* compressor_name(Compressor compressor) {
  switch (compressor) {
    case Compressor::none:
      return "none";
    case Compressor::gzip:
      return "gzip";
    case Compressor::zstd:
      return "zstd";
    case Compressor::bzip2:
      return "bzip2";
    case Compressor::xz:
      return "xz";
    case Compressor::lzma:
      return "lzma";
    case Compressor::zlib:
      return "zlib";
  }
  return "";
}

std::string unread_compression(Compressor outer, Compressor inner) {
  const bool outer_read = outer == Compressor::gzip || outer == Compressor::zstd;
  if (outer == Compressor::none) return {};
  if (!outer_read) return std::string("compressed with ") + compressor_name(outer);
  if (inner == Compressor::none) return {};
  return std::string("compressed twice (") + compressor_name(inner) + " inside " +
         compressor_name(outer) + ")";
}

}  // namespace tolvane
