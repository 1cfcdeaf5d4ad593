#include "run/checks.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "inputs/unform.hpp"
#include "outputs/airquality.hpp"
#include "outputs/districts.hpp"
#include "records/free.hpp"
#include "system/platform.hpp"

namespace tolvane {

namespace {

// The file a name stands for: an existing name by its device and inode; a name not
// yet created by its folder's identity and its last component, so that x and ./x
// are one file before either exists.
struct FileIdentity {
  bool known = false;
  platform::NodeIdentity node;
  std::string leaf;  // empty for an existing file
};

// A symbolic link whose target does not exist yet would be created through: follow
// it to the name it points at.
std::string follow_dangling_links(std::string name) {
  for (int depth = 0; depth < 40; ++depth) {
    const std::optional<std::string> link = platform::link_target(name);
    if (!link) break;
    const std::string& target = *link;
    std::size_t slash = name.find_last_of('/');
    if (target.front() == '/' || slash == std::string::npos) {
      name = target;
    } else {
      name = name.substr(0, slash + 1) + target;
    }
  }
  return name;
}

FileIdentity identify(const std::string& given) {
  FileIdentity id;
  if (const auto node = platform::node_identity(given)) {
    id.known = true;
    id.node = *node;
    return id;
  }
  const std::string name = follow_dangling_links(given);
  const std::size_t leaf = platform::leaf_start(name);
  const auto node = platform::node_identity(leaf == 0 ? std::string(".") : name.substr(0, leaf));
  if (!node) return id;
  id.known = true;
  id.node = *node;
  id.leaf = name.substr(leaf);
  return id;
}

// Two names of one character device (/dev/null) are no collision: nothing written
// to it can spoil the other output.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && !a.node.character_device && a.node.device == b.node.device &&
         a.node.node == b.node.node && platform::same_leaf(a.leaf, b.leaf);
}

// An output name that names a file already in use would destroy it, or the other
// output, while the run writes: refused like a file that cannot be opened.
[[noreturn]] void refuse_output(int channel, const std::string& name, const std::string& other) {
  throw RecordFailure(open_failure(channel, name, "it is the same file as the " + other));
}

void check_outputs(const RunSettings& s) {
  const std::string air = file_name(s.air_name);
  const std::string districts = file_name(s.districts_name);
  const FileIdentity plot_id = identify(file_name(s.plot_name));
  const FileIdentity receptor_id = identify(file_name(s.receptor_name));
  const FileIdentity air_id = identify(air);
  const FileIdentity districts_id = identify(districts);
  if (same_file(air_id, plot_id)) refuse_output(kAirQualityChannel, air, "plot file");
  if (same_file(air_id, receptor_id)) refuse_output(kAirQualityChannel, air, "receptor file");
  if (same_file(districts_id, plot_id)) refuse_output(kDistrictsChannel, districts, "plot file");
  if (same_file(districts_id, receptor_id)) {
    refuse_output(kDistrictsChannel, districts, "receptor file");
  }
  if (same_file(districts_id, air_id)) {
    refuse_output(kDistrictsChannel, districts, "air quality file");
  }
}

}  // namespace

PlotVerdict check_plot_file(InputChannel& plot, const std::string& name) {
  if (!name_exists(name)) return PlotVerdict::missing;
  plotopen(plot, name);
  if (unform_recognised(plot)) return PlotVerdict::unform;
  return check_plot_type(plot);
}

PlotVerdict check_plot_type(InputChannel& plot) {
  PlotNotPost why = PlotNotPost::other;
  bool post = false;
  try {
    post = plotcheck(plot, &why);
  } catch (const RecordFailure& failure) {
    // The bytes of a compression that is not read may hold fewer than four line feeds;
    // a compressed file that ends early, or is corrupt, is a fault of its own.
    const bool ended = failure.error().fault == Fault::end_of_file &&
                       plot.source.fault().kind == SourceFault::none;
    if (!ended || plot.source.unread_compression().empty()) throw;
    return PlotVerdict::compressed;
  }
  if (post) return PlotVerdict::accepted;
  if (!plot.source.unread_compression().empty()) return PlotVerdict::compressed;
  switch (why) {
    case PlotNotPost::no_header:
      return PlotVerdict::no_header;
    case PlotNotPost::high_values:
      return PlotVerdict::high_values;
    case PlotNotPost::other:
      break;
  }
  return PlotVerdict::wrong_type;
}

std::string wrong_type_reason(PlotVerdict verdict, const InputChannel& plot) {
  switch (verdict) {
    case PlotVerdict::compressed:
      return "the plot file is " + plot.source.unread_compression() +
             ", which is not read: decompress it, or compress " +
             (plot.source.compression() == Compression::none ? "it" : "its text once") +
             " with gzip or zstd";
    case PlotVerdict::no_header:
      return "the plot file has no header: line 1 is a data record, as the model's NOHEADER "
             "option or a copy without the header gives; the POSTFILE with its header is needed";
    case PlotVerdict::high_values:
      return "a PLOTFILE of high values (PLOT FILE OF in columns 11-22 of line 4), not a "
             "POSTFILE of hourly values; the POSTFILE is needed";
    default:
      return "not a plot file: no POST in columns 11-14 of line 4";
  }
}

bool check_receptor_file(InputChannel& receptors, const std::string& name) {
  if (!name_exists(name)) return false;
  recopen(receptors, name);
  return true;
}

FactorAnswer conversion_choice(const std::string& answer) {
  if (answer == "Y" || answer == "y") return FactorAnswer::divide;
  if (answer == "N" || answer == "n") return FactorAnswer::none;
  if (answer == " ") return FactorAnswer::not_answered;
  return FactorAnswer::invalid;
}

bool leap_year(std::int32_t year) {
  const float quarter = static_cast<float>(year) * 0.25f;
  const auto nearest = static_cast<std::int64_t>(std::round(quarter));
  return nearest * 4 == year;
}

bool four_digit_year(std::int32_t year) {
  return year >= 1000 && year <= 9999;
}

bool zone_usual(std::int32_t zone) {
  return zone >= 10 && zone <= 19;
}

std::optional<ZoneAnswer> zone_with_hemisphere(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  ZoneAnswer answer;
  switch (text.back()) {
    case 'S':
    case 's':
      answer.hemisphere = Hemisphere::south;
      break;
    case 'N':
    case 'n':
      break;
    default:
      return std::nullopt;
  }
  std::string_view digits = text.substr(0, text.size() - 1);
  const std::size_t first = digits.front() == '+' || digits.front() == '-' ? 1 : 0;
  if (first == digits.size()) return std::nullopt;
  for (std::size_t i = first; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
  }
  if (free_value(digits, answer.zone) != ValueStatus::ok) return std::nullopt;
  return answer;
}

void note_outside_utm(OutsideUtm& outside, std::int64_t number, const Receptor& r) {
  if (!utm_position_outside(r.easting, r.northing)) return;
  if (outside.count++ > 0) return;
  outside.first_number = number;
  outside.first_name = r.name.substr(0, r.name.find_last_not_of(' ') + 1);
  outside.first_easting = r.easting;
  outside.first_northing = r.northing;
}

namespace {

// The shortest text that reads back as the coordinate: what the receptor file most
// likely holds (17.36, not the nine digits 17.3600006).
std::string coordinate_text(float value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return result.ec == std::errc() ? std::string(text, result.ptr) : free_float(value);
}

}  // namespace

std::string outside_utm_warning(const OutsideUtm& o) {
  return "tolvane-2: " + std::to_string(o.count) +
         (o.count == 1 ? " receptor lies" : " receptors lie") +
         " outside UTM ranges (the first: receptor " + std::to_string(o.first_number) + " '" +
         o.first_name + "' at easting " + coordinate_text(o.first_easting) + ", northing " +
         coordinate_text(o.first_northing) + "): " +
         (o.count == 1 ? "its latitude and longitude mean"
                       : "their latitudes and longitudes mean") +
         " nothing";
}

void open_outputs(Channels& ch, const RunSettings& s) {
  check_outputs(s);
  ch.air.number = kAirQualityChannel;
  ch.districts.number = kDistrictsChannel;
  const std::string air = file_name(s.air_name);
  const std::string districts = file_name(s.districts_name);
  // Both names are tried as existing files before either is created. A districts
  // file that cannot be created then ends the run through the error report, whose
  // closing removes the air quality file that this run created and never began.
  const bool air_exists = open_existing_output(ch.air, air);
  const bool districts_exists = open_existing_output(ch.districts, districts);
  if (!air_exists) create_output(ch.air, air);
  if (!districts_exists) create_output(ch.districts, districts);
}

}  // namespace tolvane
