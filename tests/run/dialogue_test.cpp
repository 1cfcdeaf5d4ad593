// The console dialogue, run end to end: the built program in a scratch directory,
// its answers scripted on standard input, its screen compared byte for byte.
//
// A dialogue that succeeds is followed by the conversion run. The fixtures make that
// run stop at once in a known way: the plot file announces two receptors and the
// receptor file holds one line, so the count check prints its message and waits for
// Enter. Every successful case therefore ends with the same, exactly known tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/run/driver.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using e2e::RunDir;
using e2e::RunResult;
using Lines = std::vector<std::string>;

// --- screen lines ------------------------------------------------------------

const std::string kPlotPrompt = "Please enter the ISC output (plot) file name:";
// The plot prompt answers a missing file with asterisks, the receptor prompt with a full stop
// (kNoReceptor). The screen is compared byte for byte, so the two texts cannot be merged into one
// constant.
const std::string kNoPlot = "*File does not exist*";
const std::string kBadType = "*Incorrect file type*";
const std::string kReceptorPrompt = "Enter the name of the receptor file:";
const std::string kNoReceptor = "File does not exist.";
const std::string kQuestion = "Is a units conversion needed for concentrations? N=no, Y=yes";
const std::string kInvalid = "Invalid response";
// One question printed as two screen lines; factor_step shows both before its single answer is
// typed.
const std::string kFactor1 =
    "Please enter a conversion factor by which the concentrations will be divided.";
const std::string kFactor2 = "To multiply results, enter a decimal value:";
const std::string kYearPrompt = "Please enter the year of the simulation.";
const std::string kLeap = "This is a leap year";
const std::string kNotLeap = "This is not a leap year";
const std::string kZonePrompt = "Please provide the UTM zone used:";
const std::string kZoneWarning = "Conversion from UTM to Lat/Long may not be correct";
const std::string kAirPrompt = "What should the air quality file be named?";
const std::string kDistrictsPrompt = "What should the districts file be named?";
// Shown after both output prompts, which makes it the last shown line of air_step and
// districts_step instead of the prompt itself.
const std::string kOverwrite = "*File will be overwritten if it exists*";

// --- scripts -----------------------------------------------------------------

// The lines the program shows, then the line(s) the user types in answer.
struct Exchange {
  // Whole screen lines without line ends; screen() adds those. Order matters beyond the
  // comparison: dialogue_err recognises the year step by the year prompt being the last element.
  Lines shown;
  // Holds no final line end, since input_of adds one. It may hold line ends inside, as
  // after_blank_lines and the quoted name over two lines do.
  std::string typed;
};
using Script = std::vector<Exchange>;

// The left operand comes by value, so a chain such as a + b + c hands its growing temporary along
// and copies only the right-hand parts.
Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Lines is a plain vector of std::string, so this operator is found by ordinary lookup from inside
// this namespace, not through its argument types. Code in another namespace would not see it.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Joins the typed answers alone. The Enter that ends the count check's wait is no part of a
// script, so callers append it, or leave it out to test the end of input.
std::string input_of(const Script& script) {
  std::string input;
  for (const Exchange& e : script) input += e.typed + "\n";
  return input;
}

// Each shown line ends on its own screen line: its line end is written before the
// next read, before the next line, or at exit.
std::string screen(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}
// The expected screen from the first prompt to the last answer. What the program prints after the
// last answer, such as count_mismatch, is appended by the tests.
std::string screen_of(const Script& script) {
  std::string text;
  for (const Exchange& e : script) text += screen(e.shown);
  return text;
}

// One step of the dialogue each; `before` holds what the previous answer caused.
Script plot_step(std::string typed, Lines before = {}) {
  // `before` is empty by default because this is the first prompt of a run. When the prompt comes
  // again, it holds kNoPlot or kBadType, with no spacer line between that message and the prompt.
  return {{before + Lines{kPlotPrompt}, std::move(typed)}};
}
Script receptor_step(std::string typed, Lines before = {" "}) {
  // The default line of one blank is what an accepted plot file causes. After a missing receptor
  // file the message takes its place: {kNoReceptor} then the prompt, without the blank line.
  return {{before + Lines{kReceptorPrompt}, std::move(typed)}};
}
Script conversion_step(std::string typed, Lines before = {}) {
  // The empty line belongs to the question itself, so it stands here and not in `before`: after an
  // invalid answer the screen shows "Invalid response", an empty line, then the question. It is
  // truly empty, unlike the " " spacers of other steps.
  return {{before + Lines{"", kQuestion}, std::move(typed)}};
}
Script factor_step(std::string typed) {
  // Takes no `before`, because a yes leads straight to these lines. The " " that follows an
  // accepted factor is the default `before` of year_step.
  return {{{kFactor1, kFactor2}, std::move(typed)}};
}
Script year_step(std::string typed, Lines before = {" "}) {
  // The same single blank line comes before this prompt whether the question was answered with no
  // or a factor was given, so one default serves both paths.
  return {{before + Lines{kYearPrompt}, std::move(typed)}};
}
Script zone_step(std::string typed, Lines before = {kLeap, " "}) {
  // The leap year verdict is the consequence of the year answer, so it is shown at this step. The
  // default fits 2004; another year has to pass its own verdict, as with_year does.
  return {{before + Lines{kZonePrompt}, std::move(typed)}};
}
Script air_step(std::string typed, Lines before = {" "}) {
  // `before` is the consequence of the zone answer: a blank line, with kZoneWarning ahead of it
  // for a zone that is warned about.
  return {{before + Lines{kAirPrompt, kOverwrite}, std::move(typed)}};
}
Script districts_step(std::string typed) {
  // No `before` here, since an answer to the air quality prompt is followed by the same blank line
  // whatever name was typed; names are judged after this last answer.
  return {{{" ", kDistrictsPrompt, kOverwrite}, std::move(typed)}};
}

// The rest of an ordinary dialogue (no conversion, 2004, zone 17, aq.txt, dist.txt)
// from the step named on.
Script after_zone(Lines before = {" "}) {
  // Each after_ helper takes as `before` what the answer it follows caused, passes it to the first
  // step it builds and lets the later steps use their defaults.
  return air_step("aq.txt", std::move(before)) + districts_step("dist.txt");
}
Script after_year(Lines before = {kLeap, " "}) {
  return zone_step("17", std::move(before)) + after_zone();
}
Script after_conversion(Lines before = {" "}) {
  // The year typed here and the default verdict of after_year belong together: changing 2004 to a
  // year that is not a leap year would need kNotLeap passed on as well.
  return year_step("2004", std::move(before)) + after_year();
}
Script after_receptor() {
  return conversion_step("n") + after_conversion();
}
Script after_plot(Lines before = {" "}) {
  return receptor_step("rec.txt", std::move(before)) + after_receptor();
}
Script ordinary() {
  return plot_step("plot.txt") + after_plot();
}
Script up_to_year() {
  // Stops before the year prompt, so that a case can supply its own year or zone and still share
  // the steps ahead of it.
  return plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("n");
}

Script with_year(const std::string& year, bool leap) {
  // The verdict replaces the default of after_year; the rest of the dialogue stays ordinary. For
  // 1999 the zone step shows kNotLeap, a blank line and the zone prompt.
  return up_to_year() + year_step(year) + after_year({leap ? kLeap : kNotLeap, " "});
}
Script with_zone(const std::string& zone, bool warned) {
  // The warning comes before the spacer line and does not repeat the zone prompt: a zone that is
  // warned about is still accepted and the dialogue goes on.
  return up_to_year() + year_step("2004") + zone_step(zone) +
         after_zone(warned ? Lines{kZoneWarning, " "} : Lines{" "});
}
// Every answer typed after blank lines, which the program waits over.
Script after_blank_lines(Script script) {
  // Puts an empty line, a line of three blanks and a line with a tab ahead of the answer. The
  // shown lines stay as they were, so the test also proves that no prompt is printed again while
  // the program waits.
  for (Exchange& e : script) e.typed = "\n   \n\t\n" + e.typed;
  return script;
}

// --- files -------------------------------------------------------------------

// A plot file as far as the dialogue and the count check read it: line 4 carries
// the type tag in columns 11-14, line 5 the receptor count in columns 26-30, line 9
// the two-digit year in columns 72-73.
std::string plot_text(const std::string& line4 = "*         POST FILE OF HOURLY VALUES",
                      int receptors = 2, const std::string& eol = "\n") {
  std::string count = std::to_string(receptors);
  std::string line5 =
      "*         FOR A TOTAL OF " + std::string(5 - count.size(), ' ') + count + " RECEPTORS.";
  // The three numbers take 42 characters and the filler 29, which makes 71, so the "04" of
  // 04010101 lands in columns 72-73. A change to the numbers' widths has to be balanced in the
  // filler.
  std::string line9 =
      "  431050.00000 4180000.00000       1.25000" + std::string(29, ' ') + "04010101";
  // `eol` ends each of the nine lines, so a CR LF file differs from the usual one in nothing but
  // its line ends.
  return "* ISC hourly results" + eol + "* model options" + eol + "*" + eol + line4 + eol + line5 +
         eol + "*" + eol + "*" + eol + "*" + eol + line9 + eol;
}
// One line, therefore one receptor, against the two that plot_text announces by default. A second
// line here would make the counts agree and take away the known tail that the successful cases end
// with.
const std::string kReceptors = "A 431050.0 4180000.0\n";

struct FileSpec {
  // Says how lay_out creates the entry and how it reads `content`: bytes for a file, a target for
  // either link, unused for a folder.
  enum Kind { file, folder, symlink, hardlink };
  std::string name;
  std::string content;  // the bytes of a file, the target of a link
  // Last and defaulted, so that a two-element initialiser such as {"other.txt", kReceptors} is an
  // ordinary file.
  Kind kind = file;
};

// plot.txt and rec.txt, then the case's own files.
void lay_out(const RunDir& dir, const std::vector<FileSpec>& extra) {
  // Written ahead of the case's own entries because some of those link to plot.txt or rec.txt, and
  // a hard link needs an existing target. An extra entry of the same name would be written after
  // these.
  dir.write("plot.txt", plot_text());
  dir.write("rec.txt", kReceptors);
  for (const FileSpec& f : extra) {
    switch (f.kind) {
      case FileSpec::file:
        dir.write(f.name, f.content);
        break;
      case FileSpec::folder:
        // Makes parent folders too and accepts a folder that is already there.
        fs::create_directories(dir.file(f.name));
        break;
      case FileSpec::symlink:
        // The target is stored as written, so a relative one is resolved from the folder that
        // holds the link. It need not exist: one collision case links a.lnk to an aq.txt that is
        // never laid out.
        fs::create_symlink(f.content, dir.file(f.name));
        break;
      case FileSpec::hardlink:
        // Unlike the symbolic link, both names are resolved in the scratch directory, and the
        // target has to be laid out earlier in the list.
        fs::create_hard_link(dir.file(f.content), dir.file(f.name));
        break;
    }
  }
}

// Fills a name with blanks to the 200 characters in which the count check prints a setting. The
// name must not be longer, since the unsigned subtraction would wrap; cases with an overlong
// answer pass the name as cut.
std::string padded(const std::string& name) {
  return name + std::string(200 - name.size(), ' ');
}

// What the count check shows after the dialogue, up to its wait for Enter.
Lines count_mismatch(const std::string& plot_setting, const std::string& receptor_setting) {
  // The counts 1 and 2 are fixed, so this fits only runs whose accepted files are one-line
  // receptor files and plot files with the default count. The arguments are the names as the
  // program holds them, without quotes and cut to 200 characters.
  return {" ",
          "Number of receptors in receptor file =  1",
          "Number of receptors in ISC plot file =  2",
          "The number of receptors do not match - please check these files",
          "ISC Plot file " + padded(plot_setting),
          "Receptor file " + padded(receptor_setting),
          "Please press enter to exit program"};
}

// The count check's line on standard error.
std::string count_mismatch_err(const std::string& plot_name = "plot.txt",
                               const std::string& receptor_name = "rec.txt") {
  // The receptor file is named first, with channel 11, then the plot file with channel 10. The
  // names are not padded here, unlike those on the screen.
  return "tolvane-2: the number of receptors does not match: 1 in the receptor file (channel "
         "11, " +
         receptor_name + "), 2 in the plot file (channel 10, " + plot_name + ")\n";
}

// Standard error of a dialogue that the count check ends: a year answered with other
// than four digits is noted first (the first value of the last year answer; a lone
// comma keeps 0).
std::string dialogue_err(const Script& script, const std::string& plot_name,
                         const std::string& receptor_name) {
  // Stays -1 if the script never answers the year prompt, which would then produce a note; the
  // scripts passed here all answer it.
  long year = -1;
  for (const Exchange& e : script) {
    if (!e.shown.empty() && e.shown.back() == kYearPrompt) {
      // strtol skips leading white space, line ends included, and stops at the first character
      // that is not part of the number. So "2004 1999" gives 2004, an answer after blank lines
      // gives its year, "+2008" gives 2008 and a lone comma gives 0.
      year = std::strtol(e.typed.c_str(), nullptr, 10);
    }
  }
  // The range is tested on the value, not on the typed text. 2004 gives no note, while -4 gives
  // "the year needs four digits: -4 is read as the year -4" ahead of the count message.
  const std::string note = year >= 1000 && year <= 9999
                               ? ""
                               : "tolvane-2: the year needs four digits: " + std::to_string(year) +
                                     " is read as the year " + std::to_string(year) + "\n";
  return note + count_mismatch_err(plot_name, receptor_name);
}

// --- the dialogue's own transcript -------------------------------------------

TEST(Dialogue, ShowsTheTranscriptOfAConversionRunExactly) {
  RunDir dir;
  lay_out(dir, {});
  // Eight answers, then an empty line: the Enter that the count check waits for.
  const RunResult r = dir.run("plot.txt\nrec.txt\ny\n1000\n2004\n17\naq.txt\ndist.txt\n\n");
  ASSERT_FALSE(r.timed_out);
  // Spelled out instead of built from the step helpers, so that a slip in a helper cannot change
  // the expected text unnoticed. The other tests lean on those helpers, which is why the
  // comparison at the end ties them to this literal.
  const std::string dialogue =
      "Please enter the ISC output (plot) file name:\n"
      " \n"
      "Enter the name of the receptor file:\n"
      "\n"
      "Is a units conversion needed for concentrations? N=no, Y=yes\n"
      "Please enter a conversion factor by which the concentrations will be divided.\n"
      "To multiply results, enter a decimal value:\n"
      " \n"
      "Please enter the year of the simulation.\n"
      "This is a leap year\n"
      " \n"
      "Please provide the UTM zone used:\n"
      " \n"
      "What should the air quality file be named?\n"
      "*File will be overwritten if it exists*\n"
      " \n"
      "What should the districts file be named?\n"
      "*File will be overwritten if it exists*\n";
  EXPECT_EQ(r.out, dialogue + screen(count_mismatch("plot.txt", "rec.txt")));
  // Status 1 marks a run that the count check ended. Failures in the dialogue itself end with
  // other values, listed in failure_cases.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, count_mismatch_err());
  // The scripted form of the same dialogue agrees with the literal one.
  EXPECT_EQ(screen_of(plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("y") +
                      factor_step("1000") + year_step("2004") + after_year()),
            dialogue);
}

// --- dialogues that succeed ----------------------------------------------------

struct DialogueCase {
  const char* label;
  Script script;
  // Laid out in addition to the usual plot.txt and rec.txt, so a case names only what it needs
  // beyond them.
  std::vector<FileSpec> files = {};
  // The accepted name as the program keeps it, not as typed: quotes removed, doubled apostrophes
  // made single, cut at 200 characters. It is expected both on the screen and on standard error.
  std::string plot_setting = "plot.txt";
  std::string receptor_setting = "rec.txt";
  // Comes ahead of the year note and the count message that dialogue_err adds.
  std::string err = "";  // the missing files named on standard error
};

// Standard error's line for each missing file named in turn.
std::string missing(const std::string& role, const Lines& names) {
  // A null answer at the first prompt leaves the name empty, and the expected line then ends in
  // named ''.
  std::string err;
  for (const std::string& name : names) err += "tolvane-2: no " + role + " named '" + name + "'\n";
  return err;
}

const std::string kLong = std::string(200, 'p');  // the longest name a setting holds

// Pins how an answer is read. Only its first value counts: "plot.txt rec.txt" still leads to the
// receptor prompt. A lone comma keeps the value held before, so after x it is invalid again. The
// yes/no answer goes by its first letter, in either case.
std::vector<DialogueCase> dialogue_cases() {
  const auto bad = [](std::string line4) {
    // A different receptor count shows that the counts come from the accepted file.
    return std::vector<FileSpec>{{"bad.txt", plot_text(line4, 7)}};
  };
  // The rejected file announces 7 receptors and plot.txt 2, so a count left over from the first
  // file would show up in the count_mismatch lines. The year cases in the table below expect a
  // leap year for each multiple of four, without an exception for centuries: 1900 and 2100 are
  // leap, as are 0 and -4. Zones 10 to 19 are expected without a warning; the neighbours 9 and 20
  // are warned about.
  const Script rejected_then_plot =
      plot_step("bad.txt") + plot_step("plot.txt", {kBadType}) + after_plot();
  // clang-format off
  return {
      {"no conversion", ordinary()},
      {"missing plot file asked again", plot_step("nothere.txt") + plot_step("plot.txt", {kNoPlot}) + after_plot(), {}, "plot.txt", "rec.txt", missing("plot file", {"nothere.txt"})},
      {"missing plot file twice", plot_step("a.txt") + plot_step("b.txt", {kNoPlot}) + plot_step("plot.txt", {kNoPlot}) + after_plot(), {}, "plot.txt", "rec.txt", missing("plot file", {"a.txt", "b.txt"})},
      {"tag in lower case", rejected_then_plot, bad("*         post FILE")},
      {"tag shifted one column", rejected_then_plot, bad("*          POST FILE")},
      {"line 4 of 8 characters", rejected_then_plot, bad("*   POST")},
      {"line 4 of 13 characters", rejected_then_plot, bad("*         POS")},
      {"line 4 empty", rejected_then_plot, bad("")},
      {"tag with anything around it", plot_step("odd.txt") + after_plot(), {{"odd.txt", plot_text("0123456789POSTxyz 42")}}, "odd.txt"},
      {"tag in a file of CR LF lines", plot_step("crlf.txt") + after_plot(), {{"crlf.txt", plot_text("*         POST", 2, "\r\n")}}, "crlf.txt"},
      {"same rejected name again", plot_step("bad.txt") + plot_step("bad.txt", {kBadType}) + plot_step("plot.txt", {kBadType}) + after_plot(), bad("*         post")},
      {"comma keeps the rejected name", plot_step("bad.txt") + plot_step(",", {kBadType}) + plot_step("plot.txt", {kBadType}) + after_plot(), bad("*         post")},
      {"slash at the first prompt names no file", plot_step("/") + plot_step("plot.txt", {kNoPlot}) + after_plot(), {}, "plot.txt", "rec.txt", missing("plot file", {""})},
      {"missing receptor file asks for it alone", plot_step("plot.txt") + receptor_step("norec.txt") + receptor_step("rec.txt", {kNoReceptor}) + after_receptor(), {}, "plot.txt", "rec.txt", missing("receptor file", {"norec.txt"})},
      {"missing receptor file twice", plot_step("plot.txt") + receptor_step("a.txt") + receptor_step("b.txt", {kNoReceptor}) + receptor_step("rec.txt", {kNoReceptor}) + after_receptor(), {}, "plot.txt", "rec.txt", missing("receptor file", {"a.txt", "b.txt"})},
      {"yes/no answer x", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("x") + conversion_step("n", {kInvalid}) + after_conversion()},
      {"yes/no answer 1", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("1") + conversion_step("y", {kInvalid}) + factor_step("1000") + after_conversion()},
      {"lone comma at the first question", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step(",") + conversion_step("n", {kInvalid}) + after_conversion()},
      {"lone comma keeps an invalid answer", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("x") + conversion_step(",", {kInvalid}) + conversion_step("N", {kInvalid}) + after_conversion()},
      {"yes", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("yes") + factor_step("0.001") + after_conversion()},
      {"Yes after blanks", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("   Yes") + factor_step("0") + after_conversion()},
      {"Y, factor below zero", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("Y") + factor_step("-2.5") + after_conversion()},
      {"no", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("no") + after_conversion()},
      {"blank lines waited over", after_blank_lines(plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("y") + factor_step("1000") + after_conversion())},
      {"two answers on one line", plot_step("plot.txt rec.txt") + receptor_step("other.txt") + after_receptor(), {{"other.txt", kReceptors}}, "plot.txt", "other.txt"},
      {"two answers split by a comma", plot_step("plot.txt,rec.txt") + receptor_step("other.txt") + after_receptor(), {{"other.txt", kReceptors}}, "plot.txt", "other.txt"},
      {"two years on one line", up_to_year() + year_step("2004 1999") + after_year()},
      {"comma for the year keeps 0", up_to_year() + year_step(",") + after_year()},
      {"name in apostrophes with blank and comma", plot_step("'my plot, v2.txt'") + receptor_step("'rec file.txt'") + after_receptor(), {{"my plot, v2.txt", plot_text()}, {"rec file.txt", kReceptors}}, "my plot, v2.txt", "rec file.txt"},
      {"name in quotation marks", plot_step("\"my plot, v2.txt\"") + after_plot(), {{"my plot, v2.txt", plot_text()}}, "my plot, v2.txt"},
      {"leading blank inside quotes", plot_step("'  plot.txt'") + after_plot(), {{"  plot.txt", plot_text()}}, "  plot.txt"},
      {"doubled apostrophe inside quotes", plot_step("'it''s.txt'") + after_plot(), {{"it's.txt", plot_text()}}, "it's.txt"},
      {"quoted name over two lines", plot_step("'plot\n.txt'") + after_plot()},
      // A typed file name keeps its slashes; only a lone slash is the null answer.
      {"unquoted slash belongs to the name", plot_step("C:/data/plot.txt") + after_plot(), {{"C:/data/plot.txt", plot_text()}}, "C:/data/plot.txt"},
      {"name in a folder", plot_step("data/plot.txt") + receptor_step("data/rec.txt") + after_receptor(), {{"data/plot.txt", plot_text()}, {"data/rec.txt", kReceptors}}, "data/plot.txt", "data/rec.txt"},
      {"name after ./", plot_step("./plot.txt") + after_plot(), {}, "./plot.txt"},
      {"slash then a blank is the null answer", plot_step("/ plot.txt") + plot_step("plot.txt", {kNoPlot}) + after_plot(), {}, "plot.txt", "rec.txt", missing("plot file", {""})},
      {"slash then a comma is the null answer", plot_step("/,plot.txt") + plot_step("plot.txt", {kNoPlot}) + after_plot(), {}, "plot.txt", "rec.txt", missing("plot file", {""})},
      {"quoted slash belongs to the name", plot_step("'C:/data/plot.txt'") + after_plot(), {{"C:/data/plot.txt", plot_text()}}, "C:/data/plot.txt"},
      {"name of 200 characters", plot_step(kLong) + after_plot(), {{kLong, plot_text()}}, kLong},
      {"name over 200 characters is cut", plot_step(kLong + "-and-more.txt") + receptor_step(std::string(200, 'r') + "xyz") + after_receptor(), {{kLong, plot_text()}, {std::string(200, 'r'), kReceptors}}, kLong, std::string(200, 'r')},
      {"air quality file named as a rejected plot file", plot_step("bad.txt") + plot_step("plot.txt", {kBadType}) + receptor_step("rec.txt") + conversion_step("n") + year_step("2004") + zone_step("17") + air_step("bad.txt") + districts_step("dist.txt"), bad("*         post")},
      {"leap 1900", with_year("1900", true)},
      {"leap 2000", with_year("2000", true)},
      {"leap 2004", with_year("2004", true)},
      {"leap 2100", with_year("2100", true)},
      {"leap 0", with_year("0", true)},
      {"leap -4", with_year("-4", true)},
      {"leap +2008", with_year("+2008", true)},
      {"not leap 1999", with_year("1999", false)},
      {"not leap 2001", with_year("2001", false)},
      {"not leap 2003", with_year("2003", false)},
      {"not leap -1", with_year("-1", false)},
      {"zone 9 warned", with_zone("9", true)},
      {"zone 20 warned", with_zone("20", true)},
      {"zone 0 warned", with_zone("0", true)},
      {"zone -17 warned", with_zone("-17", true)},
      {"zone 10 quiet", with_zone("10", false)},
      {"zone 19 quiet", with_zone("19", false)},
  };
  // clang-format on
}

// A name with a colon is a drive letter, or a stream of a file, on Windows.
bool windows_cannot_hold(const std::vector<FileSpec>& files) {
#ifdef _WIN32
  for (const FileSpec& f : files) {
    // One such name is enough to skip the whole case, since lay_out could not create its files as
    // named.
    if (f.name.find(':') != std::string::npos) return true;
  }
#else
  (void)files;
#endif
  return false;
}

TEST(Dialogue, AsksAgainAndTakesEachAnswerAsTyped) {
  for (const DialogueCase& c : dialogue_cases()) {
    // Adds the label to failure messages; without it a failed comparison in this loop would not
    // tell which case it came from.
    SCOPED_TRACE(c.label);
    if (windows_cannot_hold(c.files)) {
      std::printf("skipped: %s (a file name with a colon cannot exist on Windows)\n", c.label);
      continue;
    }
    // A new directory for each case, so that neither files laid out nor outputs of one case reach
    // the next.
    RunDir dir;
    lay_out(dir, c.files);
    const RunResult r = dir.run(input_of(c.script) + "\n");
    // ASSERT leaves the whole test, so a run that hangs also ends the cases behind it; the EXPECT
    // checks below let the loop go on.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out,
              screen_of(c.script) + screen(count_mismatch(c.plot_setting, c.receptor_setting)));
    EXPECT_EQ(r.status, 1);
    // In the order the program meets them: missing files, the year note if there is one, then the
    // count message. The comparison is exact, so an extra diagnostic fails the case.
    EXPECT_EQ(r.err, c.err + dialogue_err(c.script, c.plot_setting, c.receptor_setting));
  }
}

// A model's file of another kind, or a compressed one that is not read, is asked
// again as any file without the tag, and standard error says what it is.
TEST(Dialogue, AModelFileOfAnotherKindIsAskedAgainWithTheReasonOnStandardError) {
  const std::string record =
      "  431050.00000 4180000.00000       1.25000" + std::string(29, ' ') + "04010101\n";
  struct Case {
    const char* label;
    std::string bytes;
    std::string reason;
  };
  // The bytes of the xz case hold zeros, so their length of 12 is passed; without it the string
  // would end at the first zero. Its literal is split after \xfd because the 7 that follows is a
  // hexadecimal digit and would be taken into the escape.
  const Case cases[] = {
      {"no header", record + record + record + record + record,
       "the plot file has no header: line 1 is a data record, as the model's NOHEADER option or "
       "a copy without the header gives; the POSTFILE with its header is needed"},
      {"PLOTFILE of high values",
       plot_text("*         PLOT FILE OF  HIGH  1ST HIGH  1-HR VALUES FOR SOURCE GROUP: ALL", 7),
       "a PLOTFILE of high values (PLOT FILE OF in columns 11-22 of line 4), not a POSTFILE of "
       "hourly values; the POSTFILE is needed"},
      {"compressed with xz",
       std::string("\xfd"
                   "7zXZ\0\0\x04\xe6\xd6\xb4\x46",
                   12),
       "the plot file is compressed with xz, which is not read: decompress it, or compress it "
       "with gzip or zstd"},
  };
  // One script serves the three cases, because the screen shows the same kBadType line for each;
  // the reason is told apart on standard error alone.
  const Script script = plot_step("bad.txt") + plot_step("plot.txt", {kBadType}) + after_plot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunDir dir;
    lay_out(dir, {{"bad.txt", c.bytes}});
    const RunResult r = dir.run(input_of(script) + "\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, screen_of(script) + screen(count_mismatch("plot.txt", "rec.txt")));
    EXPECT_EQ(r.status, 1);
    // The reason is one line, followed by the usual count message for plot.txt: the rejected file
    // does not end the run, and its name does not stay in the settings.
    EXPECT_EQ(r.err, "tolvane-2: cannot open file (channel 10, bad.txt): " + c.reason + "\n" +
                         count_mismatch_err("plot.txt", "rec.txt"));
  }
}

// --- output files ----------------------------------------------------------------

TEST(Dialogue, LeavesExistingOutputFilesAsTheyWere) {
  // Longer than one line and with CR LF ends, so that a cut, an appended line or a changed line
  // end would show in the comparison.
  const std::string old_air = "old air quality\r\nsecond line\r\n";
  const std::string old_districts = "old districts\r\n";
  // With Enter the count check stops the run; without it the wait meets the end of
  // the console input, which ends the wait the same way. Neither writes to the output
  // files.
  for (const std::string enter : {"\n", ""}) {
    SCOPED_TRACE(enter.empty() ? "no Enter" : "Enter");
    RunDir dir;
    lay_out(dir, {{"aq.txt", old_air}, {"dist.txt", old_districts}});
    // With an empty `enter` the input stops right after the districts file name, so the wait reads
    // the end of the input. The status and the message are expected to be the same either way.
    const RunResult r = dir.run(input_of(ordinary()) + enter);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, count_mismatch_err());
    EXPECT_EQ(dir.read("aq.txt"), old_air);
    EXPECT_EQ(dir.read("dist.txt"), old_districts);
  }
}

// The count check stops the run before the receptors: an output that existed stays
// as it was, one that the run created is removed again, with Enter or without.
TEST(Dialogue, ARefusedRunRemovesTheOutputsItCreated) {
  const std::string old_air = "old air quality\r\n";
  struct Case {
    const char* label;
    std::vector<FileSpec> files;
  };
  // Covers the outputs separately: with one old and one new, a cleanup that treats the pair alike
  // would either delete the old file or leave the new one.
  const Case cases[] = {
      {"both new", {}},
      {"the air quality file new", {{"dist.txt", "old districts\r\n"}}},
      {"the districts file new", {{"aq.txt", old_air}}},
  };
  for (const Case& c : cases) {
    for (const std::string enter : {"\n", ""}) {
      SCOPED_TRACE(std::string(c.label) + (enter.empty() ? ", no Enter" : ", Enter"));
      RunDir dir;
      lay_out(dir, c.files);
      const RunResult r = dir.run(input_of(ordinary()) + enter);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 1);
      for (const char* name : {"aq.txt", "dist.txt"}) {
        // A name found among the case's files existed before the run and must keep its content;
        // one that is not found can only come from the run and must be gone.
        const auto old = std::find_if(c.files.begin(), c.files.end(),
                                      [&](const FileSpec& f) { return f.name == name; });
        if (old == c.files.end()) {
          EXPECT_FALSE(dir.exists(name)) << name;
        } else {
          EXPECT_EQ(dir.read(name), old->content) << name;
        }
      }
    }
  }
}

// --- output names that collide --------------------------------------------------

struct CollisionCase {
  const char* label;
  // As typed at the prompt, so it may carry apostrophes; this and the next member go into the
  // script unchanged.
  std::string air;
  std::string districts;
  // Completes the phrase "same file as the " that the diagnostic must contain.
  const char* collides_with;  // how the refusal names the other file
  std::vector<FileSpec> files = {};
  // Stays empty where the colliding output existed already: such a file is expected to survive,
  // and its content is compared instead.
  std::vector<std::string> absent = {};  // names the refusal must not create
};

// Shared by the cases that begin with an existing output, where it must be found unchanged after
// the run.
const std::string kOldAir = "air quality from an earlier run\r\n";

// Pairs either output with the plot file, the receptor file or the other output, reached by the
// same name, through ./, a link or a linked folder. A comparison of the typed texts would miss
// most of these. For outputs that do not exist yet there is no file whose identity could be
// compared, so those cases are listed apart from the existing ones.
std::vector<CollisionCase> collision_cases() {
  const FileSpec old_air{"aq.txt", kOldAir};
  // clang-format off
  return {
      {"air quality file is the plot file", "plot.txt", "dist.txt", "plot file", {}, {"dist.txt"}},
      {"air quality file is ./plot file", "'./plot.txt'", "dist.txt", "plot file", {}, {"dist.txt"}},
      {"air quality file links to the plot file", "link.txt", "dist.txt", "plot file", {{"link.txt", "plot.txt", FileSpec::symlink}}, {"dist.txt"}},
      {"air quality file is a hard link of the plot file", "hard.txt", "dist.txt", "plot file", {{"hard.txt", "plot.txt", FileSpec::hardlink}}, {"dist.txt"}},
      {"air quality file is the receptor file", "rec.txt", "dist.txt", "receptor file", {}, {"dist.txt"}},
      {"districts file is the receptor file", "aq.txt", "rec.txt", "receptor file", {}, {"aq.txt"}},
      {"districts file is ./receptor file", "aq.txt", "'./rec.txt'", "receptor file", {}, {"aq.txt"}},
      {"districts file links to the receptor file", "aq.txt", "r.lnk", "receptor file", {{"r.lnk", "rec.txt", FileSpec::symlink}}, {"aq.txt"}},
      {"districts file is the plot file", "aq.txt", "plot.txt", "plot file", {}, {"aq.txt"}},
      {"both outputs alike, new", "aq.txt", "aq.txt", "air quality file", {}, {"aq.txt"}},
      {"both outputs alike, new, through ./", "aq.txt", "'./aq.txt'", "air quality file", {}, {"aq.txt"}},
      {"both outputs alike, new, through a linked folder", "'sub/aq.txt'", "'alias/aq.txt'", "air quality file", {{"sub", "", FileSpec::folder}, {"alias", "sub", FileSpec::symlink}}, {"sub/aq.txt"}},
      {"both outputs alike, existing", "aq.txt", "aq.txt", "air quality file", {old_air}},
      {"both outputs alike, existing, through ./", "'./aq.txt'", "aq.txt", "air quality file", {old_air}},
      {"both outputs alike, existing, through a link", "aq.txt", "a.lnk", "air quality file", {old_air, {"a.lnk", "aq.txt", FileSpec::symlink}}},
      {"both outputs alike, new, through a link", "aq.txt", "a.lnk", "air quality file", {{"a.lnk", "aq.txt", FileSpec::symlink}}, {"aq.txt"}},
  };
  // clang-format on
}

#ifdef _WIN32
// Windows names: letters in either case, and both separators, name one file.
std::vector<CollisionCase> windows_collision_cases() {
  // Declared apart from the one in collision_cases because each table builds its own list.
  const FileSpec old_air{"aq.txt", kOldAir};
  // clang-format off
  return {
      {"air quality file is the plot file in capitals", "PLOT.TXT", "dist.txt", "plot file", {}, {"dist.txt"}},
      {"air quality file is .\\plot file", "'.\\Plot.txt'", "dist.txt", "plot file", {}, {"dist.txt"}},
      {"districts file is the receptor file through a folder and back", "aq.txt", "'sub\\..\\REC.txt'", "receptor file", {{"sub", "", FileSpec::folder}}, {"aq.txt"}},
      {"both outputs alike, new, in other letters and separators", "'sub\\aq.txt'", "'SUB/AQ.TXT'", "air quality file", {{"sub", "", FileSpec::folder}}, {"sub/aq.txt"}},
      {"both outputs alike, existing, in other letters", "aq.txt", "'.\\AQ.txt'", "air quality file", {old_air}},
  };
  // clang-format on
}
#endif

// Symbolic links need a privilege that Windows users seldom have.
bool links_to_skip(const std::vector<FileSpec>& files) {
#ifdef _WIN32
  for (const FileSpec& f : files) {
    // Only symbolic links are looked for; the case with a hard link runs on Windows too.
    if (f.kind == FileSpec::symlink) return true;
  }
#else
  (void)files;
#endif
  return false;
}

TEST(Dialogue, RefusesOutputNamesThatCollideBeforeWritingAnything) {
  std::vector<CollisionCase> cases = collision_cases();
#ifdef _WIN32
  // Moves out of a temporary vector that lives until the loop ends and is not used again.
  for (CollisionCase& c : windows_collision_cases()) cases.push_back(std::move(c));
#endif
  for (const CollisionCase& c : cases) {
    SCOPED_TRACE(c.label);
    if (links_to_skip(c.files)) {
      std::printf("skipped: %s (no symbolic links on Windows)\n", c.label);
      continue;
    }
    RunDir dir;
    lay_out(dir, c.files);
    // Answers both output prompts in each case, even where the air quality name alone collides,
    // because the refusal comes after the last answer.
    const Script script = plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("n") +
                          year_step("2004") + zone_step("17") + air_step(c.air) +
                          districts_step(c.districts);
    const RunResult r = dir.run(input_of(script) + "\n");
    ASSERT_FALSE(r.timed_out);
    // Status 2 sets the refusal apart from the count check's 1. With a collision overlooked, the
    // run would go on to the count check and fail here.
    EXPECT_EQ(r.status, 2);
    // Nothing follows the districts prompt on the screen, so the count check's lines must not
    // appear: the collision is found before it.
    EXPECT_EQ(r.out, screen_of(script));
    EXPECT_NE(r.err.find(std::string("same file as the ") + c.collides_with), std::string::npos)
        << r.err;
    // The inputs are the files at stake when an output name reaches one of them, so both are
    // compared in full in each case.
    EXPECT_EQ(dir.read("plot.txt"), plot_text());
    EXPECT_EQ(dir.read("rec.txt"), kReceptors);
    for (const FileSpec& f : c.files) {
      // Folders and links have no content of their own to compare; for a link, `content` is its
      // target and not what reading it gives.
      if (f.kind == FileSpec::file) {
        EXPECT_EQ(dir.read(f.name), f.content) << f.name;
      }
    }
    // A refusal must not leave a new output behind, not even the one whose name was acceptable,
    // such as dist.txt when the air quality file is the plot file.
    for (const std::string& name : c.absent) EXPECT_FALSE(dir.exists(name)) << name;
  }
}

// Names that only look alike are two files, new or existing: the Windows file
// identity (volume and file index) tells them apart where the C library's inode
// number is 0 for every file.
TEST(Dialogue, TakesOutputNamesOfTwoFilesAsTwoFiles) {
  struct Case {
    const char* label;
    std::string air;
    std::string districts;
    std::vector<FileSpec> files;
  };
  // Folders made in advance for cases whose outputs are new, so that the names lead to places
  // where a file can be created.
  const FileSpec a{"a", "", FileSpec::folder};
  const FileSpec b{"b", "", FileSpec::folder};
  // clang-format off
  std::vector<Case> cases = {
      {"one name in two folders, new", "'a/out.txt'", "'b/out.txt'", {a, b}},
      {"one name in two folders, existing", "'a/out.txt'", "'b/out.txt'", {{"a/out.txt", kOldAir}, {"b/out.txt", "other\r\n"}}},
      {"both existing in one folder", "aq.txt", "dist.txt", {{"aq.txt", kOldAir}, {"dist.txt", "other\r\n"}}},
      {"one name the start of the other", "aq.txt", "aq.txt.txt", {}},
  };
#ifdef _WIN32
  // The file is laid out as a/out.txt and typed with a backslash, so the checks after the run have
  // to bring both spellings together.
  cases.push_back({"one name in two folders, through both separators", "'a\\out.txt'", "'b/out.txt'", {{"a/out.txt", kOldAir}, b}});
#else
  // Here names that differ only in case must count as two files: aq.txt keeps its content, and
  // AQ.txt, new in this run, must be gone afterwards.
  cases.push_back({"the same letters in another case", "aq.txt", "AQ.txt", {{"aq.txt", kOldAir}}});
#endif
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunDir dir;
    lay_out(dir, c.files);
    const Script script = plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("n") +
                          year_step("2004") + zone_step("17") + air_step(c.air) +
                          districts_step(c.districts);
    const RunResult r = dir.run(input_of(script) + "\n");
    ASSERT_FALSE(r.timed_out);
    // Both outputs are opened, then the count check stops the run.
    EXPECT_EQ(r.err, count_mismatch_err());
    // Status 1 and the exact count message show that the names passed the collision check, which
    // would have ended the run with status 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, screen_of(script) + screen(count_mismatch("plot.txt", "rec.txt")));
    for (const FileSpec& f : c.files) {
      if (f.kind == FileSpec::file) {
        EXPECT_EQ(dir.read(f.name), f.content) << f.name;
      }
    }
    // A name that the run created is gone again: the count check refused the run.
    for (const std::string& quoted : {c.air, c.districts}) {
      // Takes off the apostrophes to get the name on disk: 'a/out.txt' has 11 characters, and the
      // 9 from index 1 on are a/out.txt. Doubled apostrophes are not handled, so names in this
      // table must not contain any.
      const std::string name =
          quoted.front() == '\'' ? quoted.substr(1, quoted.size() - 2) : quoted;
      std::string slashed = name;  // a\out.txt on Windows is the file a/out.txt
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      // Looks for regular files alone. The folders a and b are also in the list, but the question
      // is whether the output itself was there before the run.
      const bool existed = std::any_of(c.files.begin(), c.files.end(), [&](const FileSpec& f) {
        return f.kind == FileSpec::file && f.name == slashed;
      });
      EXPECT_EQ(dir.exists(name), existed) << name;
    }
  }
}

// --- the error report -------------------------------------------------------------

struct FailureCase {
  const char* label;
  Script script;
  // Used where the script cannot carry the lines because no answer follows them, as when the input
  // ends at the very first prompt. Left empty, it demands that the failure itself prints nothing
  // on the screen.
  Lines shown_last;  // what the program shows after the last answer, before it fails
  int status;
  // Pieces instead of the full text, so that wording taken from the system, as for a folder opened
  // as a file, need not be pinned down.
  Lines err_has;  // pieces the diagnostic must hold
  std::vector<FileSpec> files = {};
};

std::vector<FailureCase> failure_cases() {
  // The three scripts build on one another, so a case spells out only the answer that fails.
  const Script to_year = up_to_year();
  const Script to_zone = to_year + year_step("2004");
  const Script to_air = to_zone + zone_step("17");
  // clang-format off
  return {
      {"letters for the year", to_year + year_step("abcd"), {}, 4, {"abcd", "console"}},
      {"year with a decimal point", to_year + year_step("2004.0"), {}, 4, {"2004.0"}},
      {"year with letters O", to_year + year_step("2OO4"), {}, 4, {"2OO4"}},
      {"quoted year", to_year + year_step("'2004'"), {}, 4, {"quoted"}},
      {"letters for the zone", to_zone + zone_step("seventeen"), {}, 4, {"seventeen"}},
      {"letters for the factor", plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("y") + factor_step("kilo"), {}, 4, {"kilo"}},
      {"year beyond 32 bits", to_year + year_step("2147483648"), {}, 8, {"console"}},
      {"end of input after blank lines", {}, {kPlotPrompt}, 12, {"end of console input"}, {}},
      {"end of input inside a quoted name", plot_step("'plot.txt"), {}, 12, {"end of console input"}},
      {"plot file of three lines", plot_step("short.txt"), {}, 12, {"end of file", "channel 10", "short.txt"}, {{"short.txt", "*\n*\n*\n"}}},
      {"empty plot file", plot_step("empty.txt"), {}, 12, {"end of file", "channel 10", "empty.txt"}, {{"empty.txt", ""}}},
      {"plot file name names a folder", plot_step("data"), {}, 2, {"cannot open", "channel 10", "data", "directory"}, {{"data", "", FileSpec::folder}}},
      {"receptor file name names a folder", plot_step("plot.txt") + receptor_step("data"), {}, 2, {"cannot open", "channel 11", "data", "directory"}, {{"data", "", FileSpec::folder}}},
      {"air quality file name names a folder", to_air + air_step("data") + districts_step("dist.txt"), {}, 2, {"channel 12", "data"}, {{"data", "", FileSpec::folder}}},
      {"air quality file in a missing folder", to_air + air_step("'nowhere/aq.txt'") + districts_step("dist.txt"), {}, 2, {"channel 12", "nowhere/aq.txt"}},
  };
  // clang-format on
}

TEST(Dialogue, EndsThroughTheErrorReport) {
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.label);
    RunDir dir;
    lay_out(dir, c.files);
    // Blank lines only after the last answer: the end of the input comes while waiting.
    const RunResult r = dir.run(input_of(c.script) + "\n \n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, screen_of(c.script) + screen(c.shown_last));
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(r.err.rfind("tolvane-2: ", 0), 0u) << r.err;
    // The first line end must be the last character, which allows exactly one line. Empty output
    // would pass this on its own, as both sides become npos, so the prefix check above is needed
    // too.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one diagnostic line: " << r.err;
    for (const std::string& piece : c.err_has)
      EXPECT_NE(r.err.find(piece), std::string::npos) << piece << " in " << r.err;
    EXPECT_EQ(dir.read("plot.txt"), plot_text());
    EXPECT_EQ(dir.read("rec.txt"), kReceptors);
    // Matters most where the air quality file cannot be opened after both names were given: the
    // districts file must not be left behind.
    EXPECT_FALSE(dir.exists("dist.txt"));
  }
}

TEST(Dialogue, EndOfConsoleInputAtEveryPrompt) {
  // Takes the conversion path so that the factor prompt is included, which gives eight prompts;
  // the loop ends the input at each in turn, after 0 to 7 answers.
  const Script full = plot_step("plot.txt") + receptor_step("rec.txt") + conversion_step("y") +
                      factor_step("1000") + year_step("2004") + after_year();
  for (std::size_t answered = 0; answered < full.size(); ++answered) {
    // The first `answered` steps. The cast turns the unsigned count into the signed type that
    // iterator arithmetic uses.
    const Script given(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(answered));
    SCOPED_TRACE("end of input after " + std::to_string(answered) +
                 " answers, at: " + full[answered].shown.back());
    RunDir dir;
    lay_out(dir, {});
    // No extra Enter here: the input has to end exactly where the next answer is awaited.
    const RunResult r = dir.run(input_of(given));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 12);
    // The unanswered step contributes its shown lines only, so the prompt must have reached the
    // screen before the failing read.
    EXPECT_EQ(r.out, screen_of(given) + screen(full[answered].shown));
    EXPECT_NE(r.err.find("end of console input"), std::string::npos) << r.err;
    // Holds after seven answers too, when the air quality name is already known: an unfinished
    // dialogue leaves no output file.
    EXPECT_FALSE(dir.exists("aq.txt"));
    EXPECT_FALSE(dir.exists("dist.txt"));
  }
}

}  // namespace
}  // namespace tolvane
