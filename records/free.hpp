// Free-format records: a list of values written as one line without a layout, and
// values read from one or more lines wherever they stand, separated by blanks,
// tabs or commas. Also the console's line control: the first column of a
// free-format line is a blank that the console does not show.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "records/channel.hpp"
#include "records/value_scan.hpp"
#include "records/values.hpp"

namespace tolvane {

// The free-format line of the values, its leading line-control blank included.
std::string free_line(std::span<const Value> values);

// A float in the free-format form: nine significant digits, fixed notation for
// magnitudes from 0.1 up to 1e9, else exponent notation; Infinity, -Infinity, NaN
// and -NaN for values that are not finite.
std::string free_float(float value);

// Writes exactly one line: to a file with CR LF, to the console without its
// leading blank.
void freewrite(OutputChannel& channel, std::span<const Value> values);
void freewrite(OutputChannel& channel, std::initializer_list<Value> values);
void freewrite(Console& console, std::span<const Value> values);
void freewrite(Console& console, std::initializer_list<Value> values);

// Fills the destinations from the next line(s). Every read starts on a new line;
// what is left of its last line is dropped. A failure throws RecordFailure.
void freeread(InputChannel& channel, std::span<const Dest> dests);
void freeread(InputChannel& channel, std::initializer_list<Dest> dests);

// As freeread, but never throws for a read fault: 0 on success, -1 at the end of
// the file, a positive number for any other failure.
int freeread_status(InputChannel& channel, std::span<const Dest> dests);

// As freeread, from one line alone: the read ends at the line's end, where the
// destinations it has not reached keep their content, as after a slash. Returns how
// many destinations it reached (null values included). A quoted text ends at the
// line's end too.
std::size_t freeread_line(InputChannel& channel, std::span<const Dest> dests);
// As freeread_status, from one line alone; `reached` as freeread_line returns it,
// also when the read fails.
int freeread_line_status(InputChannel& channel, std::span<const Dest> dests, std::size_t& reached);

// Reads one line and drops it; at the end of the input it fails like freeread.
void freeskip(InputChannel& channel);

// One unquoted value converted for a number destination exactly as a free-format read
// converts it (separators, quotes and repeat counts are the reader's, not handled here).
ValueStatus free_value(std::string_view text, std::int32_t& value);
ValueStatus free_value(std::string_view text, float& value);

}  // namespace tolvane
