// The three kinds of value that records carry: text of a fixed length (blank
// padded), 32-bit signed integers and 32-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane {

// A value to be written: a text, an integer or a real.
using Value = std::variant<std::string_view, std::int32_t, float>;

// A text destination of `length` characters; a read stores exactly that many,
// blank padded or cut.
struct TextDest {
  std::string* text;
  std::size_t length;
  // A file name: unquoted, a slash belongs to it and only a blank, a tab, a comma or
  // the line end ends it; a lone slash still ends the read.
  bool slashes_kept = false;
};

// A destination of a read.
using Dest = std::variant<TextDest, std::int32_t*, float*>;

}  // namespace tolvane
