#include "records/text_cut.hpp"

namespace tolvane {

namespace {

bool is_continuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

// The bytes a sequence with this lead byte holds, 0 for a byte that leads none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range the byte after a lead byte must fall in (RFC 3629): no overlong forms, no
// surrogates, nothing beyond U+10FFFF.
bool second_byte_fits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

bool well_formed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = sequence_length(lead);
    if (length == 0 || i + length > text.size()) return false;
    if (length > 1 && !second_byte_fits(lead, static_cast<unsigned char>(text[i + 1]))) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::size_t whole_characters(std::string_view kept) {
  // The lead byte of the last sequence lies at most three bytes from the end.
  std::size_t lead = kept.size();
  for (std::size_t back = 1; back <= 4 && back <= kept.size(); ++back) {
    const auto c = static_cast<unsigned char>(kept[kept.size() - back]);
    if (!is_continuation(c)) {
      lead = kept.size() - back;
      break;
    }
  }
  if (lead == kept.size()) return kept.size();
  const auto c = static_cast<unsigned char>(kept[lead]);
  if (c < 0xC2 || c > 0xF4) return kept.size();
  if (kept.size() - lead >= sequence_length(c)) return kept.size();  // complete
  return well_formed(kept.substr(0, lead)) ? lead : kept.size();
}

std::string cut_to_width(std::string_view text, std::size_t width) {
  const std::string_view kept = text.substr(0, width);
  std::string out(kept.substr(0, whole_characters(kept)));
  out.resize(width, ' ');
  return out;
}

}  // namespace tolvane
