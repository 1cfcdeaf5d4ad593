// The checks of the run's answers, shared by both front ends so that an answer means
// the same whether it was typed in the dialogue or given as an option: the dialogue
// asks again where a check fails, the option run stops.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "inputs/receptor.hpp"
#include "run/settings.hpp"

namespace tolvane {

// A file of the wrong type is either no plot file, one of the model's that is not
// the POSTFILE with its header, or one compressed in a way that is not read. A binary
// POSTFILE (`unform`) is accepted as well.
enum class PlotVerdict {
  accepted,
  unform,
  missing,
  wrong_type,
  no_header,
  high_values,
  compressed
};

// The existence test, then channel 10 connected to the file and check_plot_type. A
// file that begins with a binary POSTFILE's record is that, before any tag is read;
// the channel then stands at its start.
PlotVerdict check_plot_file(InputChannel& plot, const std::string& name);
// The type tag of the plot file connected at line 1 ("POST" in columns 11-14 of line
// 4). Accepted, the channel stands before line 5. A folder or an unreadable file is
// the open fault, a file of fewer than four lines the end-of-file fault, unless its
// first bytes show it compressed in a way that is not read.
PlotVerdict check_plot_type(InputChannel& plot);

// Why a file of the wrong type is refused, as its diagnostic ends.
std::string wrong_type_reason(PlotVerdict verdict, const InputChannel& plot);

// The existence test, then channel 11 connected to the file at its start; false when
// nothing of that name exists.
bool check_receptor_file(InputChannel& receptors, const std::string& name);

// The conversion answer by its one character; a blank one is no answer yet.
FactorAnswer conversion_choice(const std::string& answer);

// The leap-year test as the run has always computed it: the year times 0.25 held as
// a 32-bit float, rounded half away from zero, times 4, equal to the year.
bool leap_year(std::int32_t year);

// The multi-year span of a plot file and the year check's window hold for years of
// four digits, 1000 to 9999.
bool four_digit_year(std::int32_t year);

// Zones 10 to 19 are the ones the conversion to latitude and longitude is known to
// serve; any other zone is warned about, and the run goes on with it.
bool zone_usual(std::int32_t zone);

// A zone answer with its hemisphere letter directly after the digits: 56S or 56s is
// zone 56 south, 56N or 56n zone 56 north. Nothing for any other text, plain digits
// included, which are read as every whole number is.
struct ZoneAnswer {
  std::int32_t zone = 0;
  Hemisphere hemisphere = Hemisphere::north;
};
std::optional<ZoneAnswer> zone_with_hemisphere(std::string_view text);

// Receptors at positions that no UTM zone holds, counted as they are written: the run
// names the first and the count at its end, for their latitudes mean nothing.
struct OutsideUtm {
  std::int64_t count = 0;
  std::int64_t first_number = 0;
  std::string first_name;
  float first_easting = 0;
  float first_northing = 0;
};
void note_outside_utm(OutsideUtm& outside, std::int64_t number, const Receptor& receptor);
// "tolvane-2: 36 receptors lie outside UTM ranges (the first: receptor 1 'R0001' at
// easting 17.36, northing 98.48): their latitudes and longitudes mean nothing"
std::string outside_utm_warning(const OutsideUtm& outside);

// Refuses an output name that names an input file or the other output (through ./,
// a hard link or a symbolic link too) before anything is written, then connects
// channels 12 and 13 by the output file rule.
void open_outputs(Channels& channels, const RunSettings& settings);

}  // namespace tolvane
