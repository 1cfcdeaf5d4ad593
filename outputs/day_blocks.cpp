#include "outputs/day_blocks.hpp"

#include <algorithm>

#include "outputs/airquality.hpp"
#include "system/cores.hpp"

namespace tolvane {

DayBlocks::DayBlocks(std::span<const DayRows> receptors, int days, std::int32_t year)
    : receptors_(receptors), days_(days), year_(year) {
  const std::size_t size = window_size(0);
  windows_[0].resize(size);
  windows_[1].resize(size);
  if (!receptors_.empty()) start_window(0, windows_[0]);
}

std::size_t DayBlocks::window_size(std::size_t start) const {
  return std::min(kDayLineWindow, receptors_.size() - start);
}

// Starts building the day lines of the receptors from `start` on into `blocks`;
// building_.wait() ends it.
void DayBlocks::start_window(std::size_t start, std::vector<std::string>& blocks) {
  const std::span<std::string> out = std::span(blocks).first(window_size(start));
  const std::span<const DayRows> rows = receptors_.subspan(start, out.size());
  const int days = days_;
  const std::int32_t year = year_;
  building_.start(worker_threads(), out.size(), [=](unsigned, std::size_t i) {
    if (rows[i].hours.empty()) {
      out[i].clear();
    } else {
      aq_day_block(out[i], rows[i].hours, rows[i].dates, days, year);
    }
  });
}

std::string_view DayBlocks::next() {
  const std::size_t start = next_ - next_ % kDayLineWindow;
  if (next_ == start) {
    // The first receptor of a window: its lines are built by now, and the next
    // window's are begun in the one handed out before.
    if (start > 0) handing_out_ ^= 1;
    building_.wait();
    const std::size_t next_start = start + kDayLineWindow;
    if (next_start < receptors_.size()) start_window(next_start, windows_[handing_out_ ^ 1]);
  }
  return windows_[handing_out_][next_++ - start];
}

}  // namespace tolvane
