/*
 * Checks list-directed text, where values are separated by blanks and commas instead of standing
 * in fixed columns. The writing tests compare free_line, freewrite and free_float with exact
 * strings, and check floats against a separate conversion done in integer arithmetic. The reading
 * tests build a Source, a file or a console holding the same bytes, and a Slots, which turns a
 * short shape string into preset destinations; after the read, the slots show what was filled and
 * what was kept. Most go on with a further read, to prove that the first one stopped at the right
 * line.
 */
#include "records/free.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "records/open_output.hpp"
#include "records/scratch.hpp"

namespace tolvane {
namespace {

using testing::Fd;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

using testing::fault_of;

// A blank-padded text of `length` characters holding `text`, cut if longer.
std::string padded(std::string_view text, std::size_t length) {
  std::string out(text.substr(0, length));
  out.resize(length, ' ');
  return out;
}

// --- writing -------------------------------------------------------------------

const std::string kName200 = padded("plot.txt", 200);

// The two forms differ by the leading blank that a file line carries and a console line does not,
// so an empty list gives " " in one and "" in the other.
struct WriteCase {
  std::vector<Value> values;
  std::string file_line;
  std::string console_line;
};

// A number is set off by one blank from what stands beside it, while adjacent texts join directly.
// Blanks inside a text are kept as well, so 3 followed by " LAT= " and 40.5 gives two blanks on
// either side of LAT=.
const WriteCase kWriteCases[] = {
    {{"Units = ug/m3"}, " Units = ug/m3", "Units = ug/m3"},
    {{"  "}, "   ", "  "},
    {{" "}, "  ", " "},
    {{}, " ", ""},
    {{"Number of receptors in receptor file = ", 12},
     " Number of receptors in receptor file =  12",
     "Number of receptors in receptor file =  12"},
    {{3, " LAT= ", 40.5f, " LONG= ", -105.25f},
     " 3  LAT=  40.5000000  LONG=  -105.250000",
     "3  LAT=  40.5000000  LONG=  -105.250000"},
    {{"The year entered (", 2003, ") does not match the year on the ISC file (", 2002, ")"},
     " The year entered ( 2003 ) does not match the year on the ISC file ( 2002 )",
     "The year entered ( 2003 ) does not match the year on the ISC file ( 2002 )"},
    {{"ISC Plot file ", kName200}, " ISC Plot file " + kName200, "ISC Plot file " + kName200},
    {{"a", "b", "c"}, " abc", "abc"},
    {{1, 2, -7}, " 1 2 -7", "1 2 -7"},
    {{0, "x"}, " 0 x", "0 x"},
    {{"x ", 0.0f, 1.5f, "y"}, " x  0.00000000E+00 1.50000000 y", "x  0.00000000E+00 1.50000000 y"},
    {{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
     " -2147483648 2147483647",
     "-2147483648 2147483647"},
};

TEST(FreeWrite, LinesOnFilesAndOnTheConsole) {
  ScratchDir dir;
  OutputChannel file;
  file.number = 12;
  open_output(file, dir.file("out.txt"));
  Fd console_out(dir.file("console.txt"), O_WRONLY | O_CREAT | O_TRUNC);
  Console console;
  // The -1 stands in for an input descriptor, since this test writes to the console and does not
  // read from it.
  console_attach(console, -1, console_out.get());

  std::string file_bytes, console_bytes;
  for (const WriteCase& c : kWriteCases) {
    EXPECT_EQ(free_line(c.values), c.file_line);
    freewrite(file, c.values);
    freewrite(console, c.values);
    // Files end their lines with CR LF and the console with LF alone. The expected bytes are
    // gathered in the order of the writes, so a missing, doubled or misplaced line shows as well.
    file_bytes += c.file_line + "\r\n";
    console_bytes += c.console_line + "\n";
  }
  // Both outputs are closed or finished before their files are read back.
  close_output(file);
  console_finish(console);
  EXPECT_EQ(read_bytes(dir.file("out.txt")), file_bytes);
  EXPECT_EQ(read_bytes(dir.file("console.txt")), console_bytes);
}

struct FloatCase {
  float value;
  const char* text;
};

// Nine significant digits are written, in plain notation from 0.1 up to but not including 1e9 and
// with an exponent outside that range. 123456.0 has six digits before the point and gets three
// after it. Zero takes the exponent form and loses its sign, whereas NaN and infinity keep theirs.
const FloatCase kFloatCases[] = {
    {40.5f, "40.5000000"},
    {-105.25f, "-105.250000"},
    {0.5f, "0.500000000"},
    {1.5f, "1.50000000"},
    {123456.0f, "123456.000"},
    {123456792.0f, "123456792."},
    {0.05f, "5.00000007E-02"},
    {-10000000000.0f, "-1.00000000E+10"},
    {0.0005f, "5.00000024E-04"},
    {-81.0f, "-81.0000000"},
    // The notation boundaries, with the floats on either side.
    {0.1f, "0.100000001"},
    {0.099999994f, "9.99999940E-02"},
    {-0.1f, "-0.100000001"},
    {1000000000.0f, "1.00000000E+09"},
    {999999936.0f, "999999936."},
    {1000000064.0f, "1.00000006E+09"},
    {1.0f, "1.00000000"},
    {0.99999994f, "0.999999940"},
    // Exact halfway cases at the ninth digit go to the even digit.
    {1234567.125f, "1234567.12"},
    {1234567.375f, "1234567.38"},
    {0.1259765625f, "0.125976562"},      // 129/1024
    {0.1279296875f, "0.127929688"},      // 131/1024
    {0.04931640625f, "4.93164062E-02"},  // 101/2048
    {0.05029296875f, "5.02929688E-02"},  // 103/2048
    // Zero in both signs, range ends, values that are not finite.
    {0.0f, "0.00000000E+00"},
    {-0.0f, "0.00000000E+00"},
    {std::numeric_limits<float>::denorm_min(), "1.40129846E-45"},
    {std::numeric_limits<float>::min(), "1.17549435E-38"},
    {std::numeric_limits<float>::max(), "3.40282347E+38"},
    {-std::numeric_limits<float>::max(), "-3.40282347E+38"},
    {std::numeric_limits<float>::infinity(), "Infinity"},
    {-std::numeric_limits<float>::infinity(), "-Infinity"},
    {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    {-std::numeric_limits<float>::quiet_NaN(), "-NaN"},
};

TEST(FreeWrite, FloatForms) {
  for (const FloatCase& c : kFloatCases) {
    // The bits are printed on a failure because neighbouring floats can look alike in decimal.
    EXPECT_EQ(free_float(c.value), c.text) << std::bit_cast<std::uint32_t>(c.value);
  }
}

// The exact decimal digits of a positive finite float, computed with integer
// arithmetic on a digit string: value = digits x 10^scale.
struct ExactDecimal {
  // Has no leading zeros for a nonzero value. expected_form depends on that when it takes the
  // magnitude from the length.
  std::string digits;
  int scale = 0;
};

// Multiplies in place from the last digit to the first, as on paper. "75" times 2 leaves 0 and
// carries 1, then 15 leaves 5 and carries 1, and the last carry goes in front to give "150".
void multiply(std::string& digits, int factor) {
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = (*it - '0') * factor + carry;
    *it = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

// Writes the float as mantissa x 2^power and removes the power without rounding. For 0.5 the
// mantissa is 8388608 and the power -24; 24 multiplications by 5 give 5 followed by 23 zeros, with
// scale -24. The argument must not be negative, because the sign bit would end up in the exponent.
ExactDecimal exact_decimal(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const int biased = static_cast<int>(bits >> 23);
  std::uint32_t mantissa = bits & 0x7fffff;
  // An exponent field of 0 marks a subnormal, which shares the scale of the smallest normal
  // floats, 1 - 150 = -149, and has no implicit leading bit. Other floats get that bit added to
  // the mantissa.
  int power = biased == 0 ? -149 : biased - 150;
  if (biased != 0) mantissa |= 0x800000;
  ExactDecimal out{std::to_string(mantissa), 0};
  for (; power > 0; --power) multiply(out.digits, 2);
  for (; power < 0; ++power) {  // m / 2 = m x 5 / 10
    multiply(out.digits, 5);
    --out.scale;
  }
  return out;
}

// Nine significant digits, halfway to even, in the free-format notation.
std::string expected_form(float value) {
  // The sign is taken off here and put back when the text is assembled. Zero must not be passed
  // in, since its single digit "0" would give a meaningless magnitude.
  ExactDecimal exact = exact_decimal(std::fabs(value));
  std::string& d = exact.digits;
  const int magnitude = static_cast<int>(d.size()) - 1 + exact.scale;  // floor(log10)
  // Short expansions are filled up with zeros so that nine digits can be cut off. The scale is
  // lowered first because the append changes d.size().
  if (d.size() < 9) {
    exact.scale -= static_cast<int>(9 - d.size());
    d.append(9 - d.size(), '0');
  }
  std::string kept = d.substr(0, 9);
  const std::string rest = d.substr(9);
  int exponent = magnitude;
  bool up = false;
  if (!rest.empty()) {
    // Exactly half means a 5 followed by nothing but zeros. The digits are exact, so this is a
    // true tie and not the trace of an earlier rounding.
    const bool half = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
    // Rounds up above half, and at half when the last kept digit is odd. 1234567.125 keeps
    // 123456712 and stays at .12; 1234567.375 keeps 123456737 and becomes .38.
    up = rest[0] > '5' || (rest[0] == '5' && !half) || (half && (kept[8] - '0') % 2 == 1);
  }
  if (up) {
    // Carries through trailing nines: 199999999 turns into 200000000. If all nine digits are
    // nines, i passes the front, and the result is 1 followed by zeros with the exponent one
    // higher.
    int i = 8;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i < 0) {
      kept = "100000000";
      ++exponent;
    } else {
      ++kept[i];
    }
  }
  std::string out = value < 0 ? "-" : "";
  // The notation follows the magnitude of the value itself.
  if (magnitude >= -1 && magnitude <= 8) {
    if (magnitude == -1) return out + "0." + kept;
    // The point goes after magnitude + 1 digits. At magnitude 8 that is after the last one, so the
    // text ends in a point, as in "123456792.".
    return out + kept.substr(0, magnitude + 1) + "." + kept.substr(magnitude + 1);
  }
  char exp[16];
  // The exponent has a sign and two digits, which is enough because float magnitudes run from -45
  // to 38.
  std::snprintf(exp, sizeof exp, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out + kept.substr(0, 1) + "." + kept.substr(1) + exp;
}

TEST(FreeWrite, FloatsMatchTheirExactDecimalValue) {
  // The fixed seed makes a run repeatable, so a value that failed once can be found again.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::uint32_t> bits(0, 0xffffffffu);
  std::vector<float> values;
  for (int i = 0; i < 20000; ++i) {
    // Drawing bit patterns instead of numbers spreads the samples over the exponents, tiny and
    // huge values included.
    const float f = std::bit_cast<float>(bits(random));
    // Zero, infinities and NaN have no form in expected_form; kFloatCases covers them.
    if (std::isfinite(f) && f != 0.0f) values.push_back(f);
  }
  // Every float around the notation boundaries and around the ninth digit.
  for (float edge : {0.1f, 1e9f, 1e-10f, 1e10f, 1e8f, 1.0f}) {
    float f = edge;
    // Goes 200 floats down from the edge, and the next loop takes 400 upward, so the edge lies in
    // the middle of the tested stretch.
    for (int i = 0; i < 200; ++i) f = std::nextafter(f, 0.0f);
    for (int i = 0; i < 400; ++i, f = std::nextafter(f, INFINITY)) values.push_back(f);
  }
  for (float f : values) {
    // Ends the test at the first mismatch, so that one wrong rule does not print thousands of
    // failures.
    ASSERT_EQ(free_float(f), expected_form(f)) << std::bit_cast<std::uint32_t>(f);
  }
}

// --- reading -------------------------------------------------------------------

// Destinations described as text: "A5 I F" is a text of 5, an integer, a float.
// Before a read every text holds "#" padded, every number -99, so a destination
// that keeps its content shows it.
struct Slots {
  // Keeps the order of the shape across the separate vectors; results() and expect() walk it to
  // put the values back in sequence.
  std::vector<char> kinds;
  std::vector<std::string> texts;
  std::vector<std::int32_t> integers;
  std::vector<float> reals;
  // Points into the vectors above, so those must not grow after construction, and a copied Slots
  // would still point into the original.
  std::vector<Dest> dests;

  explicit Slots(std::string_view shape) {
    // A shape has at most one destination per character, so this reserve rules out a reallocation,
    // which would leave earlier entries of dests dangling.
    const std::size_t most = shape.size();
    texts.reserve(most);
    integers.reserve(most);
    reals.reserve(most);
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const char kind = shape[i];
      if (kind == ' ') continue;
      kinds.push_back(kind);
      if (kind == 'A') {
        // Reads the digits after A and moves i past them: "A25" gives 2 and then 25. Without
        // digits the length is 0.
        std::size_t length = 0;
        while (i + 1 < shape.size() && shape[i + 1] >= '0' && shape[i + 1] <= '9') {
          length = length * 10 + static_cast<std::size_t>(shape[++i] - '0');
        }
        texts.push_back(padded("#", length));
        dests.push_back(TextDest{&texts.back(), length});
      } else if (kind == 'I') {
        integers.push_back(-99);
        dests.push_back(&integers.back());
      } else {
        reals.push_back(-99.0f);
        dests.push_back(&reals.back());
      }
    }
  }

  // Text values as stored, integers in decimal, floats by their bits.
  std::vector<std::string> results() const {
    std::vector<std::string> out;
    // Each kind has its own index, which moves on just when a value of that kind is taken.
    std::size_t t = 0, n = 0, r = 0;
    for (char kind : kinds) {
      if (kind == 'A') out.push_back(texts[t++]);
      if (kind == 'I') out.push_back(std::to_string(integers[n++]));
      // Comparing bits tells -0.0 from 0.0 and accepts no near miss, which a comparison of floats
      // or of rounded text could let through.
      if (kind == 'F')
        out.push_back("bits " + std::to_string(std::bit_cast<std::uint32_t>(reals[r++])));
    }
    return out;
  }

  // The expected values in the same forms: floats given as decimal text.
  std::vector<std::string> expect(const std::vector<std::string>& values) const {
    std::vector<std::string> out;
    std::size_t t = 0;
    // With fewer expected values than slots the list comes out short and the comparison with
    // results() fails, so a row must name the kept slots too, as "-99" or "#".
    for (std::size_t i = 0; i < kinds.size() && i < values.size(); ++i) {
      if (kinds[i] == 'A') {
        // Rows give the bare text; it is padded or cut to the slot's size here, so "#" also
        // matches a text that was left alone.
        out.push_back(padded(values[i], texts[t++].size()));
      } else if (kinds[i] == 'F') {
        const float f = std::strtof(values[i].c_str(), nullptr);
        out.push_back("bits " + std::to_string(std::bit_cast<std::uint32_t>(f)));
      } else {
        // Integers are compared as written in the row, so they need the form std::to_string gives:
        // the input -0 is expected as "0" and 007 as "7".
        out.push_back(values[i]);
      }
    }
    return out;
  }
};

// An input channel on a file, or the console reading the same bytes.
struct Source {
  // Declared first and so destroyed last: the directory outlives the descriptors and channels that
  // use its files.
  ScratchDir dir;
  // Filled for the console alone, since a file source opens its input through open_input. The
  // descriptors have to stay open as long as the console uses them.
  std::optional<Fd> console_in, console_out;
  InputChannel file;
  Console console;
  bool on_console;

  // A buffer size other than 0 reads through a line buffer of that many bytes: a
  // line longer than it reaches the read in pieces.
  Source(std::string_view bytes, bool on_console_, std::size_t buffer = 0)
      : on_console(on_console_) {
    write_bytes(dir.file("in.txt"), bytes);
    if (on_console) {
      console_in.emplace(dir.file("in.txt"), O_RDONLY);
      console_out.emplace(dir.file("out.txt"), O_WRONLY | O_CREAT | O_TRUNC);
      // A real output is attached too, so that tests can check the prompts written between reads.
      console_attach(console, console_in->get(), console_out->get());
      if (buffer > 0) {
        // console_attach has already set up the input, so after the reader is replaced the same
        // descriptor has to be adopted again. For a file the reader is set before open_input
        // instead.
        console.in.reader = LineReader(buffer);
        adopt_input(console.in, console_in->get());
      }
    } else {
      file.number = 11;
      if (buffer > 0) file.reader = LineReader(buffer);
      open_input(file, dir.file("in.txt"));
    }
  }
  // Console input is an InputChannel like the file, so one test body serves both.
  InputChannel& channel() { return on_console ? console.in : file; }
};

// A row gives the input, the shape for Slots and what the slots must hold afterwards. "2*5 x" with
// the shape "I F A2" fills the integer with 5, the float with 5 and the text with x: a repeated
// value is converted anew for each destination.
struct ReadCase {
  const char* name;
  std::string input;
  const char* shape;
  std::vector<std::string> values;
};

// Every input ends with a line "NEXT", which the read after must find.
const ReadCase kReadCases[] = {
    {"two_answers_on_one_line", "plot.txt rec.txt\nNEXT", "A20", {"plot.txt"}},
    {"empty_lines_waited_over", "\n\r\n   \n\t \nx\nNEXT", "A5", {"x"}},
    {"lone_comma_keeps", ",\nNEXT", "A5", {"#"}},
    {"lone_slash_keeps", "/\nNEXT", "A5", {"#"}},
    {"slash_keeps_the_later_ones", "1 / 2\nNEXT", "I I I", {"1", "-99", "-99"}},
    {"slash_ends_an_unquoted_value", "1/2\nNEXT", "I I", {"1", "-99"}},
    {"quoted_name_whole", "'C:/data/plot.txt'\nNEXT", "A20", {"C:/data/plot.txt"}},
    {"unquoted_name_ends_at_slash", "C:/data/plot.txt\nNEXT", "A20", {"C:"}},
    {"unquoted_ends_at_blank", "My Documents\nNEXT", "A20", {"My"}},
    {"text_cut_to_its_length", "Yes\nNEXT", "A1", {"Y"}},
    {"text_padded", "ab\nNEXT", "A4", {"ab"}},
    {"comma_then_dropped", "1,5\nNEXT", "F", {"1"}},
    {"values_over_two_lines",
     "Site_1 500.5\n4400.25\nNEXT",
     "A25 F F",
     {"Site_1", "500.5", "4400.25"}},
    {"fourth_value_dropped",
     "Site_1 500.5 4400.25 99\nNEXT",
     "A25 F F",
     {"Site_1", "500.5", "4400.25"}},
    {"tabs_separate", "\t7\t8\nNEXT", "I I", {"7", "8"}},
    {"crlf_lines", "5\r\n6\r\nNEXT\r\n", "I I", {"5", "6"}},
    // Quoted text.
    {"doubled_apostrophe", "'it''s'\nNEXT", "A10", {"it's"}},
    {"doubled_quotation_mark", "\"say \"\"hi\"\"\"\nNEXT", "A10", {"say \"hi\""}},
    {"other_quote_is_plain", "'a\"b' \"c'd\"\nNEXT", "A5 A5", {"a\"b", "c'd"}},
    {"quoted_blanks_commas_slashes", "' a, b/c '\nNEXT", "A12", {" a, b/c "}},
    {"quoted_over_line_ends", "'ab\r\ncd\nef'\nNEXT", "A10", {"abcdef"}},
    {"quote_at_line_end_closes", "'ab'\n'cd'\nNEXT", "A4 A4", {"ab", "cd"}},
    {"quoted_cut", "'abcdefgh'\nNEXT", "A3", {"abc"}},
    {"quoted_empty", "'' x\nNEXT", "A3 A3", {"", "x"}},
    {"apostrophe_inside_unquoted", "don't\nNEXT", "A8", {"don't"}},
    // Commas and null values.
    {"null_between_values", "5,,6\nNEXT", "I I I", {"5", "-99", "6"}},
    {"null_first", ",5\nNEXT", "I I", {"-99", "5"}},
    {"two_nulls_first", ",,5\nNEXT", "I I I", {"-99", "-99", "5"}},
    {"blanks_around_separator", "5 , 6\nNEXT", "I I", {"5", "6"}},
    {"null_between_blanks", "5 , , 6\nNEXT", "I I I", {"5", "-99", "6"}},
    {"separator_at_line_end", "5,\n6\nNEXT", "I I", {"5", "6"}},
    {"separator_on_next_line", "5\n,6\nNEXT", "I I", {"5", "6"}},
    {"null_keeps_text", "abc,,def\nNEXT", "A3 A3 A3", {"abc", "#", "def"}},
    // Repeat counts.
    {"repeat_value", "3*2.5\nNEXT", "F F F", {"2.5", "2.5", "2.5"}},
    {"repeat_over_kinds", "2*5 x\nNEXT", "I F A2", {"5", "5", "x"}},
    {"repeat_nulls", "2* 7\nNEXT", "F F F", {"-99", "-99", "7"}},
    {"repeat_nulls_then_separator", "2*,7\nNEXT", "I I I", {"-99", "-99", "7"}},
    {"repeat_longer_than_the_read", "5*1\nNEXT", "I I", {"1", "1"}},
    {"repeat_of_text", "3*xy\nNEXT", "A2 A2 A2", {"xy", "xy", "xy"}},
    {"asterisk_inside_text", "a*b *c 2*\nNEXT", "A4 A4 A4 A4", {"a*b", "*c", "#", "#"}},
    // Numbers.
    {"integer_signs_and_zeros", "+12 -7 007 -0\nNEXT", "I I I I", {"12", "-7", "7", "0"}},
    {"integer_range_ends", "2147483647 -2147483648\nNEXT", "I I", {"2147483647", "-2147483648"}},
    {"float_forms",
     ".5 5. -1e-3 2.5D2 2.5-3 25\nNEXT",
     "F F F F F F",
     {"0.5", "5", "-0.001", "250", "0.0025", "25"}},
    {"float_exponents",
     "1.5E+03 1q1 2d-1 +3E0 4e+2\nNEXT",
     "F F F F F",
     {"1500", "10", "0.2", "3", "400"}},
    // Digits after the tenth are ignored, not rounded: 1.0000000599999 would be
    // nearer to the float above 1 than to 1.
    {"float_ten_digits_taken", "1.0000000599999 123456789012\nNEXT", "F F", {"1", "123456789000"}},
    {"float_range_ends", "3.4028234e38 1.5e-45\nNEXT", "F F", {"3.4028234e38", "1.5e-45"}},
    {"float_minus_zero", "-0.0\nNEXT", "F", {"-0.0"}},
    // Below the float range: the nearest float, zero of the value's sign or a subnormal.
    {"float_below_the_range",
     "0.282465-103 1.0E-46 1.4E-45 -1.0E-50 7.1e-46 1e-999999999\nNEXT",
     "F F F F F F",
     {"0", "0", "1.4e-45", "-0", "7.1e-46", "0"}},
};

// The bool chooses the console instead of a file, so each row runs on both.
class FreeRead : public ::testing::TestWithParam<std::tuple<ReadCase, bool>> {};

// Lines are read in pieces of at most a buffer's size: every value reads alike
// wherever the pieces split it.
const std::size_t kBufferSizes[] = {4, 5, 6, 7, 0};

// A second read proves where the first one stopped. If the first left part of its line behind,
// next would hold that remainder, and if it took a line too many, "NEXT" would be gone.
TEST_P(FreeRead, FillsAndDropsTheRestOfTheLine) {
  const auto& [c, on_console] = GetParam();
  for (const std::size_t buffer : kBufferSizes) {
    SCOPED_TRACE(::testing::Message() << "buffer " << buffer);
    // The source and the slots are built anew for each buffer size, because a read uses up its
    // input and overwrites the presets.
    Source source(c.input, on_console, buffer);
    Slots slots(c.shape);
    freeread(source.channel(), slots.dests);
    EXPECT_EQ(slots.results(), slots.expect(c.values));
    std::string next = padded("", 4);
    freeread(source.channel(), {TextDest{&next, 4}});
    EXPECT_EQ(next, "NEXT");
  }
}

// The test framework wants unique names made of letters, digits and underscores, which is why the
// rows use underscores and the suffix tells the two runs of a row apart.
std::string read_case_name(const ::testing::TestParamInfo<std::tuple<ReadCase, bool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) ? "_console" : "_file");
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeRead,
                         ::testing::Combine(::testing::ValuesIn(kReadCases), ::testing::Bool()),
                         read_case_name);

// Read from one line alone, the read ends at the line's end: the destinations it did
// not reach keep their content (shown as -99 or #), it says how many it reached, and
// the next read starts on the next line, also after a fault. Every input ends with a
// line "NEXT".
TEST(FreeRead, FromOneLineAlone) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> values;  // of A5 F F F
    // Counts the destinations the line got to, including those a null value kept. "R1,1,2,,"
    // reaches four, but "R1,1,2," reaches three, because the line ends before a fourth value or
    // null. A slash stops the count where it stands.
    std::size_t reached;
    int status;
  };
  const Case cases[] = {
      {"all four", "R1 1.5 2 3\nNEXT", {"R1", "1.5", "2", "3"}, 4, 0},
      {"more than four", "R1 1 2 3 4 5\nNEXT", {"R1", "1", "2", "3"}, 4, 0},
      {"three: the next line's value is not taken", "R1 1 2\nNEXT", {"R1", "1", "2", "-99"}, 3, 0},
      {"a separator at the line's end", "R1,1,2,\r\nNEXT", {"R1", "1", "2", "-99"}, 3, 0},
      {"a null fourth", "R1,1,2,,\nNEXT", {"R1", "1", "2", "-99"}, 4, 0},
      {"a slash", "R1 1 2 / 3\nNEXT", {"R1", "1", "2", "-99"}, 3, 0},
      {"a repeat count", "R1 3*7\nNEXT", {"R1", "7", "7", "7"}, 4, 0},
      {"an empty line", "\nNEXT", {"#", "-99", "-99", "-99"}, 0, 0},
      {"an unclosed quote ends with its line", "'R 1\nNEXT", {"R 1", "-99", "-99", "-99"}, 1, 0},
      {"a bad fourth", "R1 1 2 x\nNEXT", {"R1", "1", "2", "-99"}, 3, 4},
  };
  for (const bool on_console : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (on_console ? ", console" : ", file"));
      Source source(c.input, on_console);
      Slots slots("A5 F F F");
      // Starts at a count that no case expects, so a call that fails to set it is noticed.
      std::size_t reached = 99;
      EXPECT_EQ(freeread_line_status(source.channel(), slots.dests, reached), c.status);
      EXPECT_EQ(reached, c.reached);
      EXPECT_EQ(slots.results(), slots.expect(c.values));
      std::string next = padded("", 4);
      const Dest next_dest[] = {TextDest{&next, 4}};
      // Also shows that a line with too few values, or with a fault, was left behind completely.
      EXPECT_EQ(freeread_line(source.channel(), next_dest), 1u);
      EXPECT_EQ(next, "NEXT");
      // With the input used up, the status form reports the end as -1 instead of throwing.
      EXPECT_EQ(freeread_line_status(source.channel(), next_dest, reached), -1);
    }
  }
}

TEST(FreeRead, ReadWithoutDestinationsConsumesOneLine) {
  for (bool on_console : {false, true}) {
    Source source("a b 'c\n\nd\nNEXT", on_console);
    freeskip(source.channel());  // the quote does not open a text
    freeskip(source.channel());  // an empty line is a line
    // An empty destination list makes freeread_status consume one line just as freeskip does, here
    // the one with d.
    EXPECT_EQ(freeread_status(source.channel(), {}), 0);
    std::string next;
    freeread(source.channel(), {TextDest{&next, 4}});
    EXPECT_EQ(next, "NEXT");
  }
}

// The value stands in column 200001. The long run of blanks before it must not be mistaken for an
// empty line and dropped together with what follows.
TEST(FreeRead, ValueAfterAVeryLongLineOfBlanks) {
  Source source(std::string(200000, ' ') + "42\nNEXT", true);
  std::int32_t value = 0;
  freeread(source.channel(), {&value});
  EXPECT_EQ(value, 42);
}

// Values and lines megabytes long, longer than the line buffer, read as their short
// forms do: a text is cut, a number keeps its first ten significant digits and its
// exponent, and a fault counts every character of its value.
TEST(FreeRead, ValuesOfAnyLength) {
  // 3145728 characters. The same rules as in the short rows of kReadCases must hold when one value
  // arrives in very many pieces.
  const std::size_t kLong = 3 << 20;
  const std::string zeros(kLong, '0');
  struct LongCase {
    std::string input;
    const char* shape;
    std::vector<std::string> values;
  };
  // Leading zeros are not significant digits, so the 42 and the 2.5 behind them survive, while the
  // 5 after millions of decimals falls past the tenth digit and 1 remains. A repeated text is cut
  // for each destination by itself, giving "wwww" and "www". What follows a carriage return inside
  // a line yields no value.
  const LongCase cases[] = {
      {std::string(kLong, 'n') + " 7\nNEXT", "A5 I", {"nnnnn", "7"}},
      {"'" + std::string(kLong, 'q') + "'' x' 7\nNEXT", "A3 I", {"qqq", "7"}},
      {"-" + zeros + "42 " + zeros + "\nNEXT", "I I", {"-42", "0"}},
      {"1." + zeros + "5 -0." + zeros + " " + zeros + "2.5E0\nNEXT", "F F F", {"1", "-0.0", "2.5"}},
      {zeros + "3*" + zeros + "1.5\nNEXT", "F F F", {"1.5", "1.5", "1.5"}},
      {"2*" + std::string(kLong, 'w') + "\nNEXT", "A4 A3", {"wwww", "www"}},
      {"5\r" + std::string(kLong, 'j') + "\n6\nNEXT", "I I", {"5", "6"}},
      {"5 " + std::string(kLong, 'j') + "\nNEXT", "I", {"5"}},
  };
  for (const LongCase& c : cases) {
    // Shows just the start of the input, to keep megabytes out of a failure message.
    SCOPED_TRACE(c.input.substr(0, 20));
    Source source(c.input, false);
    Slots slots(c.shape);
    freeread(source.channel(), slots.dests);
    EXPECT_EQ(slots.results(), slots.expect(c.values));
    std::string next;
    freeread(source.channel(), {TextDest{&next, 4}});
    EXPECT_EQ(next, "NEXT");
  }
  Source source("x " + std::string(kLong, '9') + "q 5\n", true);
  std::string text;
  // The x goes to the text; the number after it has kLong nines and a q, which is unreadable and
  // not out of range.
  std::int32_t value = 0;
  auto error = fault_of([&] { freeread(source.channel(), {TextDest{&text, 1}, &value}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->fault, Fault::invalid_character);
  // The error keeps the first kKeptText characters, whereas its length and columns cover the whole
  // value. That starts in column 3 and has kLong + 1 characters, so it ends in column kLong + 3.
  EXPECT_EQ(error->text, std::string(kKeptText, '9'));
  EXPECT_EQ(error->text_length, kLong + 1);
  EXPECT_EQ(error->first_column, 3);
  EXPECT_EQ(error->last_column, static_cast<std::int64_t>(kLong) + 3);
}

TEST(FreeRead, ConsoleShowsPromptsOnTheirOwnLines) {
  // The first read takes plot.txt and drops the rec.txt behind it. The second has to wait over two
  // empty lines before it finds its own answer.
  Source source("plot.txt rec.txt\n\n\nrec.txt\n", true);
  std::string plot, rec;
  freewrite(source.console, {"Enter the ISC plot file name:"});
  freeread(source.channel(), {TextDest{&plot, 200}});
  freewrite(source.console, {"Enter the receptor file name:"});
  freeread(source.channel(), {TextDest{&rec, 200}});
  console_finish(source.console);
  EXPECT_EQ(plot, padded("plot.txt", 200));
  EXPECT_EQ(rec, padded("rec.txt", 200));
  // The output holds the two prompts and nothing else: neither the answers nor the empty lines
  // leave a trace in it.
  EXPECT_EQ(read_bytes(source.dir.file("out.txt")),
            "Enter the ISC plot file name:\nEnter the receptor file name:\n");
}

struct FaultCase {
  const char* name;
  std::string input;
  const char* shape;
  Fault fault;
  std::string text;  // offending characters
  int line, first_column, last_column;
};

const FaultCase kFaultCases[] = {
    {"integer_with_point", "2004.0", "I", Fault::invalid_character, "2004.0", 1, 1, 6},
    {"integer_with_letters", "2OO4", "I", Fault::invalid_character, "2OO4", 1, 1, 4},
    {"located", "\n\n  x 12  2OO4 9", "A1 I I", Fault::invalid_character, "2OO4", 3, 9, 12},
    {"integer_sign_only", "-", "I", Fault::invalid_character, "-", 1, 1, 1},
    {"integer_doubled_sign", "+-5", "I", Fault::invalid_character, "+-5", 1, 1, 3},
    {"float_with_letter", " 1.5x", "F", Fault::invalid_character, "1.5x", 1, 2, 5},
    {"float_two_points", "1.2.3", "F", Fault::invalid_character, "1.2.3", 1, 1, 5},
    {"float_point_only", ".", "F", Fault::invalid_character, ".", 1, 1, 1},
    {"float_exponent_without_digits", "1e", "F", Fault::invalid_character, "1e", 1, 1, 2},
    {"float_sign_exponent_without_digits", "1e+", "F", Fault::invalid_character, "1e+", 1, 1, 3},
    {"float_nan_is_no_number", "NaN", "F", Fault::invalid_character, "NaN", 1, 1, 3},
    {"repeat_count_not_digits", "a*5", "I", Fault::invalid_character, "a*5", 1, 1, 3},
    {"repeated_value_unreadable", "2*x", "I I", Fault::invalid_character, "2*x", 1, 1, 3},
    {"repeat_for_later_kind_unreadable", "2*ab", "A2 I", Fault::invalid_character, "2*ab", 1, 1, 4},
    {"quoted_integer", "'12'", "I", Fault::quoted_number, "'12'", 1, 1, 4},
    {"quoted_float", "x \"1.5\" 2", "A1 F", Fault::quoted_number, "\"1.5\"", 1, 3, 7},
    {"quoted_float_unclosed", "'1.5", "F", Fault::quoted_number, "'1.5", 1, 1, 4},
    {"zero_repeat_count", "0*5", "I", Fault::zero_repeat_count, "0*5", 1, 1, 3},
    {"zero_repeat_count_of_nulls", "00*", "F", Fault::zero_repeat_count, "00*", 1, 1, 3},
    {"zero_repeat_count_for_text", "0*x", "A2", Fault::zero_repeat_count, "0*x", 1, 1, 3},
    {"number_starts_with_asterisk", "*5", "I", Fault::bad_repeat_count, "*5", 1, 1, 2},
    {"lone_asterisk", "*", "F", Fault::bad_repeat_count, "*", 1, 1, 1},
    {"integer_too_large", "2147483648", "I", Fault::integer_range, "2147483648", 1, 1, 10},
    {"integer_too_small", "-2147483649", "I", Fault::integer_range, "-2147483649", 1, 1, 11},
    {"integer_very_long", "123456789012345678901234567890", "I", Fault::integer_range,
     "123456789012345678901234567890", 1, 1, 30},
    {"float_too_large", "3.5e38", "F", Fault::real_range, "3.5e38", 1, 1, 6},
    {"float_huge_exponent", "1e999999999999", "F", Fault::real_range, "1e999999999999", 1, 1, 14},
    {"end_of_empty_file", "", "I", Fault::end_of_file, "", 1, 0, 0},
    {"end_before_enough_values", "5\n", "I I", Fault::end_of_file, "", 2, 0, 0},
    {"end_after_blank_lines", "\n  \n", "A3", Fault::end_of_file, "", 3, 0, 0},
    {"end_inside_quotes", "'abc\n", "A5", Fault::end_of_file, "", 2, 0, 0},
    {"end_after_separator", "5,", "I I", Fault::end_of_file, "", 2, 0, 0},
    {"skip_at_end", "", "", Fault::end_of_file, "", 1, 0, 0},
};

// The status forms report both kinds of end as -1, so a loop can tell the end from a bad value;
// other faults give the same number as exit_status.
int status_for(Fault fault) {
  return fault == Fault::end_of_file || fault == Fault::end_of_console ? -1 : exit_status(fault);
}

class FreeReadFault : public ::testing::TestWithParam<std::tuple<FaultCase, bool>> {};

// Checks the thrown error with each buffer size, since the text and columns must not depend on how
// the line was split, and then the status form once.
TEST_P(FreeReadFault, FaultAndStatus) {
  const auto& [c, on_console] = GetParam();
  // The table is written for files. On the console the same situation has its own fault kind, so
  // it is translated here.
  const Fault fault = on_console && c.fault == Fault::end_of_file ? Fault::end_of_console : c.fault;
  for (const std::size_t buffer : kBufferSizes) {
    SCOPED_TRACE(::testing::Message() << "buffer " << buffer);
    Source source(c.input, on_console, buffer);
    Slots slots(c.shape);
    auto error = fault_of([&] { freeread(source.channel(), slots.dests); });
    // The optional is dereferenced below, so the test has to stop if nothing was thrown.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->fault, fault);
    EXPECT_EQ(error->channel, on_console ? kConsoleChannel : 11);
    // The console has no file name, which leaves the field empty.
    EXPECT_EQ(error->file, on_console ? "" : source.dir.file("in.txt"));
    EXPECT_EQ(error->line, c.line);
    EXPECT_EQ(error->text, c.text);
    EXPECT_EQ(error->first_column, c.first_column);
    EXPECT_EQ(error->last_column, c.last_column);
  }
  {
    // The throwing reads used up their input, so the status form gets a fresh source with the same
    // bytes.
    Source source(c.input, on_console);
    Slots slots(c.shape);
    EXPECT_EQ(freeread_status(source.channel(), slots.dests), status_for(fault));
  }
}

std::string fault_case_name(const ::testing::TestParamInfo<std::tuple<FaultCase, bool>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) ? "_console" : "_file");
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeReadFault,
                         ::testing::Combine(::testing::ValuesIn(kFaultCases), ::testing::Bool()),
                         fault_case_name);

// Characters that cannot be read as a number give 4, bad counts and numbers out of range give 8,
// and a missing value gives 12. This is the exit status, where an end differs from the -1 of the
// status forms.
TEST(FreeReadFault, ExitStatusByKind) {
  const std::pair<Fault, int> kinds[] = {
      {Fault::invalid_character, 4}, {Fault::quoted_number, 4},   {Fault::zero_repeat_count, 8},
      {Fault::bad_repeat_count, 8},  {Fault::integer_range, 8},   {Fault::real_range, 8},
      {Fault::end_of_file, 12},      {Fault::end_of_console, 12},
  };
  for (const auto& [fault, status] : kinds)
    EXPECT_EQ(exit_status(fault), status) << fault_name(fault);
}

// Fixes the exact wording of the message, with the value in quotes and its place in parentheses.
TEST(FreeReadFault, DiagnosticNamesTheValueAndWhereItStood) {
  Source source("\n\n  x 12  2OO4 9", false);
  std::string text;
  std::int32_t a = 0, b = 0;
  auto error = fault_of([&] { freeread(source.channel(), {TextDest{&text, 1}, &a, &b}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(diagnostic(*error),
            "tolvane-2: invalid character in a number field: \"2OO4\" (channel 11, " +
                source.dir.file("in.txt") + ", line 3, columns 9-12)");
}

TEST(FreeReadFault, ColumnsCountTheTextAfterAByteOrderMark) {
  // The literal is split in two because a hexadecimal escape takes in as many hex digits as
  // follow, and the A would become part of the last byte.
  Source source(
      "\xEF\xBB\xBF"
      "A 43x 9",
      false);
  std::string name;
  float east = 0, north = 0;
  auto error = fault_of([&] { freeread(source.channel(), {TextDest{&name, 25}, &east, &north}); });
  ASSERT_TRUE(error);
  // The three bytes of the mark are not counted: A stands in column 1 and 43x in columns 3 to 5.
  EXPECT_EQ(diagnostic(*error),
            "tolvane-2: invalid character in a number field: \"43x\" (channel 11, " +
                source.dir.file("in.txt") + ", line 1, columns 3-5)");
}

TEST(FreeRead, CountingLinesByStatus) {
  // An empty line counts, and so does a last line without a terminator. The open quote before x
  // does not join its line to the next, so the fourth file has four lines.
  const std::pair<std::string, int> files[] = {
      {"", 0},
      {"\n", 1},
      {"a\r\nb\r\n", 2},
      {"a\n\n 'x\nlast without terminator", 4},
      {std::string(100000, 'z') + "\nshort", 2},
  };
  for (const auto& [bytes, lines] : files) {
    Source source(bytes, false);
    int counted = 0;
    while (freeread_status(source.channel(), {}) == 0) ++counted;
    EXPECT_EQ(counted, lines);
    // Asking again after the end must give the same answer, so a caller may repeat the call.
    EXPECT_EQ(freeread_status(source.channel(), {}), -1);
  }
}

// The faulty line is dropped as a whole, so the next read begins at 17 and does not meet 2OO4
// again.
TEST(FreeRead, StatusFormKeepsGoingAfterAFault) {
  Source source("2OO4\n17\n", false);
  std::int32_t value = 0;
  const Dest dest[] = {&value};
  EXPECT_EQ(freeread_status(source.channel(), dest), 4);
  EXPECT_EQ(freeread_status(source.channel(), dest), 0);
  EXPECT_EQ(value, 17);
  EXPECT_EQ(freeread_status(source.channel(), dest), -1);
}

}  // namespace
}  // namespace tolvane
