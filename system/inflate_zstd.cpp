// Zstd through libzstd's streaming decoder.
#include <zstd.h>

#include <new>

#include "system/inflate.hpp"

namespace tolvane {
namespace {

class ZstdInflater final : public Inflater {
 public:
  ZstdInflater() : stream_(ZSTD_createDStream()) {
    if (stream_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdInflater() override { ZSTD_freeDStream(stream_); }
  // The raw pointer is owned here: a copy would free the same stream twice.
  ZstdInflater(const ZstdInflater&) = delete;
  ZstdInflater& operator=(const ZstdInflater&) = delete;

  // Starts a new session on the same stream, so one allocation serves frame after frame.
  void start_member() override { ZSTD_initDStream(stream_); }

  InflateStep inflate(const unsigned char* in, std::size_t in_size, char* out,
                      std::size_t out_size) override {
    // Both positions start at 0, so after the call they are its byte counts.
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    // Returns 0 once a frame is decoded and flushed, or an error code; any other value is an input
    // size hint and leaves the step going.
    const std::size_t status = ZSTD_decompressStream(stream_, &output, &input);
    InflateStep step;
    step.used = input.pos;
    step.produced = output.pos;
    if (ZSTD_isError(status)) {
      step.status = InflateStep::corrupt;
    } else if (status == 0) {
      step.status = InflateStep::member_end;
    }
    return step;
  }

 private:
  ZSTD_DStream* stream_;
};

}  // namespace

std::unique_ptr<Inflater> make_zstd_inflater() {
  return std::make_unique<ZstdInflater>();
}

}  // namespace tolvane
