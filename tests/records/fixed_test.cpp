/*
 * Checks fixed-column records in both directions: a parsed layout turns values into a line of
 * text, and the same notation cuts a line into numbers and text. The first tests call
 * format_record, layout_reach and read_fields directly on strings, mostly from tables that pair a
 * layout with its exact outcome. The last ones go through fixedwrite and fixedread on scratch
 * files, where line ends and line counting come in. A layout that does not suit its values throws
 * std::invalid_argument, while bad record contents fill a FieldFault, which field_error joins with
 * a location to make a RecordError.
 */
#include "records/fixed.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "records/open_output.hpp"
#include "records/scratch.hpp"

namespace tolvane {
namespace {

using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// The span points into the initializer list's own storage, which lives until the end of the
// calling expression, so it must not be kept beyond this call.
std::string format(std::string_view layout, std::initializer_list<Value> values) {
  return format_record(parse_layout(layout), std::span<const Value>(values.begin(), values.size()));
}

// --- layouts and output records ---------------------------------------------------

struct WriteCase {
  const char* layout;
  std::vector<Value> values;
  std::string expected;
};

// Holds 25 characters with its two trailing blanks, so A25 takes it whole and A12 cuts it to
// "Rocky Flats ".
const std::string kName = "Rocky Flats north fence  ";

// Results are compared whole, so blanks count. In (3X,A1,T2,A1) three columns are skipped and a
// lands in column 4; T2 then goes back and b lands in column 2, giving " b a". Values are
// right-justified in their width: 7 in I2 over abcde gives " 7cde".
const WriteCase kWriteCases[] = {
    {R"((1X,A25,2(1X,F10.5),1X,I4,"0101",1X,I4,"1231"))",
     {kName, 39.5f, -105.25f, 2003, 2003},
     " " + kName + "   39.50000 -105.25000 20030101 20031231"},
    {R"((1X,"Start Date",T13,"="))", {}, " Start Date ="},
    {R"((1X,"Start Date",T13,"=",1X,I4,"0101"))", {2003}, " Start Date = 20030101"},
    {R"((1X,"Lat",T13,"=",1X,F6.3))", {39.5f}, " Lat        = 39.500"},
    {R"((1X,"Name =",1X,A12))", {kName}, " Name = Rocky Flats "},
    {R"((1X,"ISC Receptor",1X,F13.5,",",1X,F13.5))",
     {431050.0f, 4412345.5f},
     " ISC Receptor  431050.00000, 4412345.50000"},
    // A literal after the last value is written; the walk stops at the next data field.
    {R"((I2,"ab"))", {12}, "12ab"},
    {R"((I2,"ab",1X,I2,"cd"))", {12}, "12ab"},
    // Positions write nothing: no trailing blanks, blanks inside.
    {"(I2,5X)", {12}, "12"},
    {"(I2,T20)", {12}, "12"},
    {"(T5,I2)", {12}, "    12"},
    {"(3X,A1,T2,A1)", {"a", "b"}, " b a"},
    // Tc moves left and later fields overwrite.
    {R"((A5,T2,"xy"))", {"abcde"}, "axyde"},
    {"(A5,T1,I2)", {"abcde", 7}, " 7cde"},
    // Groups, with a count or bare, nested, and blanks between items.
    {"(2(I1,1X),(I1))", {1, 2, 3}, "1 2 3"},
    {"( 2 ( 1X , 2(I1) ) , A2 )", {1, 2, 3, 4, "ok"}, " 12 34ok"},
    {R"(("a""b"))", {}, "a\"b"},
    {"(1x,es8.2,i3)", {12.3456f, 5}, " 1.23E+01  5"},
    {"()", {}, ""},
};

TEST(FormatRecord, Layouts) {
  for (const auto& c : kWriteCases) {
    EXPECT_EQ(format_record(parse_layout(c.layout), c.values), c.expected) << c.layout;
  }
}

// The 24 groups of 1X,ES8.2 take 9 columns each, 216 together; the blank, the year, the literal 0
// and the three-column day add 9, which makes 225.
TEST(FormatRecord, DayLine) {
  std::vector<Value> values(24, Value(0.00012345f));
  // -1.00E+00 needs nine characters and ES8.2 has eight, so the last of the 24 fields must come
  // out as asterisks, at offset 23 x 9 = 207.
  values[23] = -1.0f;
  values.push_back(std::int32_t{2003});
  values.push_back(std::int32_t{101});
  std::string line = format_record(parse_layout(R"((24(1X,ES8.2),1X,I4,"0",I3))"), values);
  // Stops the test on a wrong size, because substr throws when its start lies beyond the end of
  // the line.
  ASSERT_EQ(line.size(), 225u);
  EXPECT_EQ(line.substr(0, 18), " 1.23E-04 1.23E-04");
  EXPECT_EQ(line.substr(207, 9), " ********");
  EXPECT_EQ(line.substr(216), " 20030101");
}

// Covers missing parentheses, widths and decimals, zero counts and positions, stray commas, text
// after the closing parenthesis and an unclosed literal. An empty string is malformed, although
// "()" is a valid layout that writes nothing.
TEST(ParseLayout, MalformedIsAProgrammingError) {
  for (const char* text : {"1X,I4",   "(I4",    "(I)",   "(F10)", "(F10.)",  "(ES8)",   "(E8.2)",
                           "(2I4)",   "(X)",    "(I0)",  "(0X)",  "(T0)",    "(0(I1))", "(Z3)",
                           "(\"abc)", "(I4) x", "(I4,)", "(,I4)", "(I4 I4)", ""}) {
    EXPECT_THROW(parse_layout(text), std::invalid_argument) << text;
  }
}

// Kinds are not converted: an integer for F4.1 is refused just as a float for I4 is.
TEST(FormatRecord, ValuesMustMatchTheFields) {
  EXPECT_THROW(format("(I4)", {1.0f}), std::invalid_argument);
  EXPECT_THROW(format("(F4.1)", {1}), std::invalid_argument);
  EXPECT_THROW(format("(ES8.2)", {"x"}), std::invalid_argument);
  EXPECT_THROW(format("(A4)", {4}), std::invalid_argument);
  // A value left over with no field to take it is an error. The reverse, fields left over without
  // values, simply ends the record, as the "12ab" rows of kWriteCases show.
  EXPECT_THROW(format("(I4)", {1, 2}), std::invalid_argument);
}

struct ReachCase {
  const char* layout;
  std::size_t reach;
};

// Fields and literals extend the reach, bare positioning does not. Three times 14 columns end at
// 42, but T74,I4 covers 74 to 77, so the reach is 77; (I2,10X) stays at 2 because nothing is
// placed after the skip.
const ReachCase kReachCases[] = {
    {"(3(1X,F13.5),T74,I4)", 77}, {"(T26,I5)", 30}, {"(T11,A4)", 14}, {"(T72,I2)", 73},
    {R"((1X,"abc"))", 4},         {"(I2,T1)", 2},   {"(I2,10X)", 2},  {"()", 0},
};

TEST(LayoutReach, LastColumnOfAnyField) {
  for (const auto& c : kReachCases)
    EXPECT_EQ(layout_reach(parse_layout(c.layout)), c.reach) << c.layout;
}

// --- reading records ---------------------------------------------------------------

const Layout kPlotRecord = parse_layout("(3(1X,F13.5),T74,I4)");

// The fields start at -1 so that a zero read from blanks can be told from a destination left
// untouched.
struct PlotRecord {
  float easting = -1, northing = -1, concentration = -1;
  std::int32_t mmdd = -1;
};

PlotRecord read_plot(std::string_view record) {
  PlotRecord p;
  // The order must follow the data fields of kPlotRecord, three reals and then the integer, since
  // destinations are matched by position and kind.
  Dest dests[] = {&p.easting, &p.northing, &p.concentration, &p.mmdd};
  FieldFault fault;
  EXPECT_TRUE(read_fields(record, kPlotRecord, dests, fault)) << record;
  return p;
}

// Columns 43-73 hold characters that no field covers.
const std::string kPlotLine = "  431050.00000 4412345.50000       1.25000" + std::string(16, '.') +
                              "not read here " + " 1031 extra";

// Whatever lies beyond the end of a record reads as blanks, and a blank number field is zero, so
// an empty record gives zeros instead of a fault. A real without a decimal point takes the
// layout's implied decimals: 1200000 under F13.5 is 12.0.
TEST(ReadFields, PlotRecordAndShortRecords) {
  PlotRecord p = read_plot(kPlotLine);
  EXPECT_EQ(p.easting, 431050.0f);
  EXPECT_EQ(p.northing, 4412345.5f);
  EXPECT_EQ(p.concentration, 1.25f);
  EXPECT_EQ(p.mmdd, 1031);
  // Columns 74-75 of a 75-character record, then two blanks.
  EXPECT_EQ(read_plot(std::string(73, ' ') + "12").mmdd, 12);
  // A 60-character record: the integer field and part of nothing else lie beyond.
  p = read_plot(kPlotLine.substr(0, 60));
  EXPECT_EQ(p.concentration, 1.25f);
  EXPECT_EQ(p.mmdd, 0);
  p = read_plot("");
  EXPECT_EQ(p.easting, 0.0f);
  EXPECT_EQ(p.mmdd, 0);
  // Part of a real field beyond the end reads as blanks: "  12" is 12 implied decimals.
  EXPECT_EQ(read_plot("  1200000").easting, 12.0f);
}

// A4 at column 11 finds just two characters before the record ends. The destination must still
// receive its full four, so the old content is replaced by "kl" and two blanks.
TEST(ReadFields, TextAtTheRecordEnd) {
  std::string tag = "old";
  Dest dests[] = {TextDest{&tag, 4}};
  FieldFault fault;
  EXPECT_TRUE(read_fields("0123456789kl", parse_layout("(T11,A4)"), dests, fault));
  EXPECT_EQ(tag, "kl  ");
}

// These mistakes lie in the calling code and not in the record, so they throw instead of filling
// the FieldFault.
TEST(ReadFields, DestinationsMustMatchTheFields) {
  float f = 0;
  std::int32_t i = 0;
  std::string s;
  Dest wrong_integer[] = {&f};
  Dest wrong_real[] = {&i};
  Dest wrong_text[] = {&i};
  Dest too_many[] = {&i, &i};
  FieldFault fault;
  EXPECT_THROW(read_fields("1", parse_layout("(I4)"), wrong_integer, fault), std::invalid_argument);
  EXPECT_THROW(read_fields("1", parse_layout("(F4.1)"), wrong_real, fault), std::invalid_argument);
  EXPECT_THROW(read_fields("1", parse_layout("(A4)"), wrong_text, fault), std::invalid_argument);
  EXPECT_THROW(read_fields("1", parse_layout("(I4)"), too_many, fault), std::invalid_argument);
  // Having fewer destinations than fields is allowed. The read stops after the last destination,
  // so the x under the second I1 raises no fault.
  Dest fewer[] = {&i};
  // The second field is not read.
  EXPECT_TRUE(read_fields("1 x", parse_layout("(I1,1X,I1)"), fewer, fault));
  EXPECT_EQ(i, 1);
}

struct ReadFault {
  const char* layout;
  std::string record;
  Fault fault;
  int exit_status;
  const char* text;
  // Columns count from 1, include both ends and come from the layout, not from the record's
  // length: for "1x" at T74,I4 the text has two characters, but the range is 74 to 77.
  int first_column;
  int last_column;
};

// Unreadable characters give exit status 4 and numbers too large for 32 bits give 8. The second
// row keeps 29 characters of kPlotLine, so its 13 new ones fill columns 30 to 42, the third real
// field.
const ReadFault kReadFaults[] = {
    {"(1X,F13.5)", "  43105x.00000", Fault::invalid_character, 4, " 43105x.00000", 2, 14},
    {"(3(1X,F13.5),T74,I4)", kPlotLine.substr(0, 29) + "      1.25OOO", Fault::invalid_character, 4,
     "      1.25OOO", 30, 42},
    {"(T74,I4)", std::string(73, ' ') + "1x", Fault::invalid_character, 4, "1x", 74, 77},
    {"(T26,I5)", std::string(25, ' ') + "2OO4", Fault::invalid_character, 4, "2OO4", 26, 30},
    {"(I12)", "-99999999999", Fault::integer_range, 8, "-99999999999", 1, 12},
    {"(F8.2)", "  1.0E39", Fault::real_range, 8, "  1.0E39", 1, 8},
    {"(ES8.2)", "1.00E+50", Fault::real_range, 8, "1.00E+50", 1, 8},
};

// One destination of the right kind for every data field.
void add_dests(const std::vector<LayoutItem>& items, std::vector<Dest>& dests, float& real,
               std::int32_t& integer) {
  // Fields of one kind share a single variable, which is enough here because the test looks at
  // faults and not at values.
  for (const auto& item : items) {
    if (item.kind == LayoutItem::integer) dests.emplace_back(&integer);
    if (item.kind == LayoutItem::fixed || item.kind == LayoutItem::scientific)
      dests.emplace_back(&real);
    // The kind is tested in the loop condition, so items other than groups make no pass. A group
    // of 3 is walked three times, giving (3(1X,F13.5),T74,I4) three real destinations and one
    // integer.
    for (int n = 0; item.kind == LayoutItem::group && n < item.repeat; ++n) {
      add_dests(item.items, dests, real, integer);
    }
  }
}

TEST(ReadFields, FaultsNameTheFieldAndCarryTheLocation) {
  RecordError where;
  where.channel = 10;
  where.file = "plot.txt";
  where.line = 9;
  for (const auto& c : kReadFaults) {
    Layout layout = parse_layout(c.layout);
    float real = 0;
    std::int32_t integer = 0;
    std::vector<Dest> dests;
    add_dests(layout.items, dests, real, integer);
    FieldFault fault;
    // On an unexpected success there is no fault to compare, so the row is reported and the loop
    // goes on to the next one.
    if (read_fields(c.record, layout, dests, fault)) {
      ADD_FAILURE() << c.layout << " on \"" << c.record << "\" did not fail";
      continue;
    }
    // read_fields knows just the field; channel, file and line come from where and must pass
    // through unchanged.
    const RecordError e = field_error(where, fault);
    EXPECT_EQ(e.fault, c.fault) << c.record;
    EXPECT_EQ(exit_status(e.fault), c.exit_status) << c.record;
    EXPECT_EQ(e.text, c.text) << c.record;
    EXPECT_EQ(e.first_column, c.first_column) << c.record;
    EXPECT_EQ(e.last_column, c.last_column) << c.record;
    EXPECT_EQ(e.channel, 10);
    EXPECT_EQ(e.file, "plot.txt");
    EXPECT_EQ(e.line, 9);
  }
}

// --- through channels --------------------------------------------------------------

class FixedChannels : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// The second record shows both ways a value can misfit: "ab" is padded on the left to four
// columns, and -33.500 needs seven characters in F6.3, so asterisks fill the field. The literal is
// written in either case.
TEST_F(FixedChannels, WriteAppendsRecordsWithCrLf) {
  OutputChannel out;
  out.number = 13;
  open_output(out, dir.file("districts.txt"));
  Layout layout = parse_layout(R"((1X,A4,1X,F6.3,"end"))");
  fixedwrite(out, layout, {"abcd", 0.5f});
  fixedwrite(out, layout, {"ab", -33.5f});
  close_output(out);
  EXPECT_EQ(read_bytes(dir.file("districts.txt")), " abcd  0.500end\r\n   ab ******end\r\n");
}

// Six records differ in how they end: with CR LF, with LF, after nine characters, at once, with
// digits that no field covers, and at the end of the file without a terminator. None of them may
// fault.
TEST_F(FixedChannels, ReadLineEndsAndShortRecordsAlike) {
  const std::string record = "     12.5  7";
  write_bytes(dir.file("in.txt"), record + "\r\n" + record + "\n" + "     12.5\n" + "\r\n" +
                                      std::string(73, ' ') + "12\n" + record.substr(0, 9));
  InputChannel in;
  in.number = 10;
  open_input(in, dir.file("in.txt"));
  Layout layout = parse_layout("(F9.5,T11,I2)");
  // In the fifth record the 12 stands in columns 74 and 75, outside both fields, so both numbers
  // are zero.
  const std::pair<float, std::int32_t> expected[] = {{12.5f, 7}, {12.5f, 7}, {12.5f, 0},
                                                     {0.0f, 0},  {0.0f, 0},  {12.5f, 0}};
  for (const auto& [real, integer] : expected) {
    float f = -1;
    std::int32_t i = -1;
    fixedread(in, layout, {&f, &i});
    EXPECT_EQ(f, real);
    EXPECT_EQ(i, integer);
  }
  // The unterminated sixth record counted as a record, so the end of the file is met on the
  // seventh read.
  try {
    float f = 0;
    std::int32_t i = 0;
    fixedread(in, layout, {&f, &i});
    ADD_FAILURE() << "read past the end";
  } catch (const RecordFailure& failure) {
    EXPECT_EQ(failure.error().fault, Fault::end_of_file);
    EXPECT_EQ(exit_status(failure.error().fault), 12);
    EXPECT_EQ(failure.error().channel, 10);
  }
  close_input(in);
}

TEST_F(FixedChannels, TabToColumn74OnLongAndShortRecords) {
  write_bytes(dir.file("plot.txt"), std::string(73, ' ') + "12\r\n" + std::string(60, ' ') +
                                        "\r\n" + std::string(73, ' ') +
                                        "1231 and more text after the field\r\n");
  InputChannel in;
  in.number = 10;
  open_input(in, dir.file("plot.txt"));
  Layout layout = parse_layout("(T74,I4)");
  // The first record ends inside the field, the second before it, and the third goes on after it;
  // the surplus text is ignored.
  for (std::int32_t expected : {12, 0, 1231}) {
    std::int32_t mmdd = -1;
    fixedread(in, layout, {&mmdd});
    EXPECT_EQ(mmdd, expected);
  }
  close_input(in);
}

TEST_F(FixedChannels, ReadFaultNamesChannelFileLineAndColumns) {
  write_bytes(dir.file("plot.txt"), "  431050.00000\r\n  43105x.00000\r\n");
  InputChannel in;
  in.number = 10;
  open_input(in, dir.file("plot.txt"));
  Layout layout = parse_layout("(1X,F13.5)");
  float easting = 0;
  fixedread(in, layout, {&easting});
  try {
    fixedread(in, layout, {&easting});
    ADD_FAILURE() << "a letter in a real field was read";
  } catch (const RecordFailure& failure) {
    const RecordError& e = failure.error();
    EXPECT_EQ(e.fault, Fault::invalid_character);
    EXPECT_EQ(exit_status(e.fault), 4);
    EXPECT_EQ(e.channel, 10);
    EXPECT_EQ(e.file, dir.file("plot.txt"));
    EXPECT_EQ(e.line, 2);
    EXPECT_EQ(e.text, " 43105x.00000");
    EXPECT_EQ(e.first_column, 2);
    EXPECT_EQ(e.last_column, 14);
  }
  close_input(in);
}

}  // namespace
}  // namespace tolvane
