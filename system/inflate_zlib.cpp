// Gzip through zlib, for the Windows build: Debian's mingw toolchain has zlib but no
// build of ISA-L. zlib reads the gzip header and checks each member's CRC-32 and
// length before it reports the member's end.
#include <zlib.h>

#include <algorithm>
#include <new>

#include "system/inflate.hpp"

namespace tolvane {
namespace {

// Window bits for a 32 KiB window and a gzip wrapper only (not a zlib one).
constexpr int kGzipWindowBits = 15 + 16;

class ZlibInflater final : public Inflater {
 public:
  ZlibInflater() {
    if (inflateInit2(&stream_, kGzipWindowBits) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibInflater() override { inflateEnd(&stream_); }
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  void start_member() override { inflateReset(&stream_); }

  InflateStep inflate(const unsigned char* in, std::size_t in_size, char* out,
                      std::size_t out_size) override {
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(in_size, 1u << 30));
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(out_size, 1u << 30));
    const uInt room = stream_.avail_out;
    const int status = ::inflate(&stream_, Z_NO_FLUSH);
    InflateStep step;
    step.used = static_cast<std::size_t>(stream_.next_in - in);
    step.produced = room - stream_.avail_out;
    switch (status) {
      case Z_OK:
      case Z_BUF_ERROR:  // no progress possible: the input has run out
        break;
      case Z_STREAM_END:
        step.status = InflateStep::member_end;
        break;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        step.status = InflateStep::corrupt;
        break;
    }
    return step;
  }

 private:
  z_stream stream_{};
};

}  // namespace

std::unique_ptr<Inflater> make_gzip_inflater() {
  return std::make_unique<ZlibInflater>();
}

}  // namespace tolvane
