// UTF-16 text, as Windows programs write it (PowerShell 5's `>`, Notepad's "Unicode"
// and "Unicode big endian"), turned into UTF-8 as it arrives: the line reader then
// reads it as it reads any other text. A unit split between two arrivals, or a
// surrogate pair, waits for the rest; a unit that is no character (a lone surrogate,
// an odd byte at the end) becomes U+FFFD, the replacement character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

  // Appends to `out` the UTF-8 of the characters that [data, data + size) completes.
  void decode(const char* data, std::size_t size, std::string& out);
  // The end of the text: what still waits is no character.
  void finish(std::string& out);

 private:
  void unit(std::uint32_t u, std::string& out);

  bool big_endian_;
  int first_byte_ = -1;     // of a unit whose second byte has not arrived
  std::uint32_t high_ = 0;  // a high surrogate waiting for its low one
};

// The UTF-8 of one code point.
void append_utf8(std::uint32_t code_point, std::string& out);

}  // namespace tolvane
