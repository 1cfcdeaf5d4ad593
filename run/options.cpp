/*
 * Turns the argument list into a CommandLine, or into a usage error whose text names the fault.
 * One table, kOptions, ties each option name to the GivenAnswers member it fills;
 * parse_command_line walks the arguments left to right, looks each up there and hands its value to
 * take(), which checks and stores it. The first fault ends the walk. Rules that need several
 * answers at once wait for stdin_fault, after the last argument. The help and version texts are
 * built here too, but printing and exiting are left to the caller.
 */
#include "run/options.hpp"

#include <string_view>
#include <utility>

#include "records/free.hpp"
#include "run/checks.hpp"
#include "system/platform.hpp"

#ifndef TOLVANE_VERSION
#error "TOLVANE_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace tolvane {

namespace {

// parse_command_line looks at the kind only to tell help, version and flag from the options that
// need a value. Among name, real and whole, take() decides by which member pointer is set, so the
// kind and the pointer in a table row must agree.
enum class Kind { help, version, flag, name, real, whole };

// An option and the answer it fills (one of the four, by its kind).
struct OptionSpec {
  std::string_view name;  // without the leading --
  char short_name;        // 0: none
  Kind kind;
  // Pointers to members let one table row say where its answer goes without any per-option code.
  // They default to null, and a row fills just the one it uses.
  std::optional<std::string> GivenAnswers::*name_answer = nullptr;
  std::optional<float> GivenAnswers::*real_answer = nullptr;
  std::optional<std::int32_t> GivenAnswers::*whole_answer = nullptr;
  bool GivenAnswers::*flag_answer = nullptr;  // an option without a value
};

// The rows are positional: after the kind come the name, real, whole and flag pointers in that
// order, so a whole-number option needs two nullptrs before its member and a flag needs three. A
// row with a value but no pointer would send take() through a null member pointer.
const OptionSpec kOptions[] = {
    {"help", 'h', Kind::help},
    {"version", 'V', Kind::version},
    {"plot", 0, Kind::name, &GivenAnswers::plot},
    {"receptors", 0, Kind::name, &GivenAnswers::receptors},
    {"factor", 0, Kind::real, nullptr, &GivenAnswers::factor},
    {"year", 0, Kind::whole, nullptr, nullptr, &GivenAnswers::year},
    {"zone", 0, Kind::whole, nullptr, nullptr, &GivenAnswers::zone},
    {"air-quality", 0, Kind::name, &GivenAnswers::air},
    {"districts", 0, Kind::name, &GivenAnswers::districts},
    {"subset", 0, Kind::flag, nullptr, nullptr, nullptr, &GivenAnswers::subset},
    {"flagpoles", 0, Kind::flag, nullptr, nullptr, nullptr, &GivenAnswers::flagpoles},
    {"types", 0, Kind::whole, nullptr, nullptr, &GivenAnswers::types},
    {"value-bytes", 0, Kind::whole, nullptr, nullptr, &GivenAnswers::value_bytes},
};

// The match is exact and case-sensitive, with no shortened forms: --rec does not find receptors.
// The returned pointer is into the static table, so it stays valid; null means unknown.
const OptionSpec* find_long(std::string_view name) {
  for (const OptionSpec& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

const OptionSpec* find_short(char c) {
  for (const OptionSpec& o : kOptions) {
    // Options without a short form hold 0 here, and the first test keeps them from ever matching.
    if (o.short_name != 0 && o.short_name == c) return &o;
  }
  return nullptr;
}

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// A file name as a setting holds it: the dialogue cuts a name to 200 characters, and
// trailing blanks are not part of a name, so either would name another file.
std::string name_fault(std::string_view value) {
  // The length is counted in bytes, and a name of exactly kNameLength still passes.
  if (value.size() > kNameLength) {
    return "the file name is longer than " + std::to_string(kNameLength) + " characters";
  }
  // back() needs at least one character; parse_command_line refuses an empty value before take()
  // is called.
  if (value.back() == ' ') return "the file name ends in a blank, which a name cannot keep";
  return {};
}

// Characters with a meaning of their own in a free-format read: blank, tab and comma part values,
// a slash ends the input, a star marks a repeat count, and quotes enclose text.
bool has_separator(std::string_view value) {
  return value.find_first_of(" \t,/*'\"") != std::string_view::npos;
}

// A number option takes exactly one value, converted as the dialogue converts it
// when it stands alone on its line: no separators, no quotes, no repeat count.
template <typename Number>
std::string number_fault(std::string_view value, const char* what, Number& number) {
  // This test comes before the conversion so that such text is refused whole: 2*5 or 1,5 is
  // reported as not being one number, and no part of it is used.
  if (has_separator(value)) return quoted(value) + " is not " + what;
  // The caller may use number only when the returned text is empty. An out-of-range value gets its
  // own message, while an unreadable one shares the last return with the separator case.
  switch (free_value(value, number)) {
    case ValueStatus::ok:
      return {};
    case ValueStatus::out_of_range:
      return quoted(value) + " is out of range";
    case ValueStatus::unreadable:
      break;
  }
  return quoted(value) + " is not " + what;
}

// What a binary POSTFILE's record can hold: the model writes at most four output
// types (CONC, DEPOS, DDEP, WDEP), each value a 4-byte or an 8-byte real.
std::string binary_shape_fault(const OptionSpec& o, std::string_view value, std::int32_t whole) {
  // The option is recognised by comparing member pointers, so the year and the zone pass through
  // both tests untouched. For example, --types 5 is refused here and --types 4 is kept.
  if (o.whole_answer == &GivenAnswers::types && (whole < 1 || whole > 4)) {
    return quoted(value) + " is not a count of output types (1-4)";
  }
  if (o.whole_answer == &GivenAnswers::value_bytes && whole != 4 && whole != 8) {
    return quoted(value) + " is not a value width: 8 (the model from version 09292 on) or 4";
  }
  return {};
}

// Stores one answer; the fault of its value, or empty.
std::string take(const OptionSpec& o, std::string_view value, GivenAnswers& a) {
  // In each branch the repeat test comes first, so a second --plot is a fault even with the same
  // name, and the answer is stored only once its value has passed. A failed value leaves the
  // answer unset.
  if (o.name_answer != nullptr) {
    if (a.*o.name_answer) return "given more than once";
    std::string fault = name_fault(value);
    if (fault.empty()) a.*o.name_answer = std::string(value);
    return fault;
  }
  if (o.real_answer != nullptr) {
    if (a.*o.real_answer) return "given more than once";
    float real = 0;
    std::string fault = number_fault(value, "one number", real);
    if (fault.empty()) a.*o.real_answer = real;
    return fault;
  }
  // No null test is needed: flags never reach take(), and names and reals have returned above, so
  // the whole-number pointer is the one left.
  if (a.*o.whole_answer) return "given more than once";
  if (o.whole_answer == &GivenAnswers::zone) {
    // The hemisphere form is tried first because the plain number check would refuse the letter:
    // 56S stores zone 56 and its hemisphere together. When this returns nothing, the text goes on
    // as an ordinary whole number and zone_hemisphere stays as it was.
    if (const std::optional<ZoneAnswer> zone = zone_with_hemisphere(value)) {
      a.zone = zone->zone;
      a.zone_hemisphere = zone->hemisphere;
      return {};
    }
  }
  std::int32_t whole = 0;
  std::string fault = number_fault(value, "one whole number", whole);
  // Stricter than the dialogue, which takes a year such as 98 and only remarks on it; here --year
  // 98 is a usage error.
  if (fault.empty() && o.whole_answer == &GivenAnswers::year && !four_digit_year(whole)) {
    return quoted(value) +
           " is not a four-digit year: give the year with all four digits (1000-9999)";
  }
  if (fault.empty()) fault = binary_shape_fault(o, value, whole);
  if (fault.empty()) a.*o.whole_answer = whole;
  return fault;
}

// Declared ahead because stdin_fault calls it before its definition.
CommandLine usage(std::string error);

// '-' names standard input for the plot file alone, and only where nothing is asked:
// the dialogue's answers come from standard input too.
CommandLine stdin_fault(const CommandLine& line) {
  // Runs after all arguments are read, since --plot - may come before the options that make the
  // answers complete. An unset optional never equals the dash, so options that were not given pass
  // both tests.
  const GivenAnswers& a = line.answers;
  if (a.plot == kStandardInputOption && !a.complete()) {
    return usage(
        "'--plot -' reads the plot file from standard input, where the dialogue "
        "would read its answers: give every answer as an option");
  }
  const std::pair<const char*, const std::optional<std::string>*> named[] = {
      {"--receptors", &a.receptors}, {"--air-quality", &a.air}, {"--districts", &a.districts}};
  // answer points to an optional, so *answer compares the optional itself and not its text;
  // nothing is dereferenced when it is unset.
  for (const auto& [option, answer] : named) {
    if (*answer == kStandardInputOption) {
      return usage("option " + quoted(option) +
                   ": '-' names standard input for the plot file alone, not this file");
    }
  }
  return line;
}

std::string unexpected(std::string_view arg) {
  return "unexpected argument " + quoted(arg) +
         " (every file is named by its option, such as --plot FILE)";
}

// Starts from a fresh CommandLine, so answers gathered before the fault are dropped and do not
// travel with the error.
CommandLine usage(std::string error) {
  CommandLine line;
  line.action = CommandLine::usage_error;
  line.error = std::move(error);
  return line;
}

}  // namespace

// Help and version return as soon as they are met: a fault before --help is still reported, one
// after it is never seen.
CommandLine parse_command_line(std::span<const std::string> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The end of the options, which scripts pass out of habit: what would follow is a
    // bare argument, and every file is named by its option.
    if (arg == "--") {
      // A closing -- with nothing behind it is accepted and goes on to the final check like any
      // other end of the list.
      if (i + 1 < args.size()) return usage(unexpected(args[i + 1]));
      break;
    }
    const OptionSpec* o = nullptr;
    std::string shown;  // the option as the user wrote it
    // A view into args, with no copy; this holds because args outlives the loop and take() copies
    // whatever it keeps.
    std::optional<std::string_view> value;
    if (arg.size() > 2 && arg.starts_with("--")) {
      // Only the first equals sign splits, so --plot=a=b names the file a=b. Without one, find
      // gives npos and substr returns the whole argument.
      const std::size_t equals = arg.find('=');
      shown = arg.substr(0, equals);
      o = find_long(std::string_view(shown).substr(2));
      if (equals != std::string::npos) value = std::string_view(arg).substr(equals + 1);
    } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
      // Short options stand alone: -h is looked up, while -hV is too long for this branch and
      // becomes an unknown option below.
      shown = arg;
      o = find_short(arg[1]);
    } else if (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9')) {
      // A longer argument that starts with a dash and a digit, such as -12, is left to the next
      // branch, which calls it an unexpected argument.
      return usage("unknown option " + quoted(arg));
    } else {
      return usage(unexpected(arg));
    }
    if (o == nullptr) return usage("unknown option " + quoted(shown));

    if (o->kind == Kind::help || o->kind == Kind::version) {
      if (value) return usage("option " + quoted(shown) + " takes no value");
      line.action = o->kind == Kind::help ? CommandLine::help : CommandLine::version;
      return line;
    }
    if (o->kind == Kind::flag) {
      if (value) return usage("option " + quoted(shown) + " takes no value");
      // A flag is a plain bool, so true already means it was given.
      if (line.answers.*o->flag_answer) {
        return usage("option " + quoted(shown) + ": given more than once");
      }
      line.answers.*o->flag_answer = true;
      continue;
    }
    if (!value) {
      // The next argument is the value, unless it is another long option.
      if (i + 1 < args.size() && !args[i + 1].starts_with("--")) value = args[++i];
    }
    // Catches both a missing value and an empty one, as in --year= with nothing after the sign.
    if (!value || value->empty()) return usage("option " + quoted(shown) + " needs a value");
    std::string fault = take(*o, *value, line.answers);
    if (!fault.empty()) return usage("option " + quoted(shown) + ": " + fault);
  }
  return stdin_fault(line);
}

std::string usage_text() {
  // The literals join into one at compile time; wrapping them in std::string is what lets the
  // platform's words on stopping be appended with +.
  return std::string(
             "Usage: tolvane-2 [OPTION]...\n"
             "Turns the hourly POST/plot file of an ISC or AERMOD dispersion run (of one year\n"
             "or several; plain text, or compressed with gzip or zstd) and a receptor file\n"
             "into an air quality file and a districts file.\n"
             "\n"
             "Without options every answer is asked at the console. Each option below but\n"
             "--subset, --flagpoles, --types and --value-bytes answers one question, which\n"
             "is then not asked. Given --plot, --receptors, --year, --zone, --air-quality and\n"
             "--districts, the run asks nothing and reads no input.\n"
             "\n"
             "  --plot FILE          the ISC or AERMOD plot (POST) file, with its header, of\n"
             "                       hourly (1-HR) concentrations (AVERAGE CONC on line 7);\n"
             "                       plain, gzip or zstd; - reads it from standard input, in\n"
             "                       one pass, when every other answer is an option too; or\n"
             "                       AERMOD's binary POSTFILE (UNFORM), known by its first\n"
             "                       record, plain, gzip or zstd: receptor k of the run is\n"
             "                       line k of the receptor file\n"
             "  --receptors FILE     the receptor file: a name, the UTM easting and northing\n"
             "                       per line (and with --flagpoles the flagpole height)\n"
             "  --factor F           divide every concentration by F (left out of a run that\n"
             "                       asks nothing: no conversion)\n"
             "  --year YYYY          the year of the simulation, four digits; of a plot file\n"
             "                       of several years, the year to read\n"
             "  --zone N             the UTM zone of the receptor coordinates; N followed by\n"
             "                       S (56S) for a southern zone\n"
             "  --air-quality FILE   the air quality file to write (overwritten)\n"
             "  --districts FILE     the districts file to write (overwritten)\n"
             "  --subset             the receptor file lists some of the plot file's\n"
             "                       receptors, in any order (no question of the dialogue);\n"
             "                       not for a binary POSTFILE\n"
             "  --flagpoles          each receptor line's fourth value is its flagpole height:\n"
             "                       receptors at one position take the AERMOD records whose\n"
             "                       ZFLAG equals theirs (no question of the dialogue)\n"
             "  --types N            a binary POSTFILE's output types, 1-4 (default 1): the\n"
             "                       concentration is the first, as the model writes CONC\n"
             "                       first\n"
             "  --value-bytes 8|4    a binary POSTFILE's value width (default 8; 4 before\n"
             "                       model version 09292)\n"
             "  -h, --help           show this help and exit\n"
             "  -V, --version        show the version and exit\n"
             "  --                   the end of the options; nothing may follow it\n"
             "\n"
             "A value may also follow an equals sign: --year=2004. File names hold at most\n"
             "200 characters; receptor names are cut to 25 bytes (12 in the air quality\n"
             "header), never inside a UTF-8 character. Receptors that no UTM zone holds get\n"
             "one warning on standard error at the end of the run.\n"
             "\n"
             "Exit status: 0 done, 1 the inputs disagree (receptor count, year, values\n"
             "averaged over more than an hour, no concentrations, no flagpole heights with\n"
             "--flagpoles, or a record that does not hold the hour it fills), 2 a file\n"
             "cannot be opened (or is no POSTFILE with its header), written or locked\n"
             "(standard output too), 4 an unreadable number, 8 a number out of range, 12 a\n"
             "file or the console input ended too early, 64 a usage error, 71 out of memory.\n") +
         platform::stop_words() + "\n";
}

std::string version_text() {
  // TOLVANE_VERSION must expand to a string literal, because it is joined to its neighbours by
  // literal concatenation.
  return "tolvane-2 " TOLVANE_VERSION "\n";
}

}  // namespace tolvane
