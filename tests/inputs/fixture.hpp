// Small plot-file fixtures written by hand, the sample generator for whole years, and
// catching the fault a read throws.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plot_read.hpp"
#include "records/error.hpp"
#include "records/scratch.hpp"

namespace tolvane::testing {

inline std::string right(std::string_view text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + std::string(text);
}

// A data record as the model writes it; the date is YYMMDDHH in columns 72-79.
inline std::string record(std::string_view east, std::string_view north, std::string_view conc,
                          std::string_view date = "98010101") {
  return " " + right(east, 13) + " " + right(north, 13) + " " + right(conc, 13) +
         "   123.00    1-HR       ALL  " + std::string(date) + "   UTMGRID";
}

// A data record of the later model: three elevations, the averaging period in columns
// 72-77, the date in 90-97 and the network id to column 107, texts blank-padded on
// the right.
inline std::string aermod_record(std::string_view east, std::string_view north,
                                 std::string_view conc, std::string_view date = "98010101",
                                 std::string_view period = "1-HR") {
  const std::string text = std::string(period) + std::string(6, ' ');
  return " " + right(east, 13) + " " + right(north, 13) + " " + right(conc, 13) +
         "   123.00   123.00     0.00  " + text.substr(0, 6) + "  ALL       " + std::string(date) +
         "  UTMGRID ";
}

inline constexpr std::string_view kAermodFormatLine =
    "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)";

inline std::vector<std::string> header(
    std::string_view count_line = "*         FOR A TOTAL OF     2 RECEPTORS.") {
  return {"* first",
          "* second",
          "* third",
          "*         POST/PLOT FILE OF CONCURRENT  1-HR VALUES FOR SOURCE GROUP: ALL",
          std::string(count_line),
          "*         FORMAT: (3(1X,F13.5),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8)",
          "*        X             Y      AVERAGE CONC",
          "* ____________  ____________  ____________"};
}

inline std::string joined(const std::vector<std::string>& lines, std::string_view eol = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(eol);
  return text;
}

// Runs `read` and returns the fault it throws; fails the test when it throws none.
template <typename Read>
RecordError expected_fault(Read read) {
  try {
    read();
  } catch (const RecordFailure& failure) {
    return failure.error();
  }
  ADD_FAILURE() << "no fault";
  return {};
}

// Runs the sample generator in `dir`: plot.txt and receptors.txt.
inline void plotgen(const ScratchDir& dir, const std::string& args) {
  const std::string command = shell_quoted(TOLVANE_PLOTGEN) + " --plot " +
                              shell_quoted(dir.file("plot.txt")) + " --receptors " +
                              shell_quoted(dir.file("receptors.txt")) + " " + args;
  ASSERT_EQ(run_shell(command), 0) << command;
}

}  // namespace tolvane::testing
