// What the Windows zip holds beside the programs, checked from its sources: the
// README for Windows users fits a console window, and the answers file, with the CR LF
// line ends it is packed with, answers for the files that the README's plotgen
// command writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

using e2e::RunDir;
using e2e::RunResult;

std::string packaged(const std::string& name) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/packaging/windows/" + name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(WindowsZip, TheReadmeFitsAConsoleWindowAndShowsTheTwoCommands) {
  const std::string readme = packaged("README.txt");
  ASSERT_FALSE(readme.empty());
  std::istringstream lines(readme);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    EXPECT_LE(line.size(), 76u) << "line " << number << ": " << line;
    for (const char c : line) {
      EXPECT_TRUE(c >= ' ' && c <= '~') << "line " << number << ": " << line;
    }
  }
  for (const char* command : {"plotgen.exe --plot plot.txt --receptors rec.txt",
                              "tolvane-2.exe < answers.txt", "Get-Content answers.txt"}) {
    EXPECT_NE(readme.find(command), std::string::npos) << command;
  }
}

TEST(WindowsZip, TheAnswersFileAnswersForPlotgensFiles) {
  RunDir dir;
  const RunResult made = e2e::run_command(
      dir.path(), {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt"}, "");
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult r = dir.run(with_crlf(packaged("answers.txt")));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Number of receptors in ISC plot file =  4\n"), std::string::npos) << r.out;
  const std::string air = dir.read("aq.txt");
  const std::string districts = dir.read("districts.txt");
  // The same files as the answers given as options.
  const RunResult options = e2e::run_command(
      dir.path(),
      {TOLVANE_BINARY, "--plot", "plot.txt", "--receptors", "rec.txt", "--year", "1998", "--zone",
       "10", "--air-quality", "aq2.txt", "--districts", "districts2.txt"},
      "");
  ASSERT_EQ(options.status, 0) << options.err;
  EXPECT_EQ(air, dir.read("aq2.txt"));
  EXPECT_EQ(districts, dir.read("districts2.txt"));
  EXPECT_EQ(std::count(districts.begin(), districts.end(), '\n'), 4);
}

}  // namespace
}  // namespace tolvane
