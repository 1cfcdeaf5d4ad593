/*
 * Turns a textual column layout such as (I4,1X,F13.5) into a tree of items, then walks that tree
 * to write values into a record or to read fields out of one. parse_layout builds the tree by
 * recursive descent over a shared position. format_record and read_fields walk it recursively,
 * with a 1-based column cursor and an index of the next value or destination carried through
 * nested groups. The fixedwrite and fixedread overloads join these walks to a channel. A malformed
 * layout or a mismatch with the caller's arguments throws std::invalid_argument, whereas a bad
 * field in the data becomes a FieldFault, which fixedread throws as a RecordFailure.
 */
#include "records/fixed.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "records/fields.hpp"

namespace tolvane {

namespace {

// --- parsing ---------------------------------------------------------------

struct LayoutText {
  std::string_view text;
  std::size_t at = 0;
};

// The position in the message is 1-based, so the error points at the character where `at` stands
// when this is called.
[[noreturn]] void malformed(const LayoutText& in, const char* why) {
  throw std::invalid_argument("malformed layout " + std::string(in.text) + " at position " +
                              std::to_string(in.at + 1) + ": " + why);
}

void skip_space(LayoutText& in) {
  while (in.at < in.text.size() &&
         (in.text[in.at] == ' ' || in.text[in.at] == '\t' || in.text[in.at] == '\n')) {
    ++in.at;
  }
}

// At the end of the text this gives '\0', which equals none of the characters the parser looks
// for, so callers need no separate end check.
char peek(const LayoutText& in) {
  return in.at < in.text.size() ? in.text[in.at] : '\0';
}

// The position does not move at the end of the text. Only a to z are folded, so layout letters may
// be in either case.
char next_upper(LayoutText& in) {
  char c = peek(in);
  if (c != '\0') ++in.at;
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The digits must start right at the position, as blanks are not skipped here: "I 5" is refused
// while "I5" is read.
int read_count(LayoutText& in, int minimum) {
  if (!is_digit(peek(in))) malformed(in, "a number is expected");
  long n = 0;
  while (is_digit(peek(in))) {
    n = n * 10 + (in.text[in.at++] - '0');
    // Tested after each digit, so n cannot overflow however long the digit string is; 1000000
    // itself still passes.
    if (n > 1000000) malformed(in, "number too large");
  }
  if (n < minimum) malformed(in, "number too small");
  return static_cast<int>(n);
}

void expect(LayoutText& in, char c, const char* why) {
  skip_space(in);
  if (peek(in) != c) malformed(in, why);
  ++in.at;
}

// Declared ahead because lists and groups call each other: read_list reads items, an item may be a
// group, and a group holds a list.
std::vector<LayoutItem> read_list(LayoutText& in);

// Entered with the opening parenthesis already consumed; read_list stops before the closing one,
// which is consumed here.
LayoutItem read_group(LayoutText& in, int count) {
  LayoutItem item;
  item.kind = LayoutItem::group;
  item.repeat = count;
  item.items = read_list(in);
  expect(in, ')', "')' is expected");
  return item;
}

LayoutItem read_item(LayoutText& in) {
  skip_space(in);
  LayoutItem item;
  char c = peek(in);
  if (c == '"') {
    ++in.at;
    item.kind = LayoutItem::characters;
    for (;;) {
      if (in.at >= in.text.size()) malformed(in, "unterminated literal");
      // Characters are taken as they stand, so blanks and commas inside a literal are kept.
      char ch = in.text[in.at++];
      if (ch == '"') {
        if (peek(in) != '"') break;
        ++in.at;  // "" stands for one quotation mark
      }
      item.literal += ch;
    }
    return item;
  }
  if (c == '(') {
    ++in.at;
    return read_group(in, 1);
  }
  // A leading number belongs to X or to a group: 3X is one skip of 3 columns, 3(I2,1X) a group
  // walked 3 times. A repeat straight before a data letter, as in 3I5, is refused.
  if (is_digit(c)) {
    int n = read_count(in, 1);
    skip_space(in);
    char what = next_upper(in);
    if (what == '(') return read_group(in, n);
    if (what != 'X') malformed(in, "a count must be followed by X or a group");
    item.kind = LayoutItem::skip;
    item.spaces = n;
    return item;
  }
  switch (next_upper(in)) {
    case 'I':
      item.kind = LayoutItem::integer;
      break;
    case 'F':
      item.kind = LayoutItem::fixed;
      break;
    case 'A':
      item.kind = LayoutItem::text;
      break;
    case 'T':
      item.kind = LayoutItem::tab;
      break;
    case 'E':
      if (next_upper(in) != 'S') malformed(in, "ES is expected");
      item.kind = LayoutItem::scientific;
      break;
    default:
      --in.at;
      malformed(in, "an item is expected");
  }
  if (item.kind == LayoutItem::tab) {
    item.column = read_count(in, 1);
    return item;
  }
  // The width is at least 1, so a data field covers at least one column; the decimals below may be
  // 0.
  item.width = read_count(in, 1);
  if (item.kind == LayoutItem::fixed || item.kind == LayoutItem::scientific) {
    if (peek(in) != '.') malformed(in, "'.' and the number of decimals are expected");
    ++in.at;
    item.decimals = read_count(in, 0);
  }
  return item;
}

// Items separated by commas, up to (not including) the closing parenthesis.
std::vector<LayoutItem> read_list(LayoutText& in) {
  std::vector<LayoutItem> items;
  skip_space(in);
  // An empty list is accepted here, but after a comma an item must follow, so "(I3,)" is
  // malformed.
  if (peek(in) == ')') return items;
  for (;;) {
    items.push_back(read_item(in));
    skip_space(in);
    if (peek(in) != ',') return items;
    ++in.at;
  }
}

// --- walking ---------------------------------------------------------------

bool is_data(LayoutItem::Kind kind) {
  // The kinds that use up one value or destination each; both walks test this before touching the
  // argument list.
  return kind == LayoutItem::integer || kind == LayoutItem::fixed ||
         kind == LayoutItem::scientific || kind == LayoutItem::text;
}

// Finds the highest column that a data field or literal covers. Skips and tabs move the cursor
// without raising the reach. A tab may also go back, hence the maximum: in (T10,I3,T1,I2) the
// reach stays 12 although the cursor ends at 3.
void reach_of(const std::vector<LayoutItem>& items, std::size_t& cursor, std::size_t& reach) {
  for (const LayoutItem& item : items) {
    switch (item.kind) {
      case LayoutItem::skip:
        cursor += static_cast<std::size_t>(item.spaces);
        break;
      case LayoutItem::tab:
        cursor = static_cast<std::size_t>(item.column);
        break;
      case LayoutItem::characters:
        cursor += item.literal.size();
        reach = std::max(reach, cursor - 1);
        break;
      case LayoutItem::group:
        // The cursor carries on from one pass to the next: 3(I2,1X) from column 1 covers 1-2, 4-5
        // and 7-8, so the reach is 8 and the last blank does not count.
        for (int i = 0; i < item.repeat; ++i) reach_of(item.items, cursor, reach);
        break;
      default:
        cursor += static_cast<std::size_t>(item.width);
        reach = std::max(reach, cursor - 1);
        break;
    }
  }
}

[[noreturn]] void mismatch(const char* what) {
  throw std::invalid_argument(std::string("fixed-column record: ") + what);
}

// State of one output walk. It is passed by reference through nested groups, so the value index
// and the cursor run on across them.
struct RecordBuilder {
  std::span<const Value> values;
  std::size_t next = 0;
  std::size_t cursor = 1;  // column of the next item
  std::size_t high = 0;    // highest column written
  std::string record;
};

// The columns of an item of `width` at the cursor, blank until written.
char* claim(RecordBuilder& b, std::size_t width) {
  // With the cursor at 6 and a width of 4, last is 9: the record grows to 9 characters, any gap
  // before column 6 is blank, and the cursor moves to 10. After a tab back nothing is blanked
  // again, so the new item overwrites what stood there.
  std::size_t last = b.cursor - 1 + width;
  if (b.record.size() < last) b.record.resize(last, ' ');
  b.high = std::max(b.high, last);
  // The pointer holds until the next claim, which may resize the string and move its storage, so
  // callers write through it at once.
  char* at = b.record.data() + (b.cursor - 1);
  b.cursor = last + 1;
  return at;
}

// Needs b.next within the values, which build checks first. The type must match exactly: an
// integer given for an F field is a mismatch and is not converted.
template <typename T>
const T& value_for(const RecordBuilder& b, const char* field) {
  const T* v = std::get_if<T>(&b.values[b.next]);
  if (v == nullptr) mismatch(field);
  return *v;
}

// False when the values have run out at a data field: the walk ends there.
bool build(const std::vector<LayoutItem>& items, RecordBuilder& b) {
  for (const LayoutItem& item : items) {
    if (is_data(item.kind) && b.next == b.values.size()) return false;
    switch (item.kind) {
      case LayoutItem::integer: {
        std::int32_t v = value_for<std::int32_t>(b, "an I field needs an integer");
        put_integer(claim(b, static_cast<std::size_t>(item.width)), item.width, v);
        ++b.next;
        break;
      }
      case LayoutItem::fixed: {
        float v = value_for<float>(b, "an F field needs a float");
        put_fixed(claim(b, static_cast<std::size_t>(item.width)), item.width, item.decimals, v);
        ++b.next;
        break;
      }
      case LayoutItem::scientific: {
        float v = value_for<float>(b, "an ES field needs a float");
        put_scientific(claim(b, static_cast<std::size_t>(item.width)), item.width, item.decimals,
                       v);
        ++b.next;
        break;
      }
      case LayoutItem::text: {
        std::string_view v = value_for<std::string_view>(b, "an A field needs a text");
        put_text(claim(b, static_cast<std::size_t>(item.width)), item.width, v);
        ++b.next;
        break;
      }
      case LayoutItem::skip:
        // Only the cursor moves, so a skip or tab at the end of a layout adds no trailing blanks.
        b.cursor += static_cast<std::size_t>(item.spaces);
        break;
      case LayoutItem::tab:
        b.cursor = static_cast<std::size_t>(item.column);
        break;
      case LayoutItem::characters:
        if (!item.literal.empty()) {
          std::memcpy(claim(b, item.literal.size()), item.literal.data(), item.literal.size());
        }
        break;
      case LayoutItem::group:
        for (int i = 0; i < item.repeat; ++i) {
          // False has to pass up through each enclosing group, or the outer lists would go on
          // writing literals after the walk has ended.
          if (!build(item.items, b)) return false;
        }
        break;
    }
  }
  return true;
}

struct RecordReader {
  std::string_view record;
  std::span<const Dest> dests;
  std::size_t next = 0;
  std::size_t cursor = 1;
  FieldFault fault;
};

// go_on means the list was walked to its end, done that the destinations ran out at a data field,
// failed that a field could not be converted. The last two end the enclosing groups as well.
enum class Walk { go_on, done, failed };

// The field's characters that lie within the record; the rest reads as blanks.
std::string_view field_at(const RecordReader& r, int width) {
  std::size_t first = r.cursor - 1;
  // A field that starts past the end gives an empty view; substr would throw for a start beyond
  // the size. A field cut by the end is shortened by substr itself.
  if (first >= r.record.size()) return {};
  return r.record.substr(first, static_cast<std::size_t>(width));
}

template <typename T>
T dest_for(const RecordReader& r, const char* field) {
  const T* d = std::get_if<T>(&r.dests[r.next]);
  if (d == nullptr) mismatch(field);
  return *d;
}

// Must run before the cursor moves past the field. The columns follow the declared width even when
// the record ends earlier: cursor 2 and width 13 give columns 2 to 14. The text is a view into the
// record and lives no longer than it.
Walk fail(RecordReader& r, FieldStatus status, Fault range_fault, std::string_view field,
          int width) {
  r.fault.fault = status == FieldStatus::invalid_character ? Fault::invalid_character : range_fault;
  r.fault.text = field;
  r.fault.first_column = static_cast<int>(r.cursor);
  r.fault.last_column = static_cast<int>(r.cursor) + width - 1;
  return Walk::failed;
}

// Destinations are filled as the walk goes, so those before a failing field already hold their new
// values.
Walk read(const std::vector<LayoutItem>& items, RecordReader& r) {
  for (const LayoutItem& item : items) {
    if (is_data(item.kind) && r.next == r.dests.size()) return Walk::done;
    switch (item.kind) {
      case LayoutItem::integer: {
        std::int32_t* d = dest_for<std::int32_t*>(r, "an I field needs an integer destination");
        std::string_view field = field_at(r, item.width);
        FieldStatus status = get_integer(field, *d);
        if (status != FieldStatus::ok)
          return fail(r, status, Fault::integer_range, field, item.width);
        break;
      }
      case LayoutItem::fixed:
      case LayoutItem::scientific: {
        float* d = dest_for<float*>(r, "an F or ES field needs a float destination");
        std::string_view field = field_at(r, item.width);
        FieldStatus status = get_real(field, item.decimals, *d);
        if (status != FieldStatus::ok) return fail(r, status, Fault::real_range, field, item.width);
        break;
      }
      case LayoutItem::text: {
        TextDest d = dest_for<TextDest>(r, "an A field needs a text destination");
        get_text(field_at(r, item.width), item.width, d.length, *d.text);
        break;
      }
      case LayoutItem::skip:
        r.cursor += static_cast<std::size_t>(item.spaces);
        continue;
      case LayoutItem::tab:
        r.cursor = static_cast<std::size_t>(item.column);
        continue;
      case LayoutItem::characters:
        // Literals are passed over by their length on input; the record's characters there are not
        // compared with them.
        r.cursor += item.literal.size();
        continue;
      case LayoutItem::group:
        for (int i = 0; i < item.repeat; ++i) {
          Walk w = read(item.items, r);
          if (w != Walk::go_on) return w;
        }
        continue;
    }
    // A data field was read.
    r.cursor += static_cast<std::size_t>(item.width);
    // Reached by data fields alone, since the other kinds continue the loop above.
    ++r.next;
  }
  return Walk::go_on;
}

}  // namespace

Layout parse_layout(std::string_view text) {
  LayoutText in{text};
  expect(in, '(', "a layout starts with '('");
  Layout layout;
  layout.items = read_list(in);
  expect(in, ')', "',' or ')' is expected");
  skip_space(in);
  if (in.at != text.size()) malformed(in, "text after the closing ')'");
  return layout;
}

std::size_t layout_reach(const Layout& layout) {
  std::size_t cursor = 1;
  std::size_t reach = 0;
  reach_of(layout.items, cursor, reach);
  return reach;
}

// Having fewer values than data fields is no error: the record ends before the first field left
// without a value.
std::string format_record(const Layout& layout, std::span<const Value> values) {
  RecordBuilder b;
  b.values = values;
  b.record.reserve(256);
  // After the last value the walk goes on over literals and positions up to the
  // next data field, so a trailing literal is still written.
  build(layout.items, b);
  // Values can be left over only when the whole layout was walked, because the walk stops early
  // just when they have run out.
  if (b.next < values.size()) mismatch("more values than data fields");
  b.record.resize(b.high);
  // A member of a local object is not moved implicitly on return, so without std::move the string
  // would be copied.
  return std::move(b.record);
}

void fixedwrite(OutputChannel& channel, const Layout& layout, std::span<const Value> values) {
  write_record(channel, format_record(layout, values));
}

void fixedwrite(OutputChannel& channel, const Layout& layout, std::initializer_list<Value> values) {
  // The list's array lives until the call ends, so the span over it stays valid throughout.
  fixedwrite(channel, layout, std::span<const Value>(values.begin(), values.size()));
}

// A failed conversion returns false with `fault` filled; a wrong destination type or a surplus
// destination throws instead. `fault` is left untouched on success.
bool read_fields(std::string_view record, const Layout& layout, std::span<const Dest> dests,
                 FieldFault& fault) {
  RecordReader r;
  r.record = record;
  r.dests = dests;
  if (read(layout.items, r) == Walk::failed) {
    fault = r.fault;
    return false;
  }
  if (r.next < dests.size()) mismatch("more destinations than data fields");
  return true;
}

void fixedread(InputChannel& channel, const Layout& layout, std::span<const Dest> dests) {
  // The reach is worked out from the layout alone, so it also counts fields beyond the last
  // destination.
  std::string_view record = read_record(channel, layout_reach(layout));
  FieldFault fault;
  // The error's location is built only when a field fails.
  if (!read_fields(record, layout, dests, fault)) {
    throw RecordFailure(field_error(error_at(channel, fault.fault), fault));
  }
}

void fixedread(InputChannel& channel, const Layout& layout, std::initializer_list<Dest> dests) {
  fixedread(channel, layout, std::span<const Dest>(dests.begin(), dests.size()));
}

}  // namespace tolvane
