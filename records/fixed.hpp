// Fixed-column records: layouts in the notation Iw, Fw.d, ESw.d, Aw, nX, Tc,
// "literal" and n(...) groups, and the two operations that write and read one
// record by a layout.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/channel.hpp"
#include "records/error.hpp"
#include "records/values.hpp"

namespace tolvane {

struct LayoutItem {
  enum Kind { integer, fixed, scientific, text, skip, tab, characters, group };
  Kind kind = skip;
  int width = 0;                  // Iw, Fw.d, ESw.d, Aw: w, the columns of the field
  int decimals = 0;               // Fw.d, ESw.d: d
  int spaces = 0;                 // nX: n, the columns skipped
  int column = 0;                 // Tc: c, the column the next item starts in
  int repeat = 0;                 // n(...): n, the times the group is repeated
  std::string literal;            // characters: the text between the quotes
  std::vector<LayoutItem> items;  // group members
};

struct Layout {
  std::vector<LayoutItem> items;
};

// Parses a layout such as (1X,A25,2(1X,F10.5),1X,I4,"0101"). A malformed layout is a
// programming error: std::invalid_argument.
Layout parse_layout(std::string_view text);

// The last column that any field of the layout reaches: a record need be kept only
// that far for a read.
std::size_t layout_reach(const Layout& layout);

// The characters of one record (without its terminator) built from the values.
std::string format_record(const Layout& layout, std::span<const Value> values);

// Builds one record and writes it with its CR LF to the channel.
void fixedwrite(OutputChannel& channel, const Layout& layout, std::span<const Value> values);
void fixedwrite(OutputChannel& channel, const Layout& layout, std::initializer_list<Value> values);

// Converts the fields of one record into the destinations in their order; false,
// with the first field that cannot be converted in `fault`, when one cannot.
bool read_fields(std::string_view record, const Layout& layout, std::span<const Dest> dests,
                 FieldFault& fault);

// Reads the channel's next record and converts it by the layout; exactly one
// record is consumed. The end of the input is the end-of-file fault.
void fixedread(InputChannel& channel, const Layout& layout, std::span<const Dest> dests);
void fixedread(InputChannel& channel, const Layout& layout, std::initializer_list<Dest> dests);

}  // namespace tolvane
