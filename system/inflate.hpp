// The decoders of compressed input files behind one interface, one source file per
// library: gzip through ISA-L's inflater (inflate_isal.cpp) or, in the Windows build,
// through zlib (inflate_zlib.cpp); zstd through libzstd (inflate_zstd.cpp), which the
// Windows build does without. An inflater decodes one member (a zstd frame) at a
// time; the byte source strings a file's members together and knows where each begins.
#pragma once

#include <cstddef>
#include <memory>

#include "system/source.hpp"

namespace tolvane {

struct InflateStep {
  std::size_t used = 0;      // compressed bytes taken from the input
  std::size_t produced = 0;  // decoded bytes written to the output
  // member_end: the member's end and its checksum have been read and found right.
  enum Status { going, member_end, corrupt } status = going;
};

class Inflater {
 public:
  virtual ~Inflater() = default;
  // Readies the decoder for a member that starts with the next byte it is given.
  virtual void start_member() = 0;
  // Decodes from `in` into `out` as far as both allow.
  virtual InflateStep inflate(const unsigned char* in, std::size_t in_size, char* out,
                              std::size_t out_size) = 0;
};

// The inflater for files compressed so, or null where this build does not read them.
std::unique_ptr<Inflater> make_inflater(Compression compression);

// Each defined by the source file of its library.
std::unique_ptr<Inflater> make_gzip_inflater();
std::unique_ptr<Inflater> make_zstd_inflater();

}  // namespace tolvane
