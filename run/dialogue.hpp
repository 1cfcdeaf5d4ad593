// The console dialogue: asks for the plot file, the receptor file, the conversion,
// the year, the UTM zone and the two output names; checks what can be checked at
// once, asks again where a check fails, and connects the four channels.
#pragma once

#include <cstdint>

#include "run/settings.hpp"

namespace tolvane {

// Fills the settings and leaves channel 10 before line 5 of the accepted plot file,
// channel 11 before line 1 of the receptor file, and channels 12 and 13 connected.
void run_dialogue(Channels& channels, RunSettings& settings);

// The leap-year test as the run has always computed it: the year times 0.25 held as
// a 32-bit float, rounded half away from zero, times 4, equal to the year.
bool leap_year(std::int32_t year);

}  // namespace tolvane
