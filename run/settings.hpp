// The run settings the dialogue collects, and the four file channels plus the
// console that the whole run shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "coords/utm.hpp"
#include "records/channel.hpp"

namespace tolvane {

inline constexpr std::size_t kNameLength = 200;

// The conversion answer: Y or y divides, N or n does not, anything else is invalid.
// Until an answer holds a character there is none, which counts as invalid as well.
enum class FactorAnswer { not_answered, divide, none, invalid };

struct RunSettings {
  // Names as answered: 200 characters, blank padded. Blank names no file.
  std::string plot_name = std::string(kNameLength, ' ');
  std::string receptor_name = std::string(kNameLength, ' ');
  std::string air_name = std::string(kNameLength, ' ');
  std::string districts_name = std::string(kNameLength, ' ');
  FactorAnswer conversion = FactorAnswer::not_answered;
  float factor = 0;  // the divisor of every concentration; 1 without conversion
  std::int32_t year = 0;
  bool leap = false;
  std::int32_t zone = 0;
  Hemisphere hemisphere = Hemisphere::north;  // a letter after the zone's digits: 56S
  // The receptor file lists some of the plot file's receptors, in any order (an option
  // only: the dialogue never asks).
  bool subset = false;
  // Receptors at one position are told apart by their flagpole heights, the receptor
  // file's fourth value matched against the plot file's ZFLAG (an option only).
  bool flagpoles = false;
  // The plot file is the binary POSTFILE (known by its first bytes), whose records
  // hold this many output types of values this many bytes wide (options only).
  bool unform = false;
  std::int32_t unform_types = 1;
  std::int32_t unform_value_bytes = 8;
};

// Answers given on the command line, each one a question that is then not asked.
// Names are held as given (at most 200 characters).
struct GivenAnswers {
  std::optional<std::string> plot;
  std::optional<std::string> receptors;
  std::optional<float> factor;  // given: the concentrations are divided by it
  std::optional<std::int32_t> year;
  std::optional<std::int32_t> zone;
  Hemisphere zone_hemisphere = Hemisphere::north;  // with the zone
  std::optional<std::string> air;
  std::optional<std::string> districts;
  bool subset = false;                      // --subset
  bool flagpoles = false;                   // --flagpoles
  std::optional<std::int32_t> types;        // --types, of a binary POSTFILE
  std::optional<std::int32_t> value_bytes;  // --value-bytes, of a binary POSTFILE

  // Everything a run needs without a question: the factor alone may be left out
  // (no conversion).
  bool complete() const { return plot && receptors && year && zone && air && districts; }
};

struct Channels {
  Console console;
  InputChannel plot;        // 10
  InputChannel receptors;   // 11
  OutputChannel air;        // 12
  OutputChannel districts;  // 13
};

// A file name from its setting: the text up to the last non-blank character
// (leading blanks belong to the name).
std::string file_name(const std::string& setting);

// The number of days of the year: 366 when the leap-year flag is set.
inline int day_count(const RunSettings& s) {
  return s.leap ? 366 : 365;
}

// Closes channels 10, 11, 12 and 13 in this order; the output files by the output
// file rule, so every line written stays.
void close_channels(Channels& channels);

}  // namespace tolvane
