#include "run/settings.hpp"

#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "outputs/airquality.hpp"
#include "outputs/districts.hpp"

namespace tolvane {

std::string file_name(const std::string& setting) {
  std::size_t last = setting.find_last_not_of(' ');
  if (last == std::string::npos) return {};
  return setting.substr(0, last + 1);
}

void close_channels(Channels& channels) {
  plotclose(channels.plot);
  recclose(channels.receptors);
  // Both output files are closed even when the first cannot be; the first failure
  // is the one reported.
  try {
    aqclose(channels.air);
  } catch (...) {
    try {
      distclose(channels.districts);
    } catch (...) {
    }
    throw;
  }
  distclose(channels.districts);
}

}  // namespace tolvane
