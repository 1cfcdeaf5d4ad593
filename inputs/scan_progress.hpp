// How far the pass over the plot file has come, for a progress display that polls
// it from another thread. The scan stores the file offset it has reached: the
// record-by-record scan every 1024 records, the shared scan after each piece it
// works out in file order. One relaxed store, and nothing in the scan reads it back,
// so the display can never change what the scan does; a scan rewritten for speed
// only has to keep storing the offset now and then.
#pragma once

#include <atomic>
#include <cstdint>

namespace tolvane {

inline std::atomic<std::int64_t>& scan_offset() {
  static std::atomic<std::int64_t> offset{0};
  return offset;
}

inline void note_scan_offset(std::int64_t offset) {
  scan_offset().store(offset, std::memory_order_relaxed);
}

inline std::int64_t scan_offset_reached() {
  return scan_offset().load(std::memory_order_relaxed);
}

}  // namespace tolvane
