// The districts file byte for byte: one 66-character line per receptor,
// (1X,A25,2(1X,F10.5),1X,I4,"0101",1X,I4,"1231"), and the end of the file after the
// last line of the run.
#include "outputs/districts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "end_cases.hpp"
#include "records/open_output.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Writes receptor lines through an output channel to a scratch file and compares the bytes left
// there with text spelled out here. written() prepares the file, opens the channel, runs the
// test's body, closes the channel and reads the file back. The Distline tests look at the columns
// of a line and at the order of lines, and the Distend tests at where the file ends when it held
// something before. The last test opens and closes its own channels, because its two runs must
// share one file.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// All 25 columns appear in the line, so the padding is part of the expected bytes. A name of more
// than 25 characters would wrap the unsigned count and make the string constructor throw.
std::string padded25(const std::string& name) {
  return name + std::string(25 - name.size(), ' ');
}

// The whole file; the stream is closed on return, so that the file can be removed
// (Windows keeps an open file).
std::string read_file(const fs::path& path) {
  // The read is binary so that the CR LF pairs arrive unchanged. If the file cannot be opened the
  // result is an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes through a channel opened on a file that holds `before` (no file when
// absent) and returns what the file holds after the channel is closed.
std::string written(const std::optional<std::string>& before,
                    const std::function<void(OutputChannel&)>& body) {
  // Counts the calls in this process, so that each gets a file of its own; the process id in the
  // name does the same between processes.
  static int serial = 0;
  const fs::path path =
      fs::path(::testing::TempDir()) /
      ("districts_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
  fs::remove(path);
  // The temporary stream closes at the end of the statement, before the channel opens the file. An
  // empty string leaves an empty file, and no value leaves none.
  if (before) std::ofstream(path, std::ios::binary) << *before;
  OutputChannel channel;
  channel.number = kDistrictsChannel;
  open_output(channel, path.string());
  body(channel);
  distclose(channel);
  const std::string bytes = read_file(path);
  fs::remove(path);
  return bytes;
}

// The texts hold all ten columns of their field, blanks included, because the expected line is
// joined from them without padding.
struct LineCase {
  const char* name;
  float latitude;
  float longitude;
  std::int32_t year;
  const char* latitude_text;  // the ten columns of each F10.5 field
  const char* longitude_text;
};

TEST(Distline, WritesTheExampleLine) {
  EXPECT_EQ(written(std::nullopt,
                    [](OutputChannel& ch) {
                      distline(ch, padded25("RECEPTOR 1"), 36.1447105f, -81.0f, 1998);
                    }),
            " RECEPTOR 1                  36.14471  -81.00000 19980101 19981231\r\n");
}

// Five decimals leave room for four digits before the point, or three and a minus sign: 10000 and
// -1000 both need eleven columns and become asterisks. The digits are those of the stored float,
// so 9999.99 shows 9999.99023. A value that rounds to zero shows no minus sign, as -0.000004 does.
// Degrees outside the usual range, such as -183, are printed like other numbers.
TEST(Distline, WritesEveryFieldByItsLayout) {
  // clang-format off
  const LineCase cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", -33.5f, 151.25f, 2003, " -33.50000", " 151.25000"},
      {"A", 36.1395531f, -180.0f, 2004, "  36.13955", "-180.00000"},
      {"Station 7", 37.7659569f, -122.432312f, 1998, "  37.76596", "-122.43231"},
      {"R", -0.5f, 0.000006f, 1998, "  -0.50000", "   0.00001"},
      {"R", -0.000004f, -0.0f, 1998, "   0.00000", "   0.00000"},
      {"R", 0.0f, 0.000005f, 1998, "   0.00000", "   0.00000"},  // the float of 5e-6 lies below the tie
      {"R", 9999.99f, -999.99f, 1998, "9999.99023", "-999.98999"},
      {"R", 10000.0f, -1000.0f, 1998, "**********", "**********"},
      {"R", -17148.662f, -81.0f, 1998, "**********", " -81.00000"},
      {"R", kNaN, -kNaN, 1998, "NaN       ", "-NaN      "},
      {"R", kInf, -kInf, 1998, "Inf       ", "-Inf      "},
      {"R", 36.1447105f, -183.0f, 2099, "  36.14471", "-183.00000"},
  };
  // clang-format on
  for (const LineCase& c : cases) {
    const std::string year = std::to_string(c.year);
    const std::string expected = " " + padded25(c.name) + " " + c.latitude_text + " " +
                                 c.longitude_text + " " + year + "0101 " + year + "1231";
    SCOPED_TRACE(expected);
    // The parts add up to 66: the name with its blank 26, two numbers with theirs 22, two dates
    // with theirs 18. A mistyped text in the table stops here, before the code is tested.
    ASSERT_EQ(expected.size(), 66u);
    const std::string name = padded25(c.name);
    EXPECT_EQ(
        written(std::nullopt,
                [&](OutputChannel& ch) { distline(ch, name, c.latitude, c.longitude, c.year); }),
        expected + "\r\n");
  }
}

TEST(Distline, LinesFollowEachOtherInOrder) {
  const std::string a = padded25("A");
  const std::string b = padded25("B");
  EXPECT_EQ(written(std::nullopt,
                    [&](OutputChannel& ch) {
                      // The two lines differ in name and in both numbers, so a swapped or
                      // overwritten line cannot pass.
                      distline(ch, a, 1.0f, 2.0f, 1998);
                      distline(ch, b, 3.0f, 4.0f, 1998);
                      distend(ch);
                    }),
            " " + a + "    1.00000    2.00000 19980101 19981231\r\n" + " " + b +
                "    3.00000    4.00000 19980101 19981231\r\n");
}

TEST(Distend, LeavesExactlyTheLinesOfThisRun) {
  const std::string a = padded25("A");
  // Used both to make the earlier content and to make the expected result, so old and new lines
  // have the same length and bytes.
  const std::string line = " " + a + "    1.00000    2.00000 19980101 19981231\r\n";
  for (const testing::EndCase& c : testing::kEndCases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (int i = 0; i < c.units; ++i) expected += line;
    EXPECT_EQ(written(testing::file_before(c, line),
                      [&](OutputChannel& ch) {
                        for (int i = 0; i < c.units; ++i) distline(ch, a, 1.0f, 2.0f, 1998);
                        // Called after the last line, and called even when a case writes none, so
                        // that old content does not survive such a run.
                        distend(ch);
                      }),
              expected);
  }
}

TEST(Distend, SecondRunIntoTheSameFileKeepsOnlyItsLines) {
  // No counter is needed in this name, since the path is made once and then used by both runs.
  const fs::path path =
      fs::path(::testing::TempDir()) / ("districts_twice_" + std::to_string(::getpid()));
  fs::remove(path);
  const std::string a = padded25("FIRST");
  const std::string b = padded25("SECOND");
  auto run = [&](const std::string& name, int lines) {
    OutputChannel ch;
    ch.number = kDistrictsChannel;
    open_output(ch, path.string());
    for (int i = 0; i < lines; ++i) distline(ch, name, 1.0f, 2.0f, 2004);
    // The end is set while the channel is still open, after the lines and before the close.
    distend(ch);
    distclose(ch);
  };
  // Four lines first and then two: the second run covers only half of the old file, so the other
  // half has to be gone at the end. The different names show which run a line came from.
  run(a, 4);
  run(b, 2);
  const std::string bytes = read_file(path);
  const std::string line = " " + b + "    1.00000    2.00000 20040101 20041231\r\n";
  EXPECT_EQ(bytes, line + line);
  fs::remove(path);
}

}  // namespace
}  // namespace tolvane
