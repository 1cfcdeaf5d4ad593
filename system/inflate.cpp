/*
 * Picks the decoder for a compression kind; null covers both uncompressed input and zstd in builds
 * without TOLVANE_ZSTD.
 */
#include "system/inflate.hpp"

namespace tolvane {

std::unique_ptr<Inflater> make_inflater(Compression compression) {
  switch (compression) {
    case Compression::gzip:
      return make_gzip_inflater();
    case Compression::zstd:
#ifdef TOLVANE_ZSTD
      return make_zstd_inflater();
#else
      return nullptr;
#endif
    case Compression::none:
      break;
  }
  return nullptr;
}

}  // namespace tolvane
