// The command line, run end to end: --help and --version, every usage error, the run
// from options against the dialogue with the same answers, the checks that stop an
// option run, and the dialogue that asks only what the options leave open.
//
// Every run here has standard input redirected from a file holding a complete set of
// dialogue answers; after the program ends, the shell that started it copies what is
// left of that file. A run that must not read its input leaves all of it, and one
// without any input at all ends as it would with it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/compress.hpp"
#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

using e2e::RunDir;
using e2e::RunResult;
using Args = std::vector<std::string>;

// Answers the dialogue would take, should a run wrongly start it.
const std::string kBait = "plot.txt\nrec.txt\nn\n2004\n17\naq.txt\ndist.txt\n\n";

// Couples what the program printed and returned with what it did not read, so a test can tell a
// run that asked nothing from one that asked and happened to get usable answers.
struct OptionRun {
  RunResult r;
  // What the program left of its standard input; unknown where there is no POSIX
  // shell (there the output and the status still show whether it asked).
  std::optional<std::string> unread;
};

// Runs the program in `dir` with `input` on its standard input and reports what was left of it. On
// POSIX this puts two files of its own, .stdin and .unread, into the run folder, so a case must
// not use those names. A program may read ahead in blocks, so the remainder says something
// definite just when it equals the whole input, and that is how the tests use it.
OptionRun run_with_input(const RunDir& dir, const Args& args, const std::string& input = kBait) {
#ifdef _WIN32
  // Without a shell in between, the input goes straight to run_command and nothing can look at the
  // rest of it, hence the empty optional that expect_unread passes over.
  Args argv = {TOLVANE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return {e2e::run_command(dir.path(), argv, input), std::nullopt};
#else
  dir.write(".stdin", input);
  // The first exec has no command, so it redirects the shell itself; the program and the later cat
  // then inherit the same open file and share one read position, and cat starts where the program
  // stopped. The status is saved in s before cat overwrites $?, and becomes the shell's own. The
  // program's path arrives as $0 and its arguments as "$@", which keeps names with blanks or
  // quotes in one piece.
  Args argv = {"/bin/sh", "-c", "exec <.stdin; \"$0\" \"$@\"; s=$?; cat >.unread; exit $s",
               TOLVANE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The input given here is empty because the script replaces its standard input with .stdin
  // before the program starts.
  OptionRun run{e2e::run_command(dir.path(), argv, ""), {}};
  run.unread = dir.read(".unread");
  return run;
#endif
}

// Pass the same text that was given to run_with_input: equality means that not one byte was taken.
// Where the remainder is unknown this checks nothing, so callers also compare the output and the
// status.
void expect_unread(const OptionRun& run, const std::string& input) {
  if (run.unread) {
    EXPECT_EQ(*run.unread, input);
  }
}

// The sample generator's files for three receptors in 2004 (a leap year), made once.
// Generated once per test program; its plot file stays in a folder of its own, which
// every run shares.
struct Sample {
  // Owns the folder that lay_out shares the plot file from, so it has to live as long as any test
  // may lay out a run. The static map in sample() keeps it until the program ends.
  std::unique_ptr<RunDir> folder;
  // The text as generated, kept to build compressed copies from and to check after a run that the
  // shared plot file is still unchanged.
  std::string plot;
  std::string receptors;
};
// Returns the sample made with the given extra generator options, running the generator on the
// first call for each distinct list. The reference stays good while further samples are added,
// because inserting into a std::map does not move its elements.
const Sample& sample(const Args& extra = {}) {
  static std::map<Args, Sample> made;
  if (auto it = made.find(extra); it != made.end()) return it->second;
  auto dir = std::make_unique<RunDir>();
  Args argv = {TOLVANE_PLOTGEN, "--plot", "plot.txt", "--receptors", "rec.txt",
               "--count",       "3",      "--year",   "2004"};
  // The extra options follow the basic ones. With `--announce 4`, for example, the count mismatch
  // case gets a plot file that reports 4 receptors beside a receptor file that holds 3.
  argv.insert(argv.end(), extra.begin(), extra.end());
  const RunResult r = e2e::run_command(dir->path(), argv, "");
  // Thrown before the map gets an entry, so a failed generator run is not remembered as a sample
  // and the next call tries again. GoogleTest reports the exception as a failure of the test that
  // asked.
  if (r.status != 0) throw std::runtime_error("plotgen: " + r.err);
  Sample& s = made[extra];
  s.plot = dir->read("plot.txt");
  s.receptors = dir->read("rec.txt");
  s.folder = std::move(dir);
  return s;
}

// Puts the two input files under the names that all_options() and kBait use. The plot file is
// shared with other runs and must not be written to; the receptor file is written anew for each
// folder, so a case may replace it. No output file is created, so an aq.txt or dist.txt found
// later comes from the run or from the test itself.
void lay_out(const RunDir& dir, const Sample& s = sample()) {
  dir.share("plot.txt", s.folder->file("plot.txt"));
  dir.write("rec.txt", s.receptors);
}

// Every answer as an option; `changed` replaces or adds options by name.
Args all_options(const std::map<std::string, std::string>& changed = {}) {
  // A map, so the options come out sorted by name: --air-quality first, then --districts, --factor
  // if added, --plot, --receptors, --year and --zone. No --factor is among them, and a full set
  // without it runs with no conversion and no question.
  std::map<std::string, std::string> given = {
      {"--plot", "plot.txt"}, {"--receptors", "rec.txt"},  {"--year", "2004"},
      {"--zone", "17"},       {"--air-quality", "aq.txt"}, {"--districts", "dist.txt"}};
  for (const auto& [name, value] : changed) given[name] = value;
  Args args;
  for (const auto& [name, value] : given) {
    // An empty value drops the option altogether, which is how a case leaves one answer open. An
    // option with an empty value therefore cannot be made here; usage_cases() spells that one out
    // as `--plot=`.
    if (!value.empty()) args.insert(args.end(), {name, value});
  }
  return args;
}

// What the console shows from the run's first report line on.
std::string from_counts(const std::string& out) {
  // Cuts off the dialogue, so a run that asked can be compared with one that did not. When the
  // line is missing, the whole output comes back inside a remark, so that a failed comparison
  // shows what was printed instead.
  const std::size_t at = out.find("Number of receptors in receptor file");
  return at == std::string::npos ? "(no counts in: " + out + ")" : out.substr(at);
}

// Fills a name with blanks to the 200 columns in which the report shows it: "plot.txt" has 8
// characters and gets 192 blanks. The name must not be longer than 200, since the subtraction is
// unsigned and would wrap round to a huge count.
std::string padded(const std::string& name) {
  return name + std::string(200 - name.size(), ' ');
}

const std::string kSeeHelp = "; see 'tolvane-2 --help'\n";

// --- help and version ---------------------------------------------------------------

TEST(Options, HelpAndVersionPrintAndEndWithoutReadingInput) {
  const std::string version = std::string("tolvane-2 ") + TOLVANE_VERSION + "\n";
  // The flag tells whether the help text is expected, or else the version line. In the third case
  // --help comes before --bogus, so the run ends with the help and status 0 and the unknown option
  // is not reported.
  const std::vector<std::pair<Args, bool>> cases = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--plot", "plot.txt", "--help", "--bogus"}, true},  // the first that decides
      {{"--version"}, false},
      {{"-V"}, false},
  };
  for (const auto& [args, help] : cases) {
    SCOPED_TRACE(args.front() + " ... " + args.back());
    RunDir dir;
    const OptionRun run = run_with_input(dir, args);
    ASSERT_FALSE(run.r.timed_out);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_EQ(run.r.err, "");
    expect_unread(run, kBait);
    if (!help) {
      EXPECT_EQ(run.r.out, version);
      continue;
    }
    // rfind with position 0 can match at the very start alone, so this asks whether the output
    // begins with the usage line, without searching the rest.
    EXPECT_EQ(run.r.out.rfind("Usage: tolvane-2 [OPTION]...\n", 0), 0u) << run.r.out;
    for (const char* option :
         {"--plot FILE", "--receptors FILE", "--factor F", "--year YYYY", "--zone N",
          "--air-quality FILE", "--districts FILE", "--subset", "-h, --help", "-V, --version",
          "  --  ", "64 a usage error", "AERMOD", "gzip", "zstd"}) {
      EXPECT_NE(run.r.out.find(option), std::string::npos) << option;
    }
  }
}

// --- standard output that cannot be written ------------------------------------------

#ifndef _WIN32
// A full or closed standard output is reported once on standard error, after the
// files are finished; a run that stopped for a reason of its own keeps its status.
TEST(Options, AStandardOutputThatCannotBeWrittenIsReportedOnce) {
  struct Case {
    const char* what;
    Args args;
    // Shell text added to the exec that sets up the streams: `>/dev/full` gives a device on which
    // each write fails for lack of space, `>&-` closes the stream before the program starts.
    std::string redirect;
    int status;
    std::string err;
    bool files;  // both outputs are the reference's
  };
  // The words after the last colon are the C library's text for the system error: ENOSPC from the
  // full device here, EBADF from the closed stream below. The cases compare the whole of standard
  // error, so a second report of the same fault would fail them.
  const std::string full = "tolvane-2: write error on standard output: No space left on device\n";
  const std::string closed = "tolvane-2: write error on standard output: Bad file descriptor\n";
  // clang-format off
  const Case cases[] = {
      {"--help on a full device", {"--help"}, ">/dev/full", 2, full, false},
      {"--version on a closed stream", {"--version"}, ">&-", 2, closed, false},
      {"a run on a full device", all_options(), ">/dev/full", 2, full, true},
      {"a run on a closed stream", all_options(), ">&-", 2, closed, true},
      {"a dialogue on a full device", {}, ">/dev/full", 2, full, true},
      {"a year mismatch keeps its status", all_options({{"--year", "2005"}}), ">/dev/full", 1,
       "tolvane-2: the year entered (2005) does not match the year on the plot file (2004, "
       "channel 10, plot.txt)\n" + full, false},
  };
  // clang-format on
  RunDir reference_dir;
  lay_out(reference_dir);
  // The files to compare with come from a run whose standard output works. The dialogue case can
  // use them too, because kBait holds the same answers as all_options().
  ASSERT_EQ(run_with_input(reference_dir, all_options()).r.status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    lay_out(dir);
    dir.write(".stdin", kBait);
    // Unlike the script in run_with_input, this one ends in an exec of the program, so the shell
    // is gone and the status is the program's own. The input still comes from .stdin, which the
    // dialogue case needs for its answers; what is left of it is not looked at.
    Args argv = {"/bin/sh", "-c", "exec <.stdin " + c.redirect + "; exec \"$0\" \"$@\"",
                 TOLVANE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = e2e::run_command(dir.path(), argv, "");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The files must be complete although the report could not be shown. The cases without this
    // flag end before they have written a result to compare: help, version and the year mismatch.
    if (c.files) {
      EXPECT_EQ(dir.read("aq.txt"), reference_dir.read("aq.txt"));
      EXPECT_EQ(dir.read("dist.txt"), reference_dir.read("dist.txt"));
    }
  }
}
#endif

// --- names beyond ASCII ---------------------------------------------------------------

// Names are UTF-8 bytes, as options and as answers alike; on Windows they reach the
// system as wide characters.
TEST(Options, NamesBeyondAsciiNameTheirFiles) {
  const std::map<std::string, std::string> names = {{"--plot", "plöt.txt"},
                                                    {"--receptors", "Rezeptoren ø.txt"},
                                                    {"--air-quality", "Luftqualität.txt"},
                                                    {"--districts", "区域.txt"}};
  // The receptor file's name contains a blank, so it stands in quotes among the typed answers. As
  // an option it is an argument of its own and is passed without them.
  const std::string answers =
      "plöt.txt\n'Rezeptoren ø.txt'\nn\n2004\n17\nLuftqualität.txt\n区域.txt\n";
  for (const bool as_options : {true, false}) {
    SCOPED_TRACE(as_options ? "options" : "answers");
    RunDir reference_dir;
    lay_out(reference_dir);
    // The reference is run the same way as the run under test, by options or by dialogue, so the
    // two differ in nothing but the file names.
    const OptionRun reference =
        as_options ? run_with_input(reference_dir, all_options())
                   : run_with_input(reference_dir, {},
                                    "plot.txt\nrec.txt\nn\n2004\n17\naq.txt\ndist.txt\n");
    ASSERT_EQ(reference.r.status, 0) << reference.r.err;
    RunDir dir;
    // Written under the new names in place of lay_out, so plot.txt and rec.txt do not exist here
    // and a run that fell back on them would fail.
    dir.write("plöt.txt", sample().plot);
    dir.write("Rezeptoren ø.txt", sample().receptors);
    const OptionRun run =
        as_options ? run_with_input(dir, all_options(names)) : run_with_input(dir, {}, answers);
    ASSERT_FALSE(run.r.timed_out);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_EQ(run.r.err, "");
    EXPECT_EQ(from_counts(run.r.out), from_counts(reference.r.out));
    EXPECT_EQ(dir.read("Luftqualität.txt"), reference_dir.read("aq.txt"));
    EXPECT_EQ(dir.read("区域.txt"), reference_dir.read("dist.txt"));
  }
  // A name that names nothing is shown as it was given.
  RunDir dir;
  lay_out(dir);
  const OptionRun run = run_with_input(dir, all_options({{"--plot", "fehlt-ö.txt"}}));
  EXPECT_EQ(run.r.status, 2);
  EXPECT_EQ(run.r.err,
            "tolvane-2: cannot open file (channel 10, fehlt-ö.txt): it does not exist\n");
}

// --- usage errors --------------------------------------------------------------------

struct UsageCase {
  Args args;
  std::string line;  // the diagnostic before the pointer to --help
};

// The faults of the command line, each with its message. The range is checked before the digits of
// a year: 2147483648 is one more than a 32-bit integer holds and is called out of range, while
// 10000 fits and is called no four-digit year. A factor of 1e39 is beyond single precision, which
// ends near 3.4e38. A word that is itself an option is not taken as a value, as in `--plot
// --receptors`, yet a negative number is, as in `--year -2004`.
std::vector<UsageCase> usage_cases() {
  // One character over the limit. ANameOf200CharactersIsAccepted holds the other side of it, so
  // the two have to change together.
  const std::string long_name(201, 'p');
  // clang-format off
  return {
      {{"plot.txt"}, "unexpected argument 'plot.txt' (every file is named by its option, such as --plot FILE)"},
      {{"-"}, "unexpected argument '-' (every file is named by its option, such as --plot FILE)"},
      {{"--year", "2004", "extra"}, "unexpected argument 'extra' (every file is named by its option, such as --plot FILE)"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"--rec", "rec.txt"}, "unknown option '--rec'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-hV"}, "unknown option '-hV'"},
      {{"--", "plot.txt"}, "unexpected argument 'plot.txt' (every file is named by its option, such as --plot FILE)"},
      {{"--", "--plot", "plot.txt"}, "unexpected argument '--plot' (every file is named by its option, such as --plot FILE)"},
      {{"---"}, "unknown option '---'"},
      {{"--plot"}, "option '--plot' needs a value"},
      {{"--plot="}, "option '--plot' needs a value"},
      {{"--plot", "--receptors", "rec.txt"}, "option '--plot' needs a value"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--version=1"}, "option '--version' takes no value"},
      {{"--year", "20x4"}, "option '--year': '20x4' is not one whole number"},
      {{"--year=2004.0"}, "option '--year': '2004.0' is not one whole number"},
      {{"--year", "2004,2005"}, "option '--year': '2004,2005' is not one whole number"},
      {{"--year", "2004/"}, "option '--year': '2004/' is not one whole number"},
      {{"--year", "3*2004"}, "option '--year': '3*2004' is not one whole number"},
      {{"--year", "'2004'"}, "option '--year': ''2004'' is not one whole number"},
      {{"--year", "2004 1999"}, "option '--year': '2004 1999' is not one whole number"},
      {{"--year", "2147483648"}, "option '--year': '2147483648' is out of range"},
      {{"--zone", "-2147483649"}, "option '--zone': '-2147483649' is out of range"},
      {{"--zone", "seventeen"}, "option '--zone': 'seventeen' is not one whole number"},
      // A year of other than four digits; a hemisphere letter other than N or S, or
      // not directly after the zone's digits.
      {{"--year", "18"}, "option '--year': '18' is not a four-digit year: give the year with all four digits (1000-9999)"},
      {{"--year", "999"}, "option '--year': '999' is not a four-digit year: give the year with all four digits (1000-9999)"},
      {{"--year=10000"}, "option '--year': '10000' is not a four-digit year: give the year with all four digits (1000-9999)"},
      {{"--year", "-2004"}, "option '--year': '-2004' is not a four-digit year: give the year with all four digits (1000-9999)"},
      {{"--zone", "56X"}, "option '--zone': '56X' is not one whole number"},
      {{"--zone", "56 S"}, "option '--zone': '56 S' is not one whole number"},
      {{"--zone", "56SS"}, "option '--zone': '56SS' is not one whole number"},
      {{"--zone", "S"}, "option '--zone': 'S' is not one whole number"},
      {{"--zone", "S56"}, "option '--zone': 'S56' is not one whole number"},
      {{"--zone", "5.6S"}, "option '--zone': '5.6S' is not one whole number"},
      {{"--factor", "kilo"}, "option '--factor': 'kilo' is not one number"},
      {{"--factor", "1,5"}, "option '--factor': '1,5' is not one number"},
      {{"--factor", "2*1000"}, "option '--factor': '2*1000' is not one number"},
      {{"--factor", "1e39"}, "option '--factor': '1e39' is out of range"},
      {{"--plot", long_name}, "option '--plot': the file name is longer than 200 characters"},
      {{"--air-quality=" + long_name}, "option '--air-quality': the file name is longer than 200 characters"},
      {{"--districts", "dist.txt "}, "option '--districts': the file name ends in a blank, which a name cannot keep"},
      {{"--year", "2004", "--year", "2005"}, "option '--year': given more than once"},
      {{"--plot", "plot.txt", "--plot=plot.txt"}, "option '--plot': given more than once"},
      {{"--subset=yes"}, "option '--subset' takes no value"},
      {{"--subset", "--subset"}, "option '--subset': given more than once"},
      {{"--types", "0"}, "option '--types': '0' is not a count of output types (1-4)"},
      {{"--types", "5"}, "option '--types': '5' is not a count of output types (1-4)"},
      {{"--value-bytes", "2"}, "option '--value-bytes': '2' is not a value width: 8 (the model from version 09292 on) or 4"},
      {{"--value-bytes=8", "--value-bytes=4"}, "option '--value-bytes': given more than once"},
  };
  // clang-format on
}

// Runs each fault twice, alone and in front of a full set of options. The second run shows that
// the command line is judged before any file is touched: good answers are there, and still nothing
// is printed on standard output, read or created.
TEST(Options, AUsageErrorIsOneLineAndStatus64AndNothingElse) {
  for (const UsageCase& c : usage_cases()) {
    SCOPED_TRACE(c.line);
    RunDir dir;
    lay_out(dir);
    // The same fault before answers that would otherwise make a whole run.
    Args before_a_run = c.args;
    // The fault stays in front, so it is the one reported. After `--year 18` the set brings a
    // second --year, but the message is still about 18. A lone `--plot` is followed by
    // `--air-quality`, the first of the sorted set, which is not taken for its value.
    for (const std::string& a : all_options({{"--factor", "1000"}})) before_a_run.push_back(a);
    for (const Args& args : {c.args, before_a_run}) {
      const OptionRun run = run_with_input(dir, args);
      ASSERT_FALSE(run.r.timed_out);
      EXPECT_EQ(run.r.status, 64);
      EXPECT_EQ(run.r.err, "tolvane-2: " + c.line + kSeeHelp);
      EXPECT_EQ(run.r.out, "");
      expect_unread(run, kBait);
      EXPECT_FALSE(dir.exists("aq.txt"));
      EXPECT_FALSE(dir.exists("dist.txt"));
    }
  }
}

// '-' is standard input for the plot file alone, and only in a run that asks nothing:
// the dialogue reads its answers there.
TEST(Options, StandardInputIsForThePlotFileOfARunThatAsksNothing) {
  // Begins inside the quotes that each case opens around its option name, so the pieces join to
  // "option '--receptors': '-' names ...".
  const std::string not_here = "': '-' names standard input for the plot file alone, not this file";
  const UsageCase cases[] = {
      {{"--plot", "-"},
       "'--plot -' reads the plot file from standard input, where the dialogue would read its "
       "answers: give every answer as an option"},
      {all_options({{"--plot", "-"}, {"--zone", ""}}),
       "'--plot -' reads the plot file from standard input, where the dialogue would read its "
       "answers: give every answer as an option"},
      {all_options({{"--receptors", "-"}}), "option '--receptors" + not_here},
      {all_options({{"--air-quality", "-"}}), "option '--air-quality" + not_here},
      {all_options({{"--districts", "-"}}), "option '--districts" + not_here},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.line);
    RunDir dir;
    lay_out(dir);
    const OptionRun run = run_with_input(dir, c.args);
    EXPECT_EQ(run.r.status, 64);
    EXPECT_EQ(run.r.err, "tolvane-2: " + c.line + kSeeHelp);
    expect_unread(run, kBait);
    EXPECT_FALSE(dir.exists("aq.txt"));
    // Guards against '-' being taken as an ordinary name and a file being created under it.
    EXPECT_FALSE(dir.exists("-"));
  }
}

// The plot file from standard input, plain or compressed, is read in one pass and
// gives what the file named gives; a pipe named as the plot file is refused before
// any output exists.
TEST(Options, APlotFileFromStandardInputGivesWhatTheNamedFileGives) {
  RunDir named;
  lay_out(named);
  const OptionRun reference = run_with_input(named, all_options());
  ASSERT_EQ(reference.r.status, 0) << reference.r.err;
#ifndef _WIN32
  // The first pass sends the plain text, so standard input itself is tested before compression
  // comes in. In each pass the packed bytes are made in the run folder, read back and given as the
  // program's input.
  for (const char* pack : {"cat", "gzip -c", "zstd -qc"}) {
    SCOPED_TRACE(pack);
    RunDir dir;
    lay_out(dir);
    const RunResult packed = e2e::run_command(
        dir.path(), {"/bin/sh", "-c", std::string(pack) + " plot.txt >plot.in"}, "");
    // GTEST_SKIP returns from the test function, not just from this pass of the loop: the passes
    // before it have run, the code after it does not.
    if (packed.status != 0) GTEST_SKIP() << pack << " is not installed";
    // .stdin now holds the plot file instead of the bait, and it is a regular file, not a pipe.
    // The run is meant to read it, so there is no check for unread input.
    const OptionRun run = run_with_input(dir, all_options({{"--plot", "-"}}), dir.read("plot.in"));
    EXPECT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_EQ(run.r.out, reference.r.out);
    EXPECT_EQ(dir.read("aq.txt"), named.read("aq.txt"));
    EXPECT_EQ(dir.read("dist.txt"), named.read("dist.txt"));
  }
  RunDir dir;
  lay_out(dir);
  // Process substitution is a feature of bash that plain sh need not have, hence the other shell.
  // It passes the path of a pipe as the plot file's name.
  const RunResult piped =
      e2e::run_command(dir.path(),
                       {"/bin/bash", "-c",
                        "\"$0\" --plot <(cat plot.txt) --receptors rec.txt --year 2004 --zone 17 "
                        "--air-quality aq.txt --districts dist.txt",
                        TOLVANE_BINARY},
                       "");
  EXPECT_EQ(piped.status, 2);
  // The path that bash makes up for the pipe can differ from run to run, so the check starts at
  // the bracket after the name.
  EXPECT_NE(piped.err.find("): the plot file is a pipe: "), std::string::npos) << piped.err;
  EXPECT_EQ(piped.out, "");
  EXPECT_FALSE(dir.exists("aq.txt"));
  EXPECT_FALSE(dir.exists("dist.txt"));
#endif
}

// A compressed input reads as its text: a zstd plot file with skippable frames first
// and between its frames, and a receptor file compressed with gzip or zstd, give what
// the plain files give.
TEST(Options, CompressedInputsGiveWhatThePlainFilesGive) {
  RunDir plain;
  lay_out(plain);
  const OptionRun reference = run_with_input(plain, all_options());
  ASSERT_EQ(reference.r.status, 0) << reference.r.err;
  const std::string& plot = sample().plot;
  const std::string& receptors = sample().receptors;
  const std::string skip = testing::zstd_skippable_frame("index", 4);
  struct Case {
    const char* label;
    const char* option;
    std::string bytes;
    // Says that the bytes need a program built with zstd. Those cases are passed over with
    // `continue`, so the gzip case still runs in a build without it.
    bool zstd;
  };
  // The split case cuts the text at byte 5000 without regard to line ends, so a line may begin in
  // one frame and end in the next, with skippable frames in between. The sample has to be at least
  // 5000 bytes long, or substr throws.
  const Case cases[] = {
      {"zstd plot file, a skippable frame first", "--plot", skip + testing::zstd_frame(plot), true},
      {"zstd plot file, skippable frames between and after its frames", "--plot",
       testing::zstd_frame(plot.substr(0, 5000)) + skip + skip +
           testing::zstd_frame(plot.substr(5000)) + skip,
       true},
      {"gzip receptor file", "--receptors", testing::gzip_member(receptors), false},
      {"zstd receptor file", "--receptors", testing::zstd_frame(receptors), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.zstd && !kZstdBuilt) continue;
    RunDir dir;
    lay_out(dir);
    // The same name without a suffix serves gzip and zstd, so the program has to recognise the
    // format by the content.
    dir.write("packed", c.bytes);
    const OptionRun run = run_with_input(dir, all_options({{c.option, "packed"}}));
    EXPECT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_EQ(run.r.out, reference.r.out);
    EXPECT_EQ(dir.read("aq.txt"), plain.read("aq.txt"));
    EXPECT_EQ(dir.read("dist.txt"), plain.read("dist.txt"));
  }
}

// `--` ends the options: after a whole set of them the run is the same, and alone it
// leaves every question to the dialogue.
TEST(Options, TheEndOfTheOptionsChangesNothing) {
  RunDir reference_dir;
  lay_out(reference_dir);
  const OptionRun reference = run_with_input(reference_dir, all_options());
  ASSERT_EQ(reference.r.status, 0) << reference.r.err;
  Args ended = all_options();
  ended.push_back("--");
  struct Case {
    const char* what;
    Args args;
    bool asks;
  };
  // With `--` alone the bait answers the dialogue and gives the same run as the options.
  // from_counts makes the two outputs comparable, and the check of the first prompt proves which
  // of the two ways was taken.
  for (const Case& c : {Case{"after every option", ended, false}, Case{"alone", {"--"}, true}}) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    lay_out(dir);
    const OptionRun run = run_with_input(dir, c.args);
    ASSERT_FALSE(run.r.timed_out);
    EXPECT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_EQ(run.r.err, "");
    EXPECT_EQ(from_counts(run.r.out), from_counts(reference.r.out));
    EXPECT_EQ(run.r.out.starts_with("Please enter the ISC output (plot) file name:"), c.asks);
    EXPECT_EQ(dir.read("aq.txt"), reference_dir.read("aq.txt"));
    EXPECT_EQ(dir.read("dist.txt"), reference_dir.read("dist.txt"));
  }
}

// The longest name allowed, which must reach the file system uncut: the file has to exist under
// all 200 characters. One more is a usage error in usage_cases().
TEST(Options, ANameOf200CharactersIsAccepted) {
  RunDir dir;
  lay_out(dir);
  const std::string name(200, 'a');
  const OptionRun run = run_with_input(dir, all_options({{"--air-quality", name}}));
  EXPECT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_TRUE(dir.exists(name));
}

// --- a run from options against the dialogue ------------------------------------------

struct SameAnswers {
  const char* label;
  std::string factor;  // empty: no conversion
  std::string zone = "17";
  // Checked for the option run alone; what the dialogue writes to standard error is not compared.
  std::string err = "";  // what the option run writes to standard error
};

// Gives the same answers twice, typed and as options, and expects equal files. The option run's
// whole output has to equal the dialogue's from the counts on, so a single prompt printed by it
// would fail the comparison.
TEST(Options, ARunFromOptionsGivesTheFilesAndReportOfTheDialogue) {
  const std::string warning = "Conversion from UTM to Lat/Long may not be correct\n";
  const std::vector<SameAnswers> cases = {
      {"no conversion", ""},
      {"divided by 1000", "1000"},
      {"factor in exponent form", "2.5D-1"},
      {"zone 0: warned, and INVALID GRID ZONE before each receptor", "", "0", warning},
      {"zone 25: warned", "10", "25", warning},
  };
  for (const SameAnswers& c : cases) {
    SCOPED_TRACE(c.label);
    RunDir typed_dir;
    lay_out(typed_dir);
    // The dialogue needs a yes before the factor, as in "y\n1000\n", or a plain no. For the
    // options the factor alone says both: given it converts, left out it does not.
    const std::string conversion = c.factor.empty() ? "n\n" : "y\n" + c.factor + "\n";
    const RunResult typed = typed_dir.run("plot.txt\nrec.txt\n" + conversion + "2004\n" + c.zone +
                                          "\naq.txt\ndist.txt\n");
    ASSERT_EQ(typed.status, 0) << typed.err;

    RunDir dir;
    lay_out(dir);
    const OptionRun run =
        run_with_input(dir, all_options({{"--factor", c.factor}, {"--zone", c.zone}}));
    ASSERT_FALSE(run.r.timed_out);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_EQ(run.r.out, from_counts(typed.out));
    EXPECT_EQ(run.r.err, c.err);
    expect_unread(run, kBait);
    EXPECT_EQ(dir.read("aq.txt"), typed_dir.read("aq.txt"));
    EXPECT_EQ(dir.read("dist.txt"), typed_dir.read("dist.txt"));
  }
}

// --- checks that stop an option run ----------------------------------------------------

struct StopCase {
  // One run that has to stop, described by how it differs from a good one: changed options,
  // further files or another generated sample. The expected status tells the kind of stop: 2 for a
  // file that cannot be used, 1 for counts or years that disagree, 4 for a bad receptor record, 12
  // for data that ends early and 64 for a usage error.
  const char* label;
  std::map<std::string, std::string> changed;  // options that differ from all_options()
  int status;
  std::string out;
  // Pieces are separated by '|', and each must occur somewhere in the message. This serves
  // messages with a part the test does not fix, such as the line number at which cut data ends.
  std::string err;  // the whole of standard error, or pieces of it when `err_pieces`
  bool err_pieces = false;
  // Written after the sample, so an entry named rec.txt replaces the sample's receptor file, as
  // the bad receptor record case does.
  std::vector<std::pair<std::string, std::string>> files = {};  // laid out besides the sample
  Args plotgen = {};                                            // options of another sample
};

// Expected where a run gets past the comparison of the counts and stops at a later check, as with
// a wrong year or a bad receptor record.
const std::string kCounts =
    "Number of receptors in receptor file =  3\nNumber of receptors in ISC plot file =  3\n";

std::vector<StopCase> stop_cases() {
  // The asterisk and nine blanks fill columns 1-10, so "post" stands in columns 11-14, exactly
  // where POST is looked for. In small letters it must not count.
  const std::string bad_tag = "* one\n* two\n* three\n*         post FILE\n*\n*\n*\n*\n";
  // clang-format off
  return {
      {"missing plot file", {{"--plot", "nothere.txt"}}, 2, "",
       "tolvane-2: cannot open file (channel 10, nothere.txt): it does not exist\n"},
      {"plot file name names a folder", {{"--plot", "data"}}, 2, "", "channel 10|data|directory", true,
       {{"data/x", ""}}},
      {"plot file without POST", {{"--plot", "bad.txt"}}, 2, "",
       "tolvane-2: cannot open file (channel 10, bad.txt): not a plot file: no POST in columns 11-14 of line 4\n", false,
       {{"bad.txt", bad_tag}}},
      {"plot file without a header", {}, 2, "",
       "tolvane-2: cannot open file (channel 10, plot.txt): the plot file has no header: line 1 is a data record, as the model's NOHEADER option or a copy without the header gives; the POSTFILE with its header is needed\n", false,
       {}, {"--no-header"}},
      {"PLOTFILE of high values", {{"--plot", "high.txt"}}, 2, "",
       "tolvane-2: cannot open file (channel 10, high.txt): a PLOTFILE of high values (PLOT FILE OF in columns 11-22 of line 4), not a POSTFILE of hourly values; the POSTFILE is needed\n", false,
       {{"high.txt", "* AERMOD\n* AERMET\n* OPTIONS\n*         PLOT FILE OF  HIGH  1ST HIGH  1-HR VALUES FOR SOURCE GROUP: ALL\n*\n*\n*\n*\n"}}},
      {"plot file of three lines", {{"--plot", "short.txt"}}, 2, "",
       "tolvane-2: cannot open file (channel 10, short.txt): not a plot file: it has fewer than four lines\n", false,
       {{"short.txt", "*\n*\n*\n"}}},
      {"missing receptor file", {{"--receptors", "norec.txt"}}, 2, "",
       "tolvane-2: cannot open file (channel 11, norec.txt): it does not exist\n"},
      {"air quality file is the plot file", {{"--air-quality", "plot.txt"}}, 2, "",
       "tolvane-2: cannot open file (channel 12, plot.txt): it is the same file as the plot file\n"},
      {"both outputs alike", {{"--districts", "aq.txt"}}, 2, "",
       "tolvane-2: cannot open file (channel 13, aq.txt): it is the same file as the air quality file\n"},
      {"count mismatch", {}, 1,
       "Number of receptors in receptor file =  3\nNumber of receptors in ISC plot file =  4\n"
       "The number of receptors do not match - please check these files\n"
       "ISC Plot file " + padded("plot.txt") + "\nReceptor file " + padded("rec.txt") + "\n",
       "tolvane-2: the number of receptors does not match: 3 in the receptor file (channel 11, rec.txt), 4 in the plot file (channel 10, plot.txt)\n",
       false, {}, {"--announce", "4"}},
      {"year mismatch", {{"--year", "2003"}}, 1,
       kCounts + "The year entered ( 2003 ) does not match the year on the ISC file ( 2004 )\n",
       "tolvane-2: the year entered (2003) does not match the year on the plot file (2004, channel 10, plot.txt)\n"},
      // The multi-year span and the year window need four digits.
      {"one-digit year", {{"--year", "4"}}, 64, "",
       "tolvane-2: option '--year': '4' is not a four-digit year: give the year with all four digits (1000-9999); see 'tolvane-2 --help'\n"},
      {"bad receptor record", {}, 4, kCounts, "invalid character|channel 11|rec.txt|line 1|4310x0.0", true,
       {{"rec.txt", "A 4310x0.0 4180000.0\nB 431150.0 4180000.0\nC 431250.0 4180000.0\n"}}},
  };
  // clang-format on
}

// A compressed plot file that is not read is named for what it is; a compressed input
// whose data ends early or is corrupt is a fault of its reading. The forms that are
// not read need only their first bytes.
std::vector<StopCase> compressed_stop_cases() {
  using namespace std::string_literals;
  // Used whole as the inner layer of the files compressed twice, and cut to its first 40 bytes for
  // the one that ends early.
  const std::string gzip = testing::gzip_member(sample().plot);
  // The literal is in two parts because a hex escape takes in all hex digits that follow, and the
  // 7 would become part of \xfd. The suffix s applies to the joined literal and keeps the zero
  // bytes, at which a plain C string would end. These bytes contain no line feed; a second case
  // adds four, so that the file has lines enough and must still be named as xz.
  const std::string xz =
      "\xfd"
      "7zXZ\x00\x00\x04\xe6\xd6\xb4\x46\x02\x00\x21\x01"s;
  // Builds the expected message from the same words the program uses. For "compressed with xz" the
  // advice ends in "or compress it with gzip or zstd"; for "compressed twice (gzip inside gzip)"
  // it ends in "or compress its text once with gzip or zstd".
  const auto refused = [](const std::string& name, const std::string& compressed) {
    return "tolvane-2: cannot open file (channel 10, " + name + "): the plot file is " +
           compressed + ", which is not read: decompress it, or compress " +
           (compressed.starts_with("compressed twice") ? "its text once" : "it") +
           " with gzip or zstd\n";
  };
  std::string corrupt_receptors = testing::gzip_member(sample().receptors);
  corrupt_receptors[corrupt_receptors.size() - 6] ^= 0x55;  // its CRC-32
  // clang-format off
  std::vector<StopCase> cases = {
      {"xz", {{"--plot", "plot.xz"}}, 2, "", refused("plot.xz", "compressed with xz"), false,
       {{"plot.xz", xz}}},
      {"xz with four line feeds", {{"--plot", "plot.xz"}}, 2, "", refused("plot.xz", "compressed with xz"), false,
       {{"plot.xz", xz + "\n\n\n\n\x8a\x01"s}}},
      {"bzip2", {{"--plot", "plot.bz2"}}, 2, "", refused("plot.bz2", "compressed with bzip2"), false,
       {{"plot.bz2", "BZh91AY&SY\x8e\x1b\xa5\x3c\x00\x00"s}}},
      {"lzma", {{"--plot", "plot.lzma"}}, 2, "", refused("plot.lzma", "compressed with lzma"), false,
       {{"plot.lzma", "\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff\x00\x15"s}}},
      {"zlib", {{"--plot", "plot.zz"}}, 2, "", refused("plot.zz", "compressed with zlib"), false,
       {{"plot.zz", "\x78\x9c\xd3\xd2\x52\x50\x70\x0c\x72\xf5\xf7\x51"s}}},
      {"gzip inside gzip", {{"--plot", "plot.gz.gz"}}, 2, "", refused("plot.gz.gz", "compressed twice (gzip inside gzip)"), false,
       {{"plot.gz.gz", testing::gzip_member(gzip)}}},
      {"xz inside gzip", {{"--plot", "plot.xz.gz"}}, 2, "", refused("plot.xz.gz", "compressed twice (xz inside gzip)"), false,
       {{"plot.xz.gz", testing::gzip_member(xz)}}},
      {"gzip cut inside its first block", {{"--plot", "cut.gz"}}, 12, "",
       "end of file (channel 10, cut.gz, line |): the compressed data ends early", true,
       {{"cut.gz", gzip.substr(0, 40)}}},
      {"gzip receptor file that is corrupt", {{"--receptors", "rec.gz"}}, 2, "",
       "tolvane-2: cannot read file (channel 11, rec.gz, line 4): the compressed data is corrupt in the member that begins at byte 0 of the file\n", false,
       {{"rec.gz", corrupt_receptors}}},
  };
  // A build without zstd cannot look inside such a file, so these two cases are added just where
  // it can.
  if (kZstdBuilt) {
    const std::string zstd = testing::zstd_frame(sample().plot);
    cases.push_back({"gzip inside zstd", {{"--plot", "plot.gz.zst"}}, 2, "", refused("plot.gz.zst", "compressed twice (gzip inside zstd)"), false,
                     {{"plot.gz.zst", testing::zstd_frame(gzip)}}});
    cases.push_back({"zstd cut inside its first block", {{"--plot", "cut.zst"}}, 12, "",
                     "end of file (channel 10, cut.zst, line |): the compressed data ends early", true,
                     {{"cut.zst", zstd.substr(0, 40)}}});
  }
  // clang-format on
  return cases;
}

// Each stop must leave the user's files as they were: an air quality file from before, the input,
// and the shared plot file. The cases run in fresh folders, so none depends on the one before.
TEST(Options, ChecksStopAnOptionRunWhereTheDialogueWouldAskAgain) {
  // An earlier result with its own line ends, compared byte for byte afterwards. It would be lost
  // if an output were opened before the checks are through.
  const std::string old_air = "air quality of an earlier run\r\n";
  std::vector<StopCase> cases = stop_cases();
  for (StopCase& c : compressed_stop_cases()) cases.push_back(std::move(c));
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.label);
    // With the bait on standard input, and with no input at all: nothing is read, so
    // both end alike (a wait for Enter would meet the end of the input).
    for (const std::string& input : {kBait, std::string()}) {
      RunDir dir;
      lay_out(dir, sample(c.plotgen));
      dir.write("aq.txt", old_air);
      // Has to come after lay_out and the old air quality file, because a case may overwrite what
      // they wrote.
      for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
      const OptionRun run = run_with_input(dir, all_options(c.changed), input);
      ASSERT_FALSE(run.r.timed_out);
      EXPECT_EQ(run.r.status, c.status);
      EXPECT_EQ(run.r.out, c.out);
      if (c.err_pieces) {
        // The first line feed must be the last character, which means exactly one line. For an
        // empty text both sides come to npos and agree; the search for the pieces then fails
        // instead.
        EXPECT_EQ(run.r.err.find('\n'), run.r.err.size() - 1) << run.r.err;
        std::string pieces = c.err;
        // For "channel 10|data|directory" the bar is found at 10, then at 15, then not at all,
        // which gives the pieces "channel 10", "data" and "directory". The last step sets `at` to
        // 26, past the size of 25, and the loop ends.
        for (std::size_t at = 0; at <= pieces.size();) {
          std::size_t bar = pieces.find('|', at);
          if (bar == std::string::npos) bar = pieces.size();
          const std::string piece = pieces.substr(at, bar - at);
          EXPECT_NE(run.r.err.find(piece), std::string::npos) << piece << " in " << run.r.err;
          at = bar + 1;
        }
      } else {
        EXPECT_EQ(run.r.err, c.err);
      }
      expect_unread(run, input);
      // The plot file is shared by all runs with this sample, so a change made by one would spoil
      // those after it.
      EXPECT_EQ(dir.read("plot.txt"), sample(c.plotgen).plot);
      // A bad receptor record is met after the counts have been reported, and for that case the
      // state of the outputs is left open. The districts file has to be absent just after status
      // 2, where an input or output was refused.
      if (c.status != 4) {
        EXPECT_EQ(dir.read("aq.txt"), old_air);
        EXPECT_FALSE(dir.exists("dist.txt") && c.status == 2);
      }
    }
  }
}

// --- some answers given --------------------------------------------------------------

const std::string kPlotPrompt = "Please enter the ISC output (plot) file name:\n";
// The prompts hold their text alone. The line with a single blank that follows most answers is
// written out in the cases, because none comes after the receptor file's name.
const std::string kReceptorPrompt = "Enter the name of the receptor file:\n";
const std::string kQuestion = "\nIs a units conversion needed for concentrations? N=no, Y=yes\n";
const std::string kYearPrompt = "Please enter the year of the simulation.\n";
const std::string kZonePrompt = "Please provide the UTM zone used:\n";
const std::string kAirPrompt =
    "What should the air quality file be named?\n*File will be overwritten if it exists*\n";
const std::string kDistrictsPrompt =
    "What should the districts file be named?\n*File will be overwritten if it exists*\n";

struct PartCase {
  const char* label;
  Args args;
  // Holds answers for the open questions alone, in the order of the dialogue. An answer too many
  // or too few would shift the rest to the wrong questions.
  std::string typed;
  std::string dialogue;  // what the console shows before the run's report
};

// Compares the whole console text, so a question asked in spite of its option fails as surely as
// one left out. The remark on the leap year belongs to the typed year and is absent where --year
// is given. In the third case the dialogue still closes with its blank line, although the
// districts file is not asked for.
TEST(Options, SomeAnswersGivenTheDialogueAsksOnlyTheRest) {
  // clang-format off
  const std::vector<PartCase> cases = {
      {"plot file and year given", {"--plot", "plot.txt", "--year=2004"}, "rec.txt\nn\n17\naq.txt\ndist.txt\n",
       kReceptorPrompt + kQuestion + " \n" + kZonePrompt + " \n" + kAirPrompt + " \n" + kDistrictsPrompt + " \n"},
      {"factor given: no conversion question", {"--factor", "1"}, "plot.txt\nrec.txt\n2004\n17\naq.txt\ndist.txt\n",
       kPlotPrompt + " \n" + kReceptorPrompt + kYearPrompt + "This is a leap year\n \n" + kZonePrompt + " \n" + kAirPrompt + " \n" + kDistrictsPrompt + " \n"},
      {"outputs and zone given", {"--air-quality", "aq.txt", "--districts", "dist.txt", "--zone", "17"}, "plot.txt\nrec.txt\nN\n2004\n",
       kPlotPrompt + " \n" + kReceptorPrompt + kQuestion + " \n" + kYearPrompt + "This is a leap year\n \n \n"},
      {"all but the districts file", {"--plot", "plot.txt", "--receptors", "rec.txt", "--year", "2004", "--zone", "17", "--air-quality", "aq.txt"}, "n\ndist.txt\n",
       kQuestion + " \n" + kDistrictsPrompt + " \n"},
  };
  // clang-format on
  RunDir typed_dir;
  lay_out(typed_dir);
  const RunResult typed = typed_dir.run("plot.txt\nrec.txt\nn\n2004\n17\naq.txt\ndist.txt\n");
  ASSERT_EQ(typed.status, 0) << typed.err;
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.label);
    RunDir dir;
    lay_out(dir);
    const OptionRun run = run_with_input(dir, c.args, c.typed);
    ASSERT_FALSE(run.r.timed_out);
    EXPECT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_EQ(run.r.out, c.dialogue + from_counts(typed.out));
    EXPECT_EQ(run.r.err, "");
    EXPECT_EQ(dir.read("aq.txt"), typed_dir.read("aq.txt"));
    EXPECT_EQ(dir.read("dist.txt"), typed_dir.read("dist.txt"));
  }
}

// Covers two stops in a run that is part options, part dialogue: a file given as an option is
// checked before the first question, and a mismatch found after a question ends as in the
// dialogue.
TEST(Options, SomeAnswersGivenAFailedCheckStillStopsOrWaitsAsInTheDialogue) {
  {
    SCOPED_TRACE("a given plot file that does not exist is not asked for again");
    RunDir dir;
    lay_out(dir);
    // Nearly every answer is still open, yet no prompt appears: the missing file stops the run
    // first, and the bait stays unread.
    const OptionRun run = run_with_input(dir, {"--plot", "nothere.txt"});
    EXPECT_EQ(run.r.status, 2);
    EXPECT_EQ(run.r.out, "");
    EXPECT_EQ(run.r.err,
              "tolvane-2: cannot open file (channel 10, nothere.txt): it does not exist\n");
    expect_unread(run, kBait);
  }
  {
    SCOPED_TRACE("a year mismatch waits for Enter when anything was asked");
    RunDir dir;
    lay_out(dir);
    // The factor is given because a set with any gap makes the dialogue ask about the conversion
    // too; with it, the districts file is the one question left. The input is its name and then an
    // empty line, which is the Enter that the program waits for.
    const OptionRun run = run_with_input(
        dir, all_options({{"--year", "2003"}, {"--districts", ""}, {"--factor", "1"}}),
        "dist.txt\n\n");
    EXPECT_EQ(run.r.status, 1);
    // The last line is what sets this apart from the year mismatch in stop_cases(), where nothing
    // was asked and the run ends without waiting.
    EXPECT_EQ(run.r.out, kDistrictsPrompt + " \n" + kCounts +
                             "The year entered ( 2003 ) does not match the year on the ISC file "
                             "( 2004 )\nPlease press enter to exit program\n");
  }
}

}  // namespace
}  // namespace tolvane
