// Answers given as options, taken without a question: each goes through the same
// check as its typed answer in the dialogue, but where the dialogue would ask again
// the run stops (status 2, naming the file and the reason). Nothing is written to
// the console; the zone warning goes to standard error.
#pragma once

#include "run/settings.hpp"

namespace tolvane {

void take_plot_file(Channels& channels, RunSettings& settings, const std::string& name);
void take_receptor_file(Channels& channels, RunSettings& settings, const std::string& name);
// A factor divides every concentration; without one there is no conversion.
void take_conversion(RunSettings& settings, std::optional<float> factor);
void take_year(RunSettings& settings, std::int32_t year);
void take_zone(RunSettings& settings, std::int32_t zone, Hemisphere hemisphere, int err_fd);
void take_air_quality_name(RunSettings& settings, const std::string& name);
void take_districts_name(RunSettings& settings, const std::string& name);

// Every answer from options, then channels 12 and 13 opened: the settings and
// channels as the dialogue leaves them.
void take_answers(Channels& channels, RunSettings& settings, const GivenAnswers& given, int err_fd);

// Writes one line to standard error; a failed write is not a fault of the run.
void tell(int err_fd, const std::string& line);

}  // namespace tolvane
