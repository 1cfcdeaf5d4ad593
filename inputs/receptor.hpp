// The receptor file: one free-format line per receptor, a name and its UTM easting
// and northing, and for a run that tells receptors apart by their flagpole heights
// that height fourth (any fourth value is otherwise never read: receptor files often
// carry an elevation there). The order of the file is the order of the output.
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
  float flagpole = 0;  // metres, as read: matched exactly against the plot file's ZFLAG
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
// As recread, the flagpole height as a fourth real, all four from the receptor's line
// alone. False when the line ends (or a slash ends its values) before the fourth: the
// values not reached keep what `receptor` held.
bool recread_with_flagpole(InputChannel& receptors, Receptor& receptor);
// The first receptor (from 1) whose line gives no flagpole height, read from the
// file's start as the run reads them, with what it was read as in `receptor`; 0 when
// every line gives one. The check ends at a line that cannot be read, which the run's
// own reading reports when it gets there.
std::int64_t first_without_flagpole(InputChannel& receptors, Receptor& receptor);
void recclose(InputChannel& receptors);

}  // namespace tolvane
