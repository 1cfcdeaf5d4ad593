// Gzip through ISA-L's inflater: about three times as fast as zlib, and it decodes a
// stream, so a file of several GB is never held in memory.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>

#include "system/inflate.hpp"

namespace tolvane {
namespace {

class IsalInflater final : public Inflater {
 public:
  void start_member() override {
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
  }

  InflateStep inflate(const unsigned char* in, std::size_t in_size, char* out,
                      std::size_t out_size) override {
    state_.next_in = const_cast<unsigned char*>(in);
    state_.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(in_size, 1u << 30));
    state_.next_out = reinterpret_cast<std::uint8_t*>(out);
    state_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out_size, 1u << 30));
    const std::uint32_t room = state_.avail_out;
    const int status = isal_inflate(&state_);
    InflateStep step;
    step.used = static_cast<std::size_t>(state_.next_in - in);
    step.produced = room - state_.avail_out;
    if (status < 0) {
      step.status = InflateStep::corrupt;
    } else if (state_.block_state == ISAL_BLOCK_FINISH) {
      step.status = InflateStep::member_end;
    }
    return step;
  }

 private:
  inflate_state state_;
};

}  // namespace

std::unique_ptr<Inflater> make_gzip_inflater() {
  return std::make_unique<IsalInflater>();
}

}  // namespace tolvane
