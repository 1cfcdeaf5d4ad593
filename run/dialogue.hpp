// The console dialogue: asks for the plot file, the receptor file, the conversion,
// the year, the UTM zone and the two output names, one step each. Every answer goes
// through the shared checks (run/checks.hpp); where one fails, the step asks again.
#pragma once

#include "run/settings.hpp"

namespace tolvane {

// Fills the settings and leaves channel 10 before line 5 of the accepted plot file,
// channel 11 before line 1 of the receptor file, and channels 12 and 13 connected.
// A question whose answer is given is not asked, and shows nothing: the answer is
// taken as an option run takes it (run/answers.hpp).
void run_dialogue(Channels& channels, RunSettings& settings, const GivenAnswers& given = {},
                  int err_fd = 2);

}  // namespace tolvane
