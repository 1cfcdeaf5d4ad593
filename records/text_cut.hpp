// Texts cut to a field's width in bytes. A cut inside a UTF-8 character would leave
// invalid text behind ('Messstationö' in 12 bytes ends in a lone 0xC3), so a text
// that is UTF-8 loses the whole character instead; a text in any other encoding is
// cut where the width falls, as always.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// How many leading bytes of `kept` (the bytes a cut kept) to keep: all of them,
// unless they end in an incomplete UTF-8 sequence (a lead byte C2-F4 followed by
// fewer continuation bytes than it needs) and the bytes before it are well-formed
// UTF-8; then the bytes before that sequence.
std::size_t whole_characters(std::string_view kept);

// The first `width` bytes of `text` without a character that the cut split, padded
// with blanks to `width`.
std::string cut_to_width(std::string_view text, std::size_t width);

}  // namespace tolvane
