// The receptor file: one free-format line per receptor, a name and its UTM easting
// and northing. The order of the file is the order of the output.
#pragma once

#include <cstdint>
#include <string>

#include "records/channel.hpp"

namespace tolvane {

inline constexpr int kReceptorChannel = 11;
inline constexpr std::size_t kReceptorNameLength = 25;

struct Receptor {
  std::string name = std::string(kReceptorNameLength, ' ');
  float easting = 0;  // metres, as read: matched exactly against the plot file
  float northing = 0;
  float latitude = 0;  // degrees, from the UTM conversion
  float longitude = 0;
};

void recopen(InputChannel& receptors, const std::string& name);
// The number of lines of the file, each line counted whatever it holds. Leaves the
// file at its end. A read that fails is a fault (a compressed file that is corrupt,
// or ends early), as it is for every read of the file.
std::int64_t reccount(InputChannel& receptors);
void recrewind(InputChannel& receptors);
// One free-format read of a 25-character name and two reals, from the next line on.
// A value left null keeps what `receptor` held before. A longer name is cut to 25
// bytes, and a UTF-8 name whose cut would split a character loses that character
// (records/text_cut.hpp).
void recread(InputChannel& receptors, Receptor& receptor);
void recclose(InputChannel& receptors);

}  // namespace tolvane
