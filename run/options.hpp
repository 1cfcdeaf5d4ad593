// The command line, in the usual GNU style: --name VALUE or --name=VALUE, -h and -V.
// Each answer option answers one question of the dialogue; --help and --version
// print and end. Anything else is a usage error, told in one line.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "run/settings.hpp"

namespace tolvane {

// Exit status of a usage error (EX_USAGE), apart from every status of a run.
inline constexpr int kUsageError = 64;

// The name that stands for standard input: `--plot -`.
inline constexpr std::string_view kStandardInputOption = "-";

struct CommandLine {
  enum Action { run, help, version, usage_error };
  Action action = run;
  GivenAnswers answers;
  std::string error;  // for a usage error: what is wrong, naming the option
};

// The arguments after the program name.
CommandLine parse_command_line(std::span<const std::string> args);

// What --help prints.
std::string usage_text();
// What --version prints: "tolvane-2 X.Y.Z".
std::string version_text();

}  // namespace tolvane
