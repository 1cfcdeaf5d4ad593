#include "outputs/console_lines.hpp"

#include <algorithm>
#include <cstdint>

#include "records/free.hpp"

namespace tolvane {

void ConsoleLines::begin() {
  console_flush(console_);
}

void ConsoleLines::receptor(const ReceptorResult& r) {
  if (r.zone_invalid) freewrite(console_, {std::string_view("INVALID GRID ZONE")});
  // The receptor number is shown as the 32-bit value it has always been.
  const auto number = static_cast<std::int32_t>(std::min<std::int64_t>(r.number, INT32_MAX));
  freewrite(console_, {number, std::string_view(" LAT= "), r.latitude, std::string_view(" LONG= "),
                       r.longitude});
  console_flush(console_);
}

}  // namespace tolvane
