#include "run/dialogue.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "outputs/airquality.hpp"
#include "outputs/districts.hpp"
#include "records/free.hpp"
#include "records/platform.hpp"

namespace tolvane {

namespace {

void say(Console& console, std::string_view text) {
  freewrite(console, {text});
}

void ask_text(Console& console, std::string& setting, std::size_t length) {
  freeread(console.in, {TextDest{&setting, length}});
}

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
  std::size_t slash = name.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const auto node = platform::node_identity(folder);
  if (!node) return id;
  id.known = true;
  id.node = *node;
  id.leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  return id;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.node.device == b.node.device && a.node.node == b.node.node &&
         a.leaf == b.leaf;
}

// An output name that names a file already in use would destroy it, or the other
// output, while the run writes: refused like a file that cannot be opened.
[[noreturn]] void refuse_output(int channel, const std::string& name, const std::string& other) {
  RecordError e;
  e.fault = Fault::open_failed;
  e.channel = channel;
  e.file = name;
  e.detail = "it is the same file as the " + other;
  throw RecordFailure(std::move(e));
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

bool leap_year(std::int32_t year) {
  const float quarter = static_cast<float>(year) * 0.25f;
  const auto nearest = static_cast<std::int64_t>(std::round(quarter));
  return nearest * 4 == year;
}

void run_dialogue(Channels& ch, RunSettings& s) {
  Console& console = ch.console;

  for (;;) {
    say(console, "Please enter the ISC output (plot) file name:");
    ask_text(console, s.plot_name, kNameLength);
    const std::string name = file_name(s.plot_name);
    if (!name_exists(name)) {
      say(console, "*File does not exist*");
      continue;
    }
    plotopen(ch.plot, name);
    if (plotcheck(ch.plot)) break;
    say(console, "*Incorrect file type*");
  }
  say(console, " ");

  for (;;) {
    say(console, "Enter the name of the receptor file:");
    ask_text(console, s.receptor_name, kNameLength);
    if (name_exists(file_name(s.receptor_name))) break;
    say(console, "File does not exist.");
  }
  recopen(ch.receptors, file_name(s.receptor_name));

  for (;;) {
    freewrite(console, {});
    say(console, "Is a units conversion needed for concentrations? N=no, Y=yes");
    ask_text(console, s.conversion, 1);
    if (s.conversion == "Y" || s.conversion == "y") {
      say(console, "Please enter a conversion factor by which the concentrations will be divided.");
      say(console, "To multiply results, enter a decimal value:");
      freeread(console.in, {&s.factor});
      break;
    }
    if (s.conversion == "N" || s.conversion == "n") {
      s.factor = 1.0f;
      break;
    }
    say(console, "Invalid response");
  }
  say(console, " ");

  say(console, "Please enter the year of the simulation.");
  freeread(console.in, {&s.year});
  s.leap = leap_year(s.year);
  say(console, s.leap ? "This is a leap year" : "This is not a leap year");
  say(console, " ");

  say(console, "Please provide the UTM zone used:");
  freeread(console.in, {&s.zone});
  if (s.zone < 10 || s.zone > 19)
    say(console, "Conversion from UTM to Lat/Long may not be correct");
  say(console, " ");

  say(console, "What should the air quality file be named?");
  say(console, "*File will be overwritten if it exists*");
  ask_text(console, s.air_name, kNameLength);
  say(console, " ");
  say(console, "What should the districts file be named?");
  say(console, "*File will be overwritten if it exists*");
  ask_text(console, s.districts_name, kNameLength);

  check_outputs(s);
  ch.air.number = kAirQualityChannel;
  ch.districts.number = kDistrictsChannel;
  open_output(ch.air, file_name(s.air_name));
  open_output(ch.districts, file_name(s.districts_name));
}

}  // namespace tolvane
