/*
 * Pairs incoming bytes into 16-bit units, units into code points, and code points into one to four
 * UTF-8 bytes appended to the caller's string. Between calls it holds at most one odd byte and one
 * high surrogate, so pieces may be cut anywhere but must come in order. A final finish writes out
 * what is still held and leaves the decoder ready for another text.
 */
#include "records/utf16.hpp"

namespace tolvane {

namespace {
constexpr std::uint32_t kReplacement = 0xFFFD;
bool is_high_surrogate(std::uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(std::uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
}  // namespace

void append_utf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void Utf16Decoder::unit(std::uint32_t u, std::string& out) {
  if (high_ != 0) {
    const std::uint32_t high = high_;
    high_ = 0;
    if (is_low_surrogate(u)) {
      // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00), out);
      return;
    }
    // Only the waiting surrogate is replaced: the present unit goes on below, where it may itself
    // start a new pair.
    append_utf8(kReplacement, out);
  }
  if (is_high_surrogate(u)) {
    high_ = u;
  } else {
    append_utf8(is_low_surrogate(u) ? kReplacement : u, out);
  }
}

void Utf16Decoder::decode(const char* data, std::size_t size, std::string& out) {
  out.reserve(out.size() + size / 2 * 3 + 4);
  for (std::size_t i = 0; i < size; ++i) {
    // Through unsigned char, because where char is signed 0xE9 would widen to 0xFFFFFFE9 and spoil
    // the unit.
    const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
    if (first_byte_ < 0) {
      first_byte_ = static_cast<int>(byte);
      continue;
    }
    const auto first = static_cast<std::uint32_t>(first_byte_);
    first_byte_ = -1;
    unit(big_endian_ ? (first << 8 | byte) : (byte << 8 | first), out);
  }
}

void Utf16Decoder::finish(std::string& out) {
  if (high_ != 0) append_utf8(kReplacement, out);
  if (first_byte_ >= 0) append_utf8(kReplacement, out);
  high_ = 0;
  first_byte_ = -1;
}

}  // namespace tolvane
