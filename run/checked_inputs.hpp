// The checks of a conversion run, made before anything is written: the receptor
// counts, the concentration field, the flagpole heights, the source group and its
// card, the averaging period and the years, of a text plot file or a binary one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inputs/plot_years.hpp"
#include "inputs/unform.hpp"
#include "run/progress.hpp"
#include "run/settings.hpp"

namespace tolvane {

// What the checks establish: how many receptors there are and which years the plot
// file holds, so how to read its records (`years` holds the first year's verdict, and
// its reading takes every year of a range).
struct CheckedInputs {
  std::int32_t receptors = 0;
  YearVerdict years;
  std::optional<UnformReading> unform;  // how a binary POSTFILE's records are read
  std::vector<YearVerdict> each_year;   // of every year of the run, in order
};

// Every check of the run's inputs: what they establish when all pass, or nothing once
// the failed check's message is on the console and standard error. The receptor file
// is left at line 1 and the plot file before its first record.
std::optional<CheckedInputs> checked_inputs(Channels& ch, const RunSettings& s, int err_fd,
                                            Progress& progress);

// The year check's failure, on the console and on standard error.
void show_year_mismatch(Console& console, int err_fd, const RunSettings& s,
                        const YearVerdict& years);
// What standard error adds when the year lies inside the file's span.
std::string absent_year_note(const RunSettings& s, const YearVerdict& years);

}  // namespace tolvane
