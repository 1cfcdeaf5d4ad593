// plotgen: writes a sample hourly plot file, laid out the way a dispersion model writes its
// POST/PLOT output (ISC's record, or AERMOD's with its extra columns, one year or several, one
// POSTFILE card or several naming the one file), and the receptor file that goes with it.
//
// The program is standalone on purpose (standard library only, none of the project's libraries), so
// that the files it writes are an independent input for the readers under test.
//
// Determinism: every value is a counter-based hash of (seed, receptor, hour), never a running
// generator state. A file of fewer hours is therefore a prefix of the full year's file, a receptor
// keeps its place and elevation whatever the count, and an injected fault changes exactly what it
// names. Coordinates, elevations and concentrations are held as integers (centimetres, units of
// 1e-5) and printed digit by digit, so the two files spell each coordinate with the same digits.
//
// Speed: one record is a copy of its receptor's ready-made line with the concentration and the date
// filled in, collected in a large buffer; files of 2000 receptors by 8760 hours (~1.6 GB) are
// normal benchmark inputs.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {
namespace {

constexpr const char* kUsage =
    "usage: plotgen OPTION...\n"
    "Writes a sample plot file and its receptor file (at least one option must be given).\n"
    "  -h, --help           show this help and exit\n"
    "  --plot FILE          plot file to write (default plotfile.txt)\n"
    "  --receptors FILE     receptor file to write (default receptors.txt)\n"
    "  --count N            number of receptors, 0 to 1000000 (default 4); from 100000 on\n"
    "                       line 5 shows the count as asterisks, as the model's I5 does\n"
    "  --year YYYY          year of the run, 1 to 9999 (default 1998); divisible by 4: 8784 hours\n"
    "  --years FIRST-LAST   consecutive years of the run, hour after hour in one file\n"
    "  --model isc|aermod   record layout of the model (default isc)\n"
    "  --exp                values to six significant digits, as FILEFORM EXP holds\n"
    "                       them; AERMOD writes them E13.6 (ISC keeps F13.5, for comparisons)\n"
    "  --types N            AERMOD output types, 1 to 6 (default 1): N values after the northing\n"
    "  --types LIST         AERMOD output types by name, in the model's order: CONC, DEPOS,\n"
    "                       DDEP, WDEP (e.g. CONC,DDEP,WDEP or DDEP,WDEP)\n"
    "  --groups N           N source groups (ALL, G2, ... G9) in one file, one header per card\n"
    "  --only-group K       write only group K of the N, as a file of that group's card alone\n"
    "  --averages LIST      averaging periods in hours, one card each (default 1), e.g. 1,24;\n"
    "                       each of 1, 2, 3, 4, 6, 8, 12, 24, in increasing order\n"
    "  --flagpoles          AERMOD: receptors in pairs at one position, the second of each pair\n"
    "                       on a 1.50 m flagpole; the receptor file gives every height fourth\n"
    "  --no-header          no header lines: line 1 is a data record (the model's NOHEADER)\n"
    "  --seed S             seed of every value, an unsigned 64-bit integer (default 1)\n"
    "  --hours H            write only the first H hours of the year (default all)\n"
    "  --lf                 end lines with a line feed only (default carriage return, line feed)\n"
    "  --unform             the binary POSTFILE (POSTFILE ... UNFORM) instead of the text: one\n"
    "                       record per hour and card, each value the real of its PLOT twin's text\n"
    "  --value-bytes 8|4    width of the binary form's reals (default 8; 4 before version 09292)\n"
    "faults:\n"
    "  --announce N         write N as the receptor count on line 5 (asterisks if it does not "
    "fit)\n"
    "  --missing-hour R,H   leave out receptor R's record of hour H (both from 1)\n"
    "  --bad-char L,C,X     put the character X at column C of line L of the plot file (from 1)\n"
    "  --unmatched R        write receptor R's easting 0.5 m off in the receptor file\n"
    "  --shift R            write receptor R's easting 0.01 m off in the receptor file, a "
    "different\n"
    "                       number that rounds to the same 32-bit float, so it still matches\n";

// Beyond what the five columns of the count field can hold (99999), as the model allows.
constexpr int kMaxCount = 1000000;

// The output types the model writes, in the order of their value columns.
struct OutputType {
  const char* name;   // the MODELOPT keyword
  const char* label;  // the column title on line 7
};
constexpr OutputType kOutputTypes[] = {
    {"CONC", "AVERAGE CONC"}, {"DEPOS", "TOTAL DEPO"}, {"DDEP", "DRY DEPO"}, {"WDEP", "WET DEPO"}};

// Averaging periods a POSTFILE card can name: the divisors of a day.
constexpr int kPeriods[] = {1, 2, 3, 4, 6, 8, 12, 24};
constexpr int kMaxGroups = 9;
constexpr std::int64_t kFlagpoleHeight = 150;  // centimetres, of the second receptor of a pair

struct Options {
  std::string plot_path = "plotfile.txt";
  std::string receptor_path = "receptors.txt";
  int count = 4;
  int year = 1998;  // the first year
  int last_year = 1998;
  bool aermod = false;
  bool exp = false;
  int types = 1;
  std::vector<int> named_types;  // indexes into kOutputTypes, when --types names them
  int groups = 1;
  std::optional<int> only_group;  // 1-based
  std::vector<int> averages{1};
  bool flagpoles = false;
  bool header = true;
  std::uint64_t seed = 1;
  std::optional<int> hours;
  bool lf_only = false;
  bool unform = false;
  int value_bytes = 8;
  std::optional<std::int64_t> announce;
  std::optional<std::pair<int, int>> missing;  // receptor, hour (1-based)
  struct BadChar {
    std::int64_t line;
    int column;
    char ch;
  };
  std::optional<BadChar> bad_char;
  std::optional<int> unmatched;
  std::optional<int> shifted;
};

// --- hashing ------------------------------------------------------------------------------------

// The splitmix64 finaliser: a bijection of 64 bits with good avalanche, used as a counter-based
// generator (hash of the counter) rather than as a stream.
std::uint64_t mix64(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Independent families of draws from one seed.
enum Stream : std::uint64_t {
  kSiteStream = 1,
  kWindStream,
  kWeatherStream,
  kHourStream,
  kNoiseStream,
  kTypeStream,
  kGroupStream
};

std::uint64_t draw(std::uint64_t seed, Stream stream, std::uint64_t a, std::uint64_t b = 0) {
  return mix64(mix64(mix64(seed ^ (stream * 0xd1b54a32d192ed03ULL)) + a) + b);
}

// Uniform in [0, 1).
double uniform(std::uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// Roughly standard normal: the sum of four uniform 16-bit pieces (Irwin-Hall), scaled to unit
// variance. Needs no library function, so it is the same on every platform.
double normalish(std::uint64_t bits) {
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += static_cast<double>((bits >> (16 * i)) & 0xffff) / 65535.0;
  return (sum - 2.0) * 1.7320508075688772;
}

// --- number formatting --------------------------------------------------------------------------

// Writes `scaled` (the value times 10^decimals) right-justified in `width` columns as Fw.d does,
// with a zero before the point of a value below one; a value too wide becomes asterisks.
void put_fixed(char* out, int width, std::int64_t scaled, int decimals) {
  char digits[32];
  int n = 0;
  std::uint64_t magnitude = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : scaled;
  for (int i = 0; i < decimals; ++i, magnitude /= 10)
    digits[n++] = static_cast<char>('0' + magnitude % 10);
  if (decimals > 0) digits[n++] = '.';
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (scaled < 0) digits[n++] = '-';
  if (n > width) {
    std::memset(out, '*', width);
    return;
  }
  std::memset(out, ' ', width - n);
  for (int i = 0; i < n; ++i) out[width - 1 - i] = digits[i];
}

std::string fixed_text(int width, std::int64_t scaled, int decimals) {
  std::string text(width, ' ');
  put_fixed(text.data(), width, scaled, decimals);
  return text;
}

// Iw: right-justified integer, asterisks when too wide.
std::string int_text(int width, std::int64_t value) {
  return fixed_text(width, value, 0);
}

// Aw: text right-justified in the field (the rightmost w characters when longer).
std::string a_text(int width, std::string_view text) {
  if (static_cast<int>(text.size()) >= width) return std::string(text.substr(text.size() - width));
  return std::string(width - text.size(), ' ') + std::string(text);
}

// The shortest plain decimal of centimetres, with exactly two decimals: 43105037 -> "431050.37".
std::string centi_text(std::int64_t centi) {
  std::string text = fixed_text(24, centi, 2);
  return text.substr(text.find_first_not_of(' '));
}

// The 32-bit float a decimal text becomes through a double, as the readers convert numbers.
float as_float(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return static_cast<float>(value);
}

// --- calendar -----------------------------------------------------------------------------------

// Divisible by 4 is a leap year here, with no century exception, as the model's year counting has
// it.
bool is_leap(int year) {
  return year % 4 == 0;
}
int hours_in_year(int year) {
  return (is_leap(year) ? 366 : 365) * 24;
}

int hours_in_years(int first, int last) {
  int hours = 0;
  for (int year = first; year <= last; ++year) hours += hours_in_year(year);
  return hours;
}

// YYMMDDHH of every hour of the years, the hours of a day counted 01 to 24.
std::vector<std::array<char, 8>> hour_labels(int first, int last, int hours) {
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::vector<std::array<char, 8>> labels;
  labels.reserve(hours);
  for (int year = first; year <= last; ++year) {
    const int yy = year % 100;
    for (int month = 1; month <= 12; ++month) {
      const int days = kMonthDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
      for (int day = 1; day <= days; ++day) {
        for (int hour = 1; hour <= 24; ++hour) {
          if (static_cast<int>(labels.size()) == hours) return labels;
          const int stamp = ((yy * 100 + month) * 100 + day) * 100 + hour;
          std::array<char, 8> label;
          for (int i = 7, v = stamp; i >= 0; --i, v /= 10) {
            label[i] = static_cast<char>('0' + v % 10);
          }
          labels.push_back(label);
        }
      }
    }
  }
  return labels;
}

// --- receptors and their concentrations
// -----------------------------------------------------------

// The receptor grid: rows of kRowWidth receptors, kSpacing apart, each moved by a few centimetres
// to a few metres so that the coordinates carry decimals. A single stack emits the plume.
constexpr std::int64_t kOriginEast = 43105000;  // centimetres
constexpr std::int64_t kOriginNorth = 418000000;
constexpr std::int64_t kSpacing = 10000;
constexpr int kRowWidth = 40;
constexpr double kStackEast = 433000.0;
constexpr double kStackNorth = 4180950.0;

struct Receptor {
  std::string name;
  std::int64_t east = 0;  // centimetres
  std::int64_t north = 0;
  std::int64_t elevation = 0;
  std::int64_t flagpole = 0;  // centimetres
  double level = 0;           // mean concentration under the plume's axis
  double bearing = 0;         // degrees clockwise from north, seen from the stack
};

// With `flagpoles`, every second receptor stands where the one before it stands, on a flagpole.
std::vector<Receptor> lay_receptors(int count, std::uint64_t seed, bool flagpoles) {
  std::vector<Receptor> receptors(count);
  for (int k = 0; k < count; ++k) {
    Receptor& r = receptors[k];
    const int number = k + 1;
    // Every third name is quoted and holds a blank, the others are plain words.
    char name[32];
    if (number % 3 == 0) {
      std::snprintf(name, sizeof name, "RECEPTOR %d", number);
    } else {
      std::snprintf(name, sizeof name, "R%04d", number);
    }
    if (flagpoles && k % 2 == 1) {
      r = receptors[k - 1];
      r.name = name;
      r.flagpole = kFlagpoleHeight;
      continue;
    }
    r.name = name;
    const std::uint64_t site = draw(seed, kSiteStream, k);
    r.east = kOriginEast + (k % kRowWidth) * kSpacing + static_cast<std::int64_t>(site % 1000);
    r.north =
        kOriginNorth + (k / kRowWidth) * kSpacing + static_cast<std::int64_t>((site >> 10) % 1000);
    r.elevation = 12000 + static_cast<std::int64_t>((site >> 20) % 9000);
    const double dx = static_cast<double>(r.east) / 100 - kStackEast;
    const double dy = static_cast<double>(r.north) / 100 - kStackNorth;
    r.level = 60.0 * std::pow(1000.0 / (std::hypot(dx, dy) + 300.0), 1.5);
    r.bearing = std::atan2(dx, dy) * (180.0 / 3.141592653589793);
  }
  return receptors;
}

// The weather of one hour: where the plume goes and how strongly it is diluted.
struct Weather {
  double wind_to = 0;  // degrees clockwise from north
  double strength = 0;
};

std::vector<Weather> weather_of_year(int hours, std::uint64_t seed) {
  std::vector<Weather> weather(hours);
  for (int h = 0; h < hours; ++h) {
    // The wind turns every six hours and wanders a little in between.
    const double wind = uniform(draw(seed, kWindStream, h / 6)) * 360.0 +
                        (uniform(draw(seed, kHourStream, h)) - 0.5) * 40.0;
    // Stable nights keep the plume concentrated, sunny afternoons mix it away.
    const int hour_of_day = h % 24 + 1;
    const double daily = 1.4 + 0.8 * std::cos((hour_of_day - 3) * (3.141592653589793 / 12.0));
    weather[h] = {wind, daily * std::exp(0.5 * normalish(draw(seed, kWeatherStream, h)))};
  }
  return weather;
}

// The hour's concentration at the receptor in units of 1e-5: log-normal scatter around a plume
// that misses the receptors upwind of the stack entirely (exact zeros).
std::int64_t concentration(const Receptor& r, const Weather& w, std::uint64_t noise_bits) {
  double off_axis = std::fabs(std::fmod(r.bearing - w.wind_to, 360.0));
  if (off_axis > 180.0) off_axis = 360.0 - off_axis;
  if (off_axis > 130.0) return 0;
  const double spread = off_axis / 70.0;
  const double value =
      r.level * w.strength * std::exp(0.6 * normalish(noise_bits) - spread * spread);
  constexpr double kCap = 99999.99999;  // keeps every value inside F13.5
  return static_cast<std::int64_t>(std::min(value, kCap) * 1e5 + 0.5);
}

// The value of an extra output type (a deposition, say) in units of 1e-5: a share of the
// concentration.
std::int64_t extra_value(std::int64_t concentration, std::uint64_t bits) {
  return static_cast<std::int64_t>(static_cast<double>(concentration) * uniform(bits) * 0.1);
}

// A source group's share of the stack's concentration at one hour and receptor: the first group
// (ALL) holds all of it, the others a part.
std::int64_t group_value(std::int64_t concentration, int group, std::uint64_t bits) {
  if (group == 0) return concentration;
  return static_cast<std::int64_t>(static_cast<double>(concentration) *
                                   (0.2 + 0.7 * uniform(bits)) / group);
}

// A value in units of 1e-5 kept to six significant digits, rounded half up: what an E13.6
// field holds of it. Below 10 it has no more digits than that.
std::int64_t six_digits(std::int64_t scaled) {
  std::int64_t unit = 1;
  while (scaled / unit >= 1000000) unit *= 10;
  return (scaled + unit / 2) / unit * unit;
}

// Ew.d of a value in units of 1e-5 (at most d significant digits): 0.ddddddE+xx, right-justified.
void put_exponent(char* out, int width, std::int64_t scaled, int decimals) {
  std::string text;
  if (scaled == 0) {
    text = "0." + std::string(decimals, '0') + "E+00";
  } else {
    std::string digits = std::to_string(scaled < 0 ? -scaled : scaled);
    const int exponent = static_cast<int>(digits.size()) - 5;  // value = 0.digits x 10^exponent
    digits.resize(decimals, '0');
    char tail[8];
    std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+',
                  exponent < 0 ? -exponent : exponent);
    text = std::string(scaled < 0 ? "-" : "") + "0." + digits + tail;
  }
  if (static_cast<int>(text.size()) > width) {
    std::memset(out, '*', width);
    return;
  }
  std::memset(out, ' ', width - text.size());
  std::memcpy(out + width - text.size(), text.data(), text.size());
}

// --- the plot file ------------------------------------------------------------------------------

// The record of the model, field by field: ISC's (3(1X,F13.5),1X,F8.2,2X,A6,2X,A8,2X,I8.8,2X,A8)
// of 89 columns, or AERMOD's (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8) of 107, where each
// output type after the first adds a 14-column value after the concentration.
struct RecordField {
  enum Kind { east, north, value, extra, elevation, hill, flag, average, group, date, network };
  Kind kind;
  int first;  // column
  int width;
  const char* title;
};

struct RecordShape {
  std::vector<RecordField> fields;
  int width = 0;
  std::string format;  // the FORMAT list of line 6
};

// A value column: its title on line 7, and which draw of kTypeStream makes it from the
// concentration (0: the concentration itself).
struct ValueColumn {
  const char* title;
  int draw;
};

std::vector<ValueColumn> value_columns(const Options& o) {
  std::vector<ValueColumn> columns;
  if (o.named_types.empty()) {
    columns.push_back({kOutputTypes[0].label, 0});
    for (int t = 1; t < o.types; ++t) columns.push_back({"DEPOSITION", t});
  } else {
    for (int type : o.named_types) columns.push_back({kOutputTypes[type].label, type});
  }
  return columns;
}

// One POSTFILE card: an averaging period and a source group (0-based).
struct Card {
  int period;
  int group;
};

std::vector<Card> cards_of(const Options& o) {
  std::vector<Card> cards;
  for (int period : o.averages) {
    for (int g = 0; g < o.groups; ++g) {
      if (!o.only_group || *o.only_group == g + 1) cards.push_back({period, g});
    }
  }
  return cards;
}

std::string group_name(int group) {
  return group == 0 ? "ALL" : "G" + std::to_string(group + 1);
}

std::string period_name(int period) {
  return std::to_string(period) + "-HR";
}

RecordShape record_shape(const Options& o) {
  RecordShape shape;
  int column = 1;
  auto field = [&](int gap, RecordField::Kind kind, int width, const char* title) {
    shape.fields.push_back({kind, column + gap, width, title});
    column += gap + width;
  };
  field(1, RecordField::east, 13, "X");
  field(1, RecordField::north, 13, "Y");
  const std::vector<ValueColumn> values = value_columns(o);
  field(1, RecordField::value, 13, values[0].title);
  for (std::size_t t = 1; t < values.size(); ++t) field(1, RecordField::extra, 13, values[t].title);
  field(1, RecordField::elevation, 8, "ZELEV");
  if (o.aermod) {
    field(1, RecordField::hill, 8, "ZHILL");
    field(1, RecordField::flag, 8, "ZFLAG");
  }
  field(2, RecordField::average, 6, "AVE");
  field(2, RecordField::group, 8, "GRP");
  field(2, RecordField::date, 8, "DATE");
  field(2, RecordField::network, 8, "NET ID");
  shape.width = column - 1;

  const std::size_t n = values.size();
  const std::string reals = !o.exp   ? std::to_string(n + 2) + "(1X,F13.5)"
                            : n == 1 ? "2(1X,F13.5),1X,E13.6"
                                     : "2(1X,F13.5)," + std::to_string(n) + "(1X,E13.6)";
  shape.format =
      "(" + reals + (o.aermod ? ",3(1X,F8.2)" : ",1X,F8.2") + ",2X,A6,2X,A8,2X,I8.8,2X,A8)";
  return shape;
}

const RecordField& field_of(const RecordShape& shape, RecordField::Kind kind) {
  for (const RecordField& f : shape.fields) {
    if (f.kind == kind) return f;
  }
  return shape.fields.front();
}

// A value field of the record: F13.5, or E13.6 in an AERMOD file with --exp.
void put_value(char* out, const Options& o, std::int64_t scaled) {
  if (o.exp && o.aermod) {
    put_exponent(out, 13, scaled, 6);
  } else {
    put_fixed(out, 13, scaled, 5);
  }
}

// The record of a receptor on a card with everything but the values and the date.
std::string record_template(const Options& o, const RecordShape& shape, const Card& card,
                            const Receptor& r, std::string_view eol) {
  // ISC writes its texts right-justified; AERMOD writes fixed-length texts, blank-padded on the
  // right.
  const auto text = [&](char* at, int width, std::string_view value) {
    const std::string field = o.aermod
                                  ? (std::string(value) + std::string(width, ' ')).substr(0, width)
                                  : a_text(width, value);
    std::memcpy(at, field.data(), width);
  };
  std::string line(shape.width, ' ');
  for (const RecordField& f : shape.fields) {
    char* at = line.data() + f.first - 1;
    switch (f.kind) {
      case RecordField::east:
        put_fixed(at, f.width, r.east * 1000, 5);
        break;
      case RecordField::north:
        put_fixed(at, f.width, r.north * 1000, 5);
        break;
      case RecordField::elevation:
      case RecordField::hill:
        put_fixed(at, f.width, r.elevation, 2);
        break;
      case RecordField::flag:
        put_fixed(at, f.width, r.flagpole, 2);
        break;
      case RecordField::average:
        text(at, f.width, period_name(card.period));
        break;
      case RecordField::group:
        text(at, f.width, group_name(card.group));
        break;
      case RecordField::network:
        text(at, f.width, "UTMGRID");
        break;
      default:
        break;
    }
  }
  return line + std::string(eol);
}

std::string years_text(const Options& o) {
  return o.last_year == o.year
             ? "year " + std::to_string(o.year)
             : "years " + std::to_string(o.year) + "-" + std::to_string(o.last_year);
}

// The modelling options of line 3: the output types, then the terrain and the flagpoles.
std::string modelling_options(const Options& o) {
  std::string types;
  if (o.named_types.empty()) {
    types = o.types > 1 ? "  CONC  DDEP  WDEP" : "  CONC";
  } else {
    for (int type : o.named_types) types += std::string("  ") + kOutputTypes[type].name;
  }
  return "* MODELING OPTIONS USED: RegDFAULT" + types + "  ELEV  FLGPOL";
}

// Eight lines per card, one card after the other.
std::vector<std::string> header_lines(const Options& o, const RecordShape& shape, int hours) {
  if (!o.header || o.unform) return {};
  // Column titles centred over their fields and underlined field by field.
  std::string titles(shape.width, ' ');
  std::string rules(shape.width, ' ');
  titles[0] = rules[0] = '*';
  for (const RecordField& f : shape.fields) {
    const int length = static_cast<int>(std::strlen(f.title));
    titles.replace(f.first - 1 + (f.width - length) / 2, length, f.title);
    rules.replace(f.first - 1, f.width, std::string(f.width, '_'));
  }
  titles.erase(titles.find_last_not_of(' ') + 1);

  const std::int64_t announced = o.announce.value_or(o.count);
  const std::string title = "tolvane-2 sample plot file, seed " + std::to_string(o.seed);
  const std::string grid = std::to_string(o.count) + " receptors on a 100 m UTM grid, " +
                           years_text(o) + ", " + std::to_string(hours) + " hours";
  std::vector<std::string> lines;
  for (const Card& card : cards_of(o)) {
    if (o.aermod) {
      lines.push_back("* AERMOD ( 23132): " + title + "   01/01/26");
      lines.push_back("* AERMET ( 22112): " + grid + "   00:00:00");
      lines.push_back(modelling_options(o));
    } else {
      lines.push_back("*  " + title);
      lines.push_back("*  " + grid);
      lines.push_back("*  concentrations of one stack in micrograms per cubic metre");
    }
    lines.push_back("*         POST/PLOT FILE OF CONCURRENT " + int_text(2, card.period) +
                    "-HR VALUES FOR SOURCE GROUP: " + group_name(card.group));
    lines.push_back("*         FOR A TOTAL OF " + int_text(5, announced) + " RECEPTORS.");
    lines.push_back("*         FORMAT: " + shape.format);
    lines.push_back(titles);
    lines.push_back(rules);
  }
  return lines;
}

// Collects lines in a large buffer and writes it out in big blocks; can overwrite one character
// of one line on its way out.
class LineSink {
 public:
  LineSink(std::FILE* file, std::optional<Options::BadChar> bad) : file_(file), bad_(bad) {
    buffer_.resize(kBufferSize);
  }

  // Space for one line of at most `size` bytes; `commit` takes it.
  char* reserve(std::size_t size) {
    if (used_ + size > buffer_.size()) flush();
    return buffer_.data() + used_;
  }
  void commit(std::size_t size) {
    ++line_;
    if (bad_ && bad_->line == line_) buffer_[used_ + bad_->column - 1] = bad_->ch;
    used_ += size;
  }
  void put(std::string_view line) {
    std::memcpy(reserve(line.size()), line.data(), line.size());
    commit(line.size());
  }
  bool finish() {
    flush();
    return ok_;
  }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{8} << 20;
  void flush() {
    if (used_ != 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) ok_ = false;
    used_ = 0;
  }

  std::FILE* file_;
  std::optional<Options::BadChar> bad_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::int64_t line_ = 0;
  bool ok_ = true;
};

// The binary form's record of one hour and card, as the model's unformatted WRITE gives it: a
// 4-byte little-endian length, KURDAT (YYMMDDHH) and the period as 4-byte integers, the group name
// in 8 characters, the values type after type (receptor after receptor within a type), and the
// length again. Each value is the real that its text in the PLOT twin reads as.
class UnformRecord {
 public:
  UnformRecord(const Options& o, std::size_t receptors, std::size_t types)
      : o_(o), receptors_(receptors), bytes_(16 + receptors * types * o.value_bytes) {
    record_.resize(bytes_ + 8);
  }
  void set_value(std::size_t type, std::size_t receptor, std::int64_t scaled) {
    char text[13];
    put_value(text, o_, scaled);
    std::string_view digits(text, sizeof text);
    digits.remove_prefix(digits.find_first_not_of(' '));
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    char* at = record_.data() + 4 + 16 + (type * receptors_ + receptor) * o_.value_bytes;
    if (o_.value_bytes == 4) {
      const float single = static_cast<float>(value);
      std::uint32_t bits;
      std::memcpy(&bits, &single, 4);
      put_le(at, bits, 4);
    } else {
      std::uint64_t bits;
      std::memcpy(&bits, &value, 8);
      put_le(at, bits, 8);
    }
  }
  // The whole record of the hour labelled `label` on `card`.
  std::string_view finish(const std::array<char, 8>& label, const Card& card) {
    std::uint64_t date = 0;
    for (char c : label) date = date * 10 + static_cast<std::uint64_t>(c - '0');
    put_le(record_.data(), bytes_, 4);
    put_le(record_.data() + 4, date, 4);
    put_le(record_.data() + 8, static_cast<std::uint64_t>(card.period), 4);
    const std::string group = (group_name(card.group) + std::string(8, ' ')).substr(0, 8);
    std::memcpy(record_.data() + 12, group.data(), 8);
    put_le(record_.data() + 4 + bytes_, bytes_, 4);
    return record_;
  }

 private:
  static void put_le(char* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(value >> (8 * i) & 0xff);
  }

  const Options& o_;
  std::size_t receptors_;
  std::size_t bytes_;
  std::string record_;
};

// Hour by hour, the records of every card whose period ends at that hour, card after card, each in
// receptor order. A period's value is the mean of its hours' values.
bool write_plot(std::FILE* file, const Options& o, const RecordShape& shape,
                const std::vector<Receptor>& receptors, int hours,
                const std::vector<std::string>& header) {
  const std::string_view eol = o.lf_only ? "\n" : "\r\n";
  LineSink sink(file, o.bad_char);
  for (const std::string& line : header) sink.put(line + std::string(eol));

  const std::vector<Card> cards = cards_of(o);
  const std::vector<ValueColumn> values = value_columns(o);
  const std::size_t types = values.size();
  std::vector<std::vector<std::string>> templates(cards.size());
  for (std::size_t c = 0; c < cards.size(); ++c) {
    for (const Receptor& r : receptors) {
      templates[c].push_back(record_template(o, shape, cards[c], r, eol));
    }
  }
  std::vector<std::uint64_t> noise_keys;
  for (std::size_t k = 0; k < receptors.size(); ++k) {
    noise_keys.push_back(draw(o.seed, kNoiseStream, k));
  }
  // The running sums of the longer periods, per card, receptor and value column.
  std::vector<std::vector<std::int64_t>> sums(cards.size());
  for (std::size_t c = 0; c < cards.size(); ++c) {
    if (cards[c].period > 1) sums[c].assign(receptors.size() * types, 0);
  }
  const std::vector<Weather> weather = weather_of_year(hours, o.seed);
  const std::vector<std::array<char, 8>> labels = hour_labels(o.year, o.last_year, hours);
  const std::size_t size = shape.width + eol.size();
  const int value_at = field_of(shape, RecordField::value).first - 1;
  const int date_at = field_of(shape, RecordField::date).first - 1;
  const auto rounded = [&](std::int64_t value) { return o.exp ? six_digits(value) : value; };
  std::vector<std::int64_t> hourly(types);
  UnformRecord binary(o, receptors.size(), types);

  for (int h = 0; h < hours; ++h) {
    for (std::size_t c = 0; c < cards.size(); ++c) {
      const Card& card = cards[c];
      const bool ends = (h + 1) % card.period == 0;
      for (std::size_t k = 0; k < receptors.size(); ++k) {
        const std::int64_t stack =
            concentration(receptors[k], weather[h], mix64(noise_keys[k] + h));
        const std::int64_t value = rounded(
            card.group == 0 ? stack
                            : group_value(stack, card.group,
                                          draw(o.seed, kGroupStream, k, h * 16 + card.group)));
        for (std::size_t t = 0; t < types; ++t) {
          hourly[t] = values[t].draw == 0
                          ? value
                          : rounded(extra_value(
                                value, draw(o.seed, kTypeStream, k, h * 8 + values[t].draw)));
        }
        if (card.period > 1) {
          std::int64_t* sum = sums[c].data() + k * types;
          for (std::size_t t = 0; t < types; ++t) {
            sum[t] += hourly[t];
            if (ends) {
              hourly[t] = rounded((sum[t] + card.period / 2) / card.period);
              sum[t] = 0;
            }
          }
        }
        if (!ends) continue;
        if (o.unform) {
          for (std::size_t t = 0; t < types; ++t) binary.set_value(t, k, hourly[t]);
          continue;
        }
        if (c == 0 && o.missing && o.missing->first == static_cast<int>(k) + 1 &&
            o.missing->second == h + 1) {
          continue;
        }
        char* line = sink.reserve(size);
        std::memcpy(line, templates[c][k].data(), size);
        for (std::size_t t = 0; t < types; ++t) put_value(line + value_at + 14 * t, o, hourly[t]);
        std::memcpy(line + date_at, labels[h].data(), 8);
        sink.commit(size);
      }
      if (o.unform && (h + 1) % card.period == 0) sink.put(binary.finish(labels[h], card));
    }
  }
  return sink.finish();
}

// --- the receptor file
// ----------------------------------------------------------------------------

// The easting text of a receptor as the receptor file carries it, with the requested faults.
std::string receptor_easting(const Options& o, const Receptor& r, int number) {
  std::int64_t east = r.east;
  if (o.unmatched == number) east += 50;
  if (o.shifted == number) {
    // A neighbour one centimetre away rounds to the same float, since floats are 1/32 m apart at
    // the grid's eastings (any easting from 262144 m on has a spacing above 0.02 m).
    const float target = as_float(centi_text(east));
    for (std::int64_t step : {1, -1}) {
      if (as_float(centi_text(east + step)) == target) return centi_text(east + step);
    }
  }
  return centi_text(east);
}

bool write_receptors(std::FILE* file, const Options& o, const std::vector<Receptor>& receptors) {
  const std::string eol = o.lf_only ? "\n" : "\r\n";
  LineSink sink(file, std::nullopt);
  for (std::size_t k = 0; k < receptors.size(); ++k) {
    const Receptor& r = receptors[k];
    const std::string east = receptor_easting(o, r, static_cast<int>(k) + 1);
    const std::string north = centi_text(r.north);
    const bool quoted = r.name.find(' ') != std::string::npos;
    // Quoted names are followed by commas, plain ones by blanks: both separators occur.
    const std::string separator = quoted ? ", " : " ";
    std::string line = quoted ? "'" + r.name + "'" : r.name;
    line += separator + east + separator + north;
    if (o.flagpoles) line += separator + centi_text(r.flagpole);
    sink.put(line + eol);
  }
  return sink.finish();
}

// --- command line -------------------------------------------------------------------------------

template <typename T>
bool parse_number(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// "A,B" into two integers.
bool parse_pair(std::string_view text, int& a, int& b) {
  const std::size_t comma = text.find(',');
  return comma != std::string_view::npos && parse_number(text.substr(0, comma), a) &&
         parse_number(text.substr(comma + 1), b);
}

// "LINE,COL,CH": CH is the single character after the second comma, which may be a comma itself.
bool parse_bad_char(std::string_view text, Options::BadChar& bad) {
  const std::size_t first = text.find(',');
  if (first == std::string_view::npos) return false;
  const std::size_t second = text.find(',', first + 1);
  if (second == std::string_view::npos || text.size() != second + 2) return false;
  bad.ch = text[second + 1];
  return parse_number(text.substr(0, first), bad.line) &&
         parse_number(text.substr(first + 1, second - first - 1), bad.column);
}

// A count of types (1 to 6), or their names in the model's order, each once.
bool parse_types(std::string_view text, Options& o) {
  o.named_types.clear();
  if (parse_number(text, o.types)) return o.types >= 1 && o.types <= 6;
  for (std::string_view rest = text;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    int type = 0;
    while (type < 4 && name != kOutputTypes[type].name) ++type;
    if (type == 4 || (!o.named_types.empty() && type <= o.named_types.back())) return false;
    o.named_types.push_back(type);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  o.types = static_cast<int>(o.named_types.size());
  return true;
}

// Hours of the averaging periods, each a divisor of the day, in increasing order.
bool parse_averages(std::string_view text, std::vector<int>& averages) {
  averages.clear();
  for (std::string_view rest = text;;) {
    const std::size_t comma = rest.find(',');
    int period = 0;
    if (!parse_number(rest.substr(0, comma), period) ||
        std::find(std::begin(kPeriods), std::end(kPeriods), period) == std::end(kPeriods) ||
        (!averages.empty() && period <= averages.back())) {
      return false;
    }
    averages.push_back(period);
    if (comma == std::string_view::npos) return true;
    rest = rest.substr(comma + 1);
  }
}

// An error message for bad usage, or nothing.
std::optional<std::string> parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("--")) return "unexpected argument " + std::string(arg);
    std::string_view value;
    bool has_value = false;
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    if (arg == "--lf" && !has_value) {
      o.lf_only = true;
      continue;
    }
    if (arg == "--exp" && !has_value) {
      o.exp = true;
      continue;
    }
    if (arg == "--flagpoles" && !has_value) {
      o.flagpoles = true;
      continue;
    }
    if (arg == "--unform" && !has_value) {
      o.unform = true;
      continue;
    }
    if (arg == "--no-header" && !has_value) {
      o.header = false;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= argc) return "missing value after " + std::string(arg);
      value = argv[++i];
    }
    const std::string bad = "bad value for " + std::string(arg) + ": " + std::string(value);
    int n = 0;
    int m = 0;
    if (arg == "--plot") {
      o.plot_path = value;
    } else if (arg == "--receptors") {
      o.receptor_path = value;
    } else if (arg == "--count") {
      if (!parse_number(value, o.count) || o.count < 0 || o.count > kMaxCount) return bad;
    } else if (arg == "--year") {
      if (!parse_number(value, o.year) || o.year < 1 || o.year > 9999) return bad;
      o.last_year = o.year;
    } else if (arg == "--years") {
      const std::size_t dash = value.find('-');
      if (dash == std::string_view::npos || !parse_number(value.substr(0, dash), o.year) ||
          !parse_number(value.substr(dash + 1), o.last_year) || o.year < 1 || o.last_year > 9999 ||
          o.last_year < o.year || o.last_year - o.year >= 100) {
        return bad;
      }
    } else if (arg == "--model") {
      if (value != "isc" && value != "aermod") return bad;
      o.aermod = value == "aermod";
    } else if (arg == "--types") {
      if (!parse_types(value, o)) return bad;
    } else if (arg == "--value-bytes") {
      if (!parse_number(value, o.value_bytes) || (o.value_bytes != 4 && o.value_bytes != 8)) {
        return bad;
      }
    } else if (arg == "--groups") {
      if (!parse_number(value, o.groups) || o.groups < 1 || o.groups > kMaxGroups) return bad;
    } else if (arg == "--only-group") {
      if (!parse_number(value, n)) return bad;
      o.only_group = n;
    } else if (arg == "--averages") {
      if (!parse_averages(value, o.averages)) return bad;
    } else if (arg == "--seed") {
      if (!parse_number(value, o.seed)) return bad;
    } else if (arg == "--hours") {
      if (!parse_number(value, n) || n < 0) return bad;
      o.hours = n;
    } else if (arg == "--announce") {
      std::int64_t announced = 0;
      if (!parse_number(value, announced)) return bad;
      o.announce = announced;
    } else if (arg == "--missing-hour") {
      if (!parse_pair(value, n, m)) return bad;
      o.missing = {n, m};
    } else if (arg == "--bad-char") {
      Options::BadChar bad_char{};
      if (!parse_bad_char(value, bad_char)) return bad;
      o.bad_char = bad_char;
    } else if (arg == "--unmatched") {
      if (!parse_number(value, n)) return bad;
      o.unmatched = n;
    } else if (arg == "--shift") {
      if (!parse_number(value, n)) return bad;
      o.shifted = n;
    } else {
      return "unknown option " + std::string(arg);
    }
  }

  // Checks that need the whole command line.
  const bool conc_alone = o.named_types.size() == 1 && o.named_types[0] == 0;
  if ((o.types > 1 || (!o.named_types.empty() && !conc_alone)) && !o.aermod) {
    return "--types needs --model aermod";
  }
  if (o.unform && (o.missing || o.bad_char)) {
    return "--missing-hour and --bad-char are faults of the text form, not of --unform";
  }
  if (o.flagpoles && !o.aermod) return "--flagpoles needs --model aermod (ISC has no ZFLAG)";
  if (o.only_group && (*o.only_group < 1 || *o.only_group > o.groups)) {
    return "--only-group names no group of --groups";
  }
  const int year_hours = hours_in_years(o.year, o.last_year);
  if (o.hours.value_or(0) > year_hours) {
    return "--hours " + std::to_string(*o.hours) + " is more than the " +
           std::to_string(year_hours) + " hours of " + years_text(o);
  }
  const int hours = o.hours.value_or(year_hours);
  const auto is_receptor = [&](std::optional<int> r) { return !r || (*r >= 1 && *r <= o.count); };
  // The record left out is one of the first card's.
  if (o.missing && (!is_receptor(o.missing->first) || o.missing->second < 1 ||
                    o.missing->second > hours || o.missing->second % o.averages[0] != 0)) {
    return "--missing-hour names no record of the file";
  }
  if (!is_receptor(o.unmatched)) return "--unmatched names no receptor";
  if (!is_receptor(o.shifted)) return "--shift names no receptor";
  return std::nullopt;
}

// The bad character must land inside a line of the file.
std::optional<std::string> check_bad_char(const Options& o, const RecordShape& shape, int hours,
                                          const std::vector<std::string>& header) {
  if (!o.bad_char) return std::nullopt;
  const Options::BadChar& bad = *o.bad_char;
  std::int64_t records = o.missing ? -1 : 0;
  for (const Card& card : cards_of(o)) records += std::int64_t{o.count} * (hours / card.period);
  const std::int64_t lines = static_cast<std::int64_t>(header.size()) + records;
  if (bad.line < 1 || bad.line > lines)
    return "--bad-char line " + std::to_string(bad.line) + " is not in the file";
  const std::size_t length = bad.line <= static_cast<std::int64_t>(header.size())
                                 ? header[bad.line - 1].size()
                                 : static_cast<std::size_t>(shape.width);
  if (bad.column < 1 || static_cast<std::size_t>(bad.column) > length) {
    return "--bad-char column " + std::to_string(bad.column) + " is not in line " +
           std::to_string(bad.line);
  }
  return std::nullopt;
}

bool write_file(const std::string& path, const auto& write) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "plotgen: cannot create %s\n", path.c_str());
    return false;
  }
  const bool written = write(file);
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "plotgen: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // Every option has a default, but a call without any is taken for a mistake: it
  // would overwrite receptors.txt in the current folder.
  if (argc <= 1) {
    std::fprintf(stderr, "plotgen: no options given, so nothing is written\n%s", kUsage);
    return 2;
  }
  Options o;
  std::optional<std::string> error = parse_options(argc, argv, o);
  const int hours = o.hours.value_or(hours_in_years(o.year, o.last_year));
  const RecordShape shape = record_shape(o);
  const std::vector<std::string> header = header_lines(o, shape, hours);
  if (!error) error = check_bad_char(o, shape, hours, header);
  if (error) {
    std::fprintf(stderr, "plotgen: %s\n%s", error->c_str(), kUsage);
    return 2;
  }

  const std::vector<Receptor> receptors = lay_receptors(o.count, o.seed, o.flagpoles);
  const bool ok =
      write_file(o.receptor_path, [&](std::FILE* f) { return write_receptors(f, o, receptors); }) &&
      write_file(o.plot_path,
                 [&](std::FILE* f) { return write_plot(f, o, shape, receptors, hours, header); });
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
  return tolvane::run(argc, argv);
}
