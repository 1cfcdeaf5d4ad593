/*
 * Derives one year's settings and output channels from a run that may span several years, and
 * closes the run's files. A year is picked by its place, counted from 0, and the settings and
 * channels match only when asked for with the same place.
 */
#include "run/settings.hpp"

#include <algorithm>
#include <exception>

#include "inputs/plot.hpp"
#include "inputs/receptor.hpp"
#include "outputs/airquality.hpp"
#include "outputs/districts.hpp"
#include "run/checks.hpp"

namespace tolvane {

std::string file_name(const std::string& setting) {
  std::size_t last = setting.find_last_not_of(' ');
  if (last == std::string::npos) return {};
  return setting.substr(0, last + 1);
}

std::string name_for_year(std::string_view name, std::int32_t year) {
  std::string named;
  const std::string digits = std::to_string(year);
  for (std::size_t at = 0;;) {
    const std::size_t marker = name.find(kYearMarker, at);
    // With no marker left the count is npos - at, which substr cuts to the rest of the name.
    named.append(name.substr(at, marker - at));
    if (marker == std::string_view::npos) return named;
    named += digits;
    at = marker + kYearMarker.size();
  }
}

RunSettings year_settings(const RunSettings& s, std::int32_t place) {
  // A single year keeps its names as they are, markers included.
  if (s.last_year == 0) return s;
  RunSettings year = s;
  year.year = s.year + place;
  year.leap = leap_year(year.year);
  year.last_year = 0;
  for (std::string* name : {&year.air_name, &year.districts_name}) {
    *name = name_for_year(file_name(*name), year.year);
    // The max keeps a name that its digits made longer than kNameLength from being cut.
    name->resize(std::max(name->size(), kNameLength), ' ');
  }
  return year;
}

OutputChannel& air_channel(Channels& channels, std::int32_t place) {
  // Place 0 has its own channel, so place 3 is later_years[2].
  return place == 0 ? channels.air : channels.later_years[static_cast<std::size_t>(place - 1)].air;
}

OutputChannel& districts_channel(Channels& channels, std::int32_t place) {
  return place == 0 ? channels.districts
                    : channels.later_years[static_cast<std::size_t>(place - 1)].districts;
}

void close_channels(Channels& channels) {
  plotclose(channels.plot);
  recclose(channels.receptors);
  // Every output file is closed even when one before cannot be; the first failure is
  // the one reported.
  std::exception_ptr first;
  const auto close = [&first](auto closer, OutputChannel& channel) {
    try {
      closer(channel);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  close(aqclose, channels.air);
  close(distclose, channels.districts);
  for (YearChannels& year : channels.later_years) {
    close(aqclose, year.air);
    close(distclose, year.districts);
  }
  // In run_with a RecordFailure thrown here leads to end_by_failure, which calls close_channels
  // again on the same channels.
  if (first) std::rethrow_exception(first);
}

}  // namespace tolvane
