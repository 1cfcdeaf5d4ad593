// The checks of the run's answers, shared by both front ends so that an answer means
// the same whether it was typed in the dialogue or given as an option: the dialogue
// asks again where a check fails, the option run stops.
#pragma once

#include <cstdint>
#include <string>

#include "run/settings.hpp"

namespace tolvane {

// A file of the wrong type is either no plot file, or one of the model's that is not
// the POSTFILE with its header.
enum class PlotVerdict { accepted, missing, wrong_type, no_header, high_values };

// The existence test, then channel 10 connected to the file and its type tag read
// ("POST" in columns 11-14 of line 4). Accepted, the channel stands before line 5.
// A folder or an unreadable file is the open fault, a file of fewer than four lines
// the end-of-file fault.
PlotVerdict check_plot_file(InputChannel& plot, const std::string& name);

// Why a file of the wrong type is refused, as its diagnostic ends.
std::string wrong_type_reason(PlotVerdict verdict);

// The existence test, then channel 11 connected to the file at its start; false when
// nothing of that name exists.
bool check_receptor_file(InputChannel& receptors, const std::string& name);

// The conversion answer by its one character; a blank one is no answer yet.
Conversion conversion_choice(const std::string& answer);

// The leap-year test as the run has always computed it: the year times 0.25 held as
// a 32-bit float, rounded half away from zero, times 4, equal to the year.
bool leap_year(std::int32_t year);

// Zones 10 to 19 are the ones the conversion to latitude and longitude is known to
// serve; any other zone is warned about, and the run goes on with it.
bool zone_usual(std::int32_t zone);

// Refuses an output name that names an input file or the other output (through ./,
// a hard link or a symbolic link too) before anything is written, then connects
// channels 12 and 13 by the output file rule.
void open_outputs(Channels& channels, const RunSettings& settings);

}  // namespace tolvane
