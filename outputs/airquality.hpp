// The air quality file: per receptor a block of seven header lines, one 225-character
// line per day with its 24 hourly values in ES8.2, the year and the MMDD, and a
// separator line of three blanks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "records/channel.hpp"

namespace tolvane {

inline constexpr int kAirQualityChannel = 12;
inline constexpr std::size_t kDayLineLength = 225;

struct AirQualityHeader {
  std::string_view name;  // 25 characters; the first 12 are shown
  float easting = 0;
  float northing = 0;
  float latitude = 0;
  float longitude = 0;
  bool southern_zone = false;  // Lat in F7.3, as latitudes down to -90 need
};

void aqheader(OutputChannel& air, const AirQualityHeader& receptor, std::int32_t year);

// The characters of one day line:
//   m < 999: (24(1X,ES8.2),1X,I4,"0",I3)   otherwise: (24(1X,ES8.2),1X,I4,I4)
void aq_day_line(char* line, const float* hours, std::int32_t mmdd, std::int32_t year);

// One day line per day, each with its CR LF, built into `block` (which can be done
// on any thread) and written later by aq_write_days: `hours` holds 24 values per day,
// day 1 first; `dates` the MMDD of each day.
void aq_day_block(std::string& block, std::span<const float> hours,
                  std::span<const std::int32_t> dates, int days, std::int32_t year);
void aq_write_days(OutputChannel& air, std::string_view block, int days);

// One receptor's day rows as its day lines are built from them: `hours` holds 24
// values per day, day 1 first, and `dates` the MMDD of each day; both are empty for a
// receptor that gets no day lines (its series did not fill).
struct DayRows {
  std::span<const float> hours;
  std::span<const std::int32_t> dates;
};

// Receptors whose day lines are built ahead of writing, side by side on the cores. A
// small window starts the writing early and keeps the lines' memory small (2 x 32
// receptors of 83 kB), while each window still gives every core a share.
inline constexpr std::size_t kDayLineWindow = 32;

// Hands each receptor's day lines, built by aq_day_block (empty for empty rows), to
// `write` in receptor order on the calling thread. The lines of a window of receptors
// are built on the cores while the window before is written. When `write` throws, the
// exception goes on to the caller once the window being built is done.
void aq_batch_days(std::span<const DayRows> receptors, int days, std::int32_t year,
                   const std::function<void(std::size_t, std::string_view)>& write);

void aqseparator(OutputChannel& air);
// Starts this run's contents (an existing file is emptied); a receptor's block is
// seven header lines, a line per day and the separator.
void aq_begin(OutputChannel& air, int days);
// Cuts the file after the last line of this run.
void aqend(OutputChannel& air);
void aqclose(OutputChannel& air);

}  // namespace tolvane
