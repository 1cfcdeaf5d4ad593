#include "run/dialogue.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "inputs/plot.hpp"
#include "records/free.hpp"
#include "run/answers.hpp"
#include "run/checks.hpp"

namespace tolvane {

namespace {

void say(Console& console, std::string_view text) {
  freewrite(console, {text});
}

void ask_text(Console& console, std::string& setting, std::size_t length) {
  freeread(console.in, {TextDest{&setting, length}});
}

// A typed file name keeps its slashes: results/aq.txt, /home/me/plot.txt, ./plot.txt.
void ask_name(Console& console, std::string& setting) {
  freeread(console.in, {TextDest{&setting, kNameLength, true}});
}

// Beside the dialogue's own words for a missing file, standard error names what was
// looked up: a typing error, or an answers file in another encoding, shows there.
// The console's owed line end comes first, so that on a terminal the two stand on lines
// of their own.
void tell_missing(Console& console, int err_fd, const char* role, const std::string& name) {
  console_before_read(console);
  tell(err_fd, std::string("tolvane-2: no ") + role + " named '" + shown_characters(name) + "'");
}

// Asked until a file of that name exists and carries the plot file's type tag. A
// model's file of another kind is told apart on standard error.
void ask_plot_file(Channels& ch, RunSettings& s, int err_fd) {
  for (;;) {
    say(ch.console, "Please enter the ISC output (plot) file name:");
    ask_name(ch.console, s.plot_name);
    const std::string name = file_name(s.plot_name);
    const PlotVerdict verdict = check_plot_file(ch.plot, name);
    switch (verdict) {
      case PlotVerdict::accepted:
      case PlotVerdict::unform:
        s.unform = verdict == PlotVerdict::unform;
        say(ch.console, " ");
        return;
      case PlotVerdict::missing:
        say(ch.console, "*File does not exist*");
        tell_missing(ch.console, err_fd, "plot file", file_name(s.plot_name));
        break;
      case PlotVerdict::wrong_type:
        say(ch.console, "*Incorrect file type*");
        break;
      case PlotVerdict::no_header:
      case PlotVerdict::high_values:
      case PlotVerdict::compressed:
        say(ch.console, "*Incorrect file type*");
        tell(err_fd,
             diagnostic(open_failure(kPlotChannel, name, wrong_type_reason(verdict, ch.plot))));
        break;
    }
  }
}

void ask_receptor_file(Channels& ch, RunSettings& s, int err_fd) {
  for (;;) {
    say(ch.console, "Enter the name of the receptor file:");
    ask_name(ch.console, s.receptor_name);
    if (check_receptor_file(ch.receptors, file_name(s.receptor_name))) return;
    say(ch.console, "File does not exist.");
    tell_missing(ch.console, err_fd, "receptor file", file_name(s.receptor_name));
  }
}

void ask_conversion(Console& console, RunSettings& s) {
  // The character answered so far: a null value (a lone comma) keeps it, so at the
  // first question it leaves no answer.
  std::string answer = " ";
  for (;;) {
    freewrite(console, {});
    say(console, "Is a units conversion needed for concentrations? N=no, Y=yes");
    ask_text(console, answer, 1);
    s.conversion = conversion_choice(answer);
    if (s.conversion == FactorAnswer::divide) {
      say(console, "Please enter a conversion factor by which the concentrations will be divided.");
      say(console, "To multiply results, enter a decimal value:");
      freeread(console.in, {&s.factor});
      break;
    }
    if (s.conversion == FactorAnswer::none) {
      s.factor = 1.0f;
      break;
    }
    say(console, "Invalid response");
  }
  say(console, " ");
}

// A year of other than four digits is checked as written (98 against a file of 1998
// passes, as it always has), and standard error says what the year needs.
void ask_year(Console& console, RunSettings& s, int err_fd) {
  say(console, "Please enter the year of the simulation.");
  freeread(console.in, {&s.year});
  if (!four_digit_year(s.year)) {
    tell(err_fd, "tolvane-2: the year needs four digits: " + std::to_string(s.year) +
                     " is read as the year " + std::to_string(s.year));
  }
  s.leap = leap_year(s.year);
  say(console, s.leap ? "This is a leap year" : "This is not a leap year");
  say(console, " ");
}

// The zone as a whole number, or with its hemisphere letter after the digits (56S):
// the read of a whole number refuses the letter, and the refused value is then taken
// as a zone with its hemisphere. Any other refused value is the fault it always was.
void read_zone(Console& console, RunSettings& s) {
  s.hemisphere = Hemisphere::north;
  try {
    freeread(console.in, {&s.zone});
  } catch (const RecordFailure& failure) {
    const RecordError& e = failure.error();
    const std::optional<ZoneAnswer> answer =
        e.fault == Fault::invalid_character ? zone_with_hemisphere(e.text) : std::nullopt;
    if (!answer) throw;
    s.zone = answer->zone;
    s.hemisphere = answer->hemisphere;
  }
}

void ask_zone(Console& console, RunSettings& s) {
  say(console, "Please provide the UTM zone used:");
  read_zone(console, s);
  if (!zone_usual(s.zone)) say(console, "Conversion from UTM to Lat/Long may not be correct");
  say(console, " ");
}

void ask_air_quality_name(Console& console, RunSettings& s) {
  say(console, "What should the air quality file be named?");
  say(console, "*File will be overwritten if it exists*");
  ask_name(console, s.air_name);
  say(console, " ");
}

void ask_districts_name(Console& console, RunSettings& s) {
  say(console, "What should the districts file be named?");
  say(console, "*File will be overwritten if it exists*");
  ask_name(console, s.districts_name);
}

}  // namespace

void run_dialogue(Channels& ch, RunSettings& s, const GivenAnswers& given, int err_fd) {
  Console& console = ch.console;
  if (given.plot) {
    take_plot_file(ch, s, *given.plot);
  } else {
    ask_plot_file(ch, s, err_fd);
  }
  if (given.receptors) {
    take_receptor_file(ch, s, *given.receptors);
  } else {
    ask_receptor_file(ch, s, err_fd);
  }
  if (given.factor) {
    take_conversion(s, given.factor);
  } else {
    ask_conversion(console, s);
  }
  if (given.year) {
    take_year(s, *given.year);
  } else {
    ask_year(console, s, err_fd);
  }
  if (given.zone) {
    take_zone(s, *given.zone, given.zone_hemisphere, err_fd);
  } else {
    ask_zone(console, s);
  }
  if (given.air) {
    take_air_quality_name(s, *given.air);
  } else {
    ask_air_quality_name(console, s);
  }
  if (given.districts) {
    take_districts_name(s, *given.districts);
  } else {
    ask_districts_name(console, s);
  }
  open_outputs(ch, s);
}

}  // namespace tolvane
