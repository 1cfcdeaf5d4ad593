// The receptor file on channel 11: free-format receptor lines, the line count and
// the faults of a read, from small hand-written files.
#include "inputs/receptor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records/scratch.hpp"

namespace tolvane {
namespace {

using testing::ScratchDir;
using testing::write_bytes;

// Builds the full-width name that recread is expected to leave in a receptor. The length counts
// bytes, not characters: "Station Nr. 12 am Hafen " is 24 bytes, so where the three-byte character
// after it is left out, a blank fills byte 25.
std::string padded(std::string name) {
  name.resize(kReceptorNameLength, ' ');
  return name;
}

// A scratch directory holding one receptor file, opened on channel 11.
struct ReceptorFile {
  // Must stay declared before name, whose initializer calls dir.file; members are initialized in
  // the order of declaration.
  ScratchDir dir;
  std::string name = dir.file("receptors.txt");
  InputChannel channel;

  explicit ReceptorFile(std::string_view bytes) {
    write_bytes(name, bytes);
    recopen(channel, name);
  }
  // The destructor body runs before the members are destroyed, so the channel is closed while dir
  // still exists.
  ~ReceptorFile() { recclose(channel); }
};

// Makes one read that has to fail and hands back its error. If the read succeeds, the test is
// marked failed and an empty error is returned, so the caller's comparisons still run. An
// exception of another type passes through to the test framework.
RecordError read_fault(ReceptorFile& file, Receptor& r) {
  try {
    recread(file.channel, r);
  } catch (const RecordFailure& failure) {
    return failure.error();
  }
  ADD_FAILURE() << "no fault";
  return {};
}

TEST(RecRead, FreeFormatLines) {
  struct Expected {
    std::string name;
    float easting, northing;
    std::int64_t last_line;  // the line the read ended on
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Expected> receptors;
  };
  const Case cases[] = {
      {"blanks", "A 431050.0 4180000.0\n", {{"A", 431050.0f, 4180000.0f, 1}}},
      {"quoted name with a blank, commas",
       "'Station 7',431050.0,4180000.0\n",
       {{"Station 7", 431050.0f, 4180000.0f, 1}}},
      {"quoted name with a comma, no terminator",
       "\"Site 4, north\" , 431050.25 4180000.5",
       {{"Site 4, north", 431050.25f, 4180000.5f, 1}}},
      {"CR LF and tabs", "A\t1.5\t2.5\r\nB 3 4\r\n", {{"A", 1.5f, 2.5f, 1}, {"B", 3, 4, 2}}},
      {"values over two lines",
       "B 431050.0\n4180000.0\nC 1 2\n",
       {{"B", 431050.0f, 4180000.0f, 2}, {"C", 1, 2, 3}}},
      {"one value per line",
       "'D'\n431050.0\n\n4180000.0\nE 1 2\n",
       {{"D", 431050.0f, 4180000.0f, 4}, {"E", 1, 2, 5}}},
      {"a fourth value is dropped",
       "E 1.5 2.5 99 extra\nF 3 4\n",
       {{"E", 1.5f, 2.5f, 1}, {"F", 3, 4, 2}}},
      {"long name cut",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 1 2\n'abcdefghijklmnopqrstuvwxyz 0' 3 4\n",
       {{"ABCDEFGHIJKLMNOPQRSTUVWXY", 1, 2, 1}, {"abcdefghijklmnopqrstuvwxy", 3, 4, 2}}},
      {"exponent and sign", "G -1.5E2 +4.18E6\n", {{"G", -150.0f, 4180000.0f, 1}}},
      // A cut inside a UTF-8 character leaves the character out; a name in another
      // encoding, or one that is no UTF-8 before the cut, is cut where byte 25 falls.
      {"UTF-8 character across the cut",
       "'Messstation am Bahnhof X\xC3\xB6st' 1 2\n'Station Nr. 12 am Hafen \xE2\x82\xAC' 3 4\n"
       "'Station Nr. 12 am Hafen\xE2\x82\xAC' 5 6\n",
       {{"Messstation am Bahnhof X", 1, 2, 1},
        {"Station Nr. 12 am Hafen ", 3, 4, 2},
        {"Station Nr. 12 am Hafen", 5, 6, 3}}},
      {"UTF-8 character ending at the cut",
       "'Messstation am Bahnhof \xC3\xB6x' 1 2\n",
       {{"Messstation am Bahnhof \xC3\xB6", 1, 2, 1}}},
      {"Latin-1 before the cut",
       "'Messstation \xF6stlich Bahn\xC3\xB6' 1 2\n",
       {{"Messstation \xF6stlich Bahn\xC3", 1, 2, 1}}},
  };
  for (const Case& c : cases) {
    ReceptorFile file(c.bytes);
    for (const Expected& want : c.receptors) {
      Receptor r;
      recread(file.channel, r);
      EXPECT_EQ(r.name, padded(want.name)) << c.what;
      // Compared without a tolerance: the coordinates in the table, such as 431050.25 and
      // 4180000.5, are exact as floats.
      EXPECT_EQ(r.easting, want.easting) << c.what;
      EXPECT_EQ(r.northing, want.northing) << c.what;
      EXPECT_EQ(file.channel.reader.line_number(), want.last_line) << c.what;
    }
  }
}

// The count is the number of lines; after rewinding, the receptors are read from line
// 1, and a read past the last of them meets the end of the file.
TEST(RecCount, LinesWhateverTheyHold) {
  struct Case {
    const char* what;
    std::string bytes;
    std::int64_t count;
    int receptors;          // receptors readable after the rewind
    // One more than count, since blank lines are passed over on the way to the end; 0 marks a case
    // whose lines are counted but not read.
    std::int64_t eof_line;  // line reported by the read after them
  };
  const Case cases[] = {
      {"empty file", "", 0, 0, 1},
      {"one empty line", "\n", 1, 0, 2},
      {"three lines", "A 1 2\nB 3 4\nC 5 6\n", 3, 3, 4},
      {"trailing empty line", "A 1 2\nB 3 4\nC 5 6\n\n", 4, 3, 5},
      {"no final terminator", "A 1 2\nB 3 4\nC 5 6", 3, 3, 4},
      {"CR LF, trailing empty line", "A 1 2\r\nB 3 4\r\nC 5 6\r\n\r\n", 4, 3, 5},
      {"blank line inside", "A 1 2\n   \nB 3 4\n", 3, 2, 4},
      {"unreadable values still count", "A x y\n'open quote\n", 2, 0, 0},
  };
  for (const Case& c : cases) {
    ReceptorFile file(c.bytes);
    EXPECT_EQ(reccount(file.channel), c.count) << c.what;
    // Counting starts at the current position, so a second count without a rewind finds no lines.
    EXPECT_EQ(reccount(file.channel), 0) << c.what << ": left at the end";
    recrewind(file.channel);
    if (c.eof_line == 0) continue;
    Receptor r;
    for (int i = 0; i < c.receptors; ++i) recread(file.channel, r);
    if (c.receptors > 0) {
      // Receptors are named A, B, C in file order: after 3 reads the last is 'A' + 2, or C. With
      // no reads, r holds no name to compare.
      EXPECT_EQ(r.name, padded(std::string(1, static_cast<char>('A' + c.receptors - 1)))) << c.what;
    }
    const RecordError e = read_fault(file, r);
    EXPECT_EQ(e.fault, Fault::end_of_file) << c.what;
    EXPECT_EQ(e.channel, 11) << c.what;
    EXPECT_EQ(e.file, file.name) << c.what;
    EXPECT_EQ(e.line, c.eof_line) << c.what;
    EXPECT_EQ(exit_status(e.fault), 12) << c.what;
  }
}

TEST(RecRead, FaultsNameTheLineAndTheValue) {
  struct Case {
    const char* what;
    std::string bytes;
    // Reads that must succeed before the failing one; a fault in one of them ends the whole test.
    int good_reads;
    Fault fault;
    std::int64_t line;
    // The value as it stands in the file, quotes included.
    std::string text;
    // Counted from 1: in "B 1,4180x00" the northing starts at column 5.
    int first_column;
  };
  const Case cases[] = {
      {"letter in the easting", "A 431O50.0 4180000.0\n", 0, Fault::invalid_character, 1,
       "431O50.0", 3},
      {"letter in the northing, line 2", "A 1 2\r\nB 1,4180x00\r\n", 1, Fault::invalid_character, 2,
       "4180x00", 5},
      {"northing on the next line", "C 1\n  2.5.1\n", 0, Fault::invalid_character, 2, "2.5.1", 3},
      {"quoted number", "D '1' 2\n", 0, Fault::quoted_number, 1, "'1'", 3},
      {"beyond a float", "E 1 1e39\n", 0, Fault::real_range, 1, "1e39", 5},
  };
  for (const Case& c : cases) {
    ReceptorFile file(c.bytes);
    Receptor r;
    for (int i = 0; i < c.good_reads; ++i) recread(file.channel, r);
    const RecordError e = read_fault(file, r);
    EXPECT_EQ(e.fault, c.fault) << c.what;
    EXPECT_EQ(e.channel, 11) << c.what;
    EXPECT_EQ(e.file, file.name) << c.what;
    EXPECT_EQ(e.line, c.line) << c.what;
    EXPECT_EQ(e.text, c.text) << c.what;
    EXPECT_EQ(e.first_column, c.first_column) << c.what;
  }
}

}  // namespace
}  // namespace tolvane
