// The day lines of a batch's receptors, built ahead of their writing, side by side on
// the cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/workers.hpp"

namespace tolvane {

// One receptor's day rows as its day lines are built from them: `hours` holds 24
// values per day, day 1 first, and `dates` the MMDD of each day; both are empty for a
// receptor that gets no day lines (its series did not fill).
struct DayRows {
  std::span<const float> hours;
  std::span<const std::int32_t> dates;
};

// Receptors whose day lines are built ahead of writing. A small window starts the
// writing early and keeps the lines' memory small (2 x 32 receptors of 83 kB), while
// each window still gives every core a share.
inline constexpr std::size_t kDayLineWindow = 32;

// Hands out each receptor's day lines, built by aq_day_block (empty for empty rows),
// in receptor order. The lines of a window of receptors are built on the cores while
// the window before is handed out; the end waits for the window being built.
class DayBlocks {
 public:
  DayBlocks(std::span<const DayRows> receptors, int days, std::int32_t year);
  DayBlocks(const DayBlocks&) = delete;
  DayBlocks& operator=(const DayBlocks&) = delete;

  // The next receptor's day lines, valid until the next call. A fault of a builder
  // (memory that ran out) is raised here.
  std::string_view next();

 private:
  std::size_t window_size(std::size_t start) const;
  void start_window(std::size_t start, std::vector<std::string>& blocks);

  std::span<const DayRows> receptors_;
  int days_;
  std::int32_t year_;
  std::size_t next_ = 0;
  int handing_out_ = 0;  // the window whose lines are handed out; the other is built
  std::vector<std::string> windows_[2];
  Workers building_;  // declared last: its end waits before the windows go
};

}  // namespace tolvane
