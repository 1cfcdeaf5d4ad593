// What compressed a file, told by its first bytes, never by its name: the formats
// that are read (gzip, zstd) and the common ones that are not, so that a file of
// those is named for what it is instead of being read as text that makes no sense.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

enum class Compressor {
  none,   // none of these: plain bytes
  gzip,   // 1F 8B
  zstd,   // a zstd frame (28 B5 2F FD) or a skippable frame (50-5F 2A 4D 18)
  bzip2,  // "BZh", the block size digit and the first block's (or the end's) magic
  xz,     // FD "7zXZ" 00
  lzma,   // the old .lzma form of lzma and xz --format=lzma: 5D 00 00
  zlib,   // a raw zlib stream with a 32 KiB window (78 01, 78 5E, 78 9C, 78 DA)
};

// How many first bytes the recognition looks at, where the file has them.
inline constexpr std::size_t kCompressorLead = 10;

Compressor compressor_of(std::string_view first_bytes);

// "gzip", "xz", ...: the name of the format as its program calls it.
const char* compressor_name(Compressor compressor);

// What keeps a text from being read, from the form of the file (`outer`) and, where
// that is one that is read, the form of the text it holds (`inner`): "compressed with
// xz", "compressed twice (gzip inside zstd)"; empty when nothing does.
std::string unread_compression(Compressor outer, Compressor inner);

}  // namespace tolvane
