// The output file rule's cases, for either output file: after a run the file holds
// exactly the lines of the run, whatever it held before. A case states what the file
// held, in units of what one receptor puts there (a districts line, an air quality
// block), and how many units the run writes.
#pragma once

#include <optional>
#include <string>

namespace tolvane::testing {

struct EndCase {
  const char* what;
  enum Before { none, longer, shorter } before;
  int units;
};

// clang-format off
inline constexpr EndCase kEndCases[] = {
    {"new file, one unit", EndCase::none, 1},
    {"longer file, one unit", EndCase::longer, 1},
    {"longer file, two units", EndCase::longer, 2},
    {"longer file, three units", EndCase::longer, 3},
    {"longer file, nothing written", EndCase::longer, 0},
    {"shorter file, two units", EndCase::shorter, 2},
};
// clang-format on

// The file before the run: none; a long line, three units and more bytes without a
// line end; or one short line.
inline std::optional<std::string> file_before(const EndCase& c, const std::string& unit) {
  switch (c.before) {
    case EndCase::none:
      return std::nullopt;
    case EndCase::longer:
      return std::string(500, 'x') + "\r\n" + unit + unit + unit + std::string(3000, 'x');
    case EndCase::shorter:
      return std::string("ab\r\n");
  }
  return std::nullopt;
}

}  // namespace tolvane::testing
