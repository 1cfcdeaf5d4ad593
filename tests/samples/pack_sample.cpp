// Writes a compressed copy of a plot sample at build time, packed as the tests pack
// it: pack_sample IN OUT gzip|zstd-frames.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "tests/records/compress.hpp"
#include "tests/records/scratch.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pack_sample IN OUT gzip|zstd-frames\n");
    return 64;
  }
  using tolvane::testing::Packing;
  const std::string_view how = argv[3];
  if (how != "gzip" && how != "zstd-frames") {
    std::fprintf(stderr, "pack_sample: no packing %s\n", argv[3]);
    return 64;
  }
  try {
    const Packing packing = how == "gzip" ? Packing::gzip : Packing::zstd_frames;
    tolvane::testing::write_bytes(
        argv[2], tolvane::testing::packed(tolvane::testing::read_bytes(argv[1]), packing));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pack_sample: %s\n", e.what());
    return 2;
  }
  return 0;
}
