#include "outputs/airquality.hpp"

#include <algorithm>
#include <vector>

#include "records/cores.hpp"
#include "records/fields.hpp"
#include "records/fixed.hpp"
#include "records/free.hpp"
#include "records/text_cut.hpp"
#include "records/workers.hpp"

namespace tolvane {

void aqheader(OutputChannel& air, const AirQualityHeader& r, std::int32_t year) {
  static const Layout name = parse_layout(R"((1X,"Name =",1X,A12))");
  static const Layout position = parse_layout(R"((1X,"ISC Receptor",1X,F13.5,",",1X,F13.5))");
  static const Layout start = parse_layout(R"((1X,"Start Date",T13,"=",1X,I4,"0101"))");
  static const Layout end = parse_layout(R"((1X,"End Date",T13,"=",1X,I4,"1231"))");
  static const Layout lat = parse_layout(R"((1X,"Lat",T13,"=",1X,F6.3))");
  static const Layout south_lat = parse_layout(R"((1X,"Lat",T13,"=",1X,F7.3))");
  static const Layout lon = parse_layout(R"((1X,"Long",T13,"=",1X,F8.3))");
  // The name's first 12 bytes, without a character that the cut would split.
  const std::string shown = cut_to_width(r.name, 12);
  fixedwrite(air, name, {std::string_view(shown)});
  fixedwrite(air, position, {r.easting, r.northing});
  freewrite(air, {std::string_view("Units = ug/m3")});
  fixedwrite(air, start, {year});
  fixedwrite(air, end, {year});
  fixedwrite(air, r.southern_zone ? south_lat : lat, {r.latitude});
  fixedwrite(air, lon, {r.longitude});
}

void aq_day_line(char* line, const float* hours, std::int32_t mmdd, std::int32_t year) {
  for (int h = 0; h < 24; ++h) {
    line[9 * h] = ' ';
    put_es8_2(line + 9 * h + 1, hours[h]);
  }
  line[216] = ' ';
  put_integer(line + 217, 4, year);
  // Below 999 the MMDD gets a literal leading zero and three columns of its own.
  if (mmdd < 999) {
    line[221] = '0';
    put_integer(line + 222, 3, mmdd);
  } else {
    put_integer(line + 221, 4, mmdd);
  }
}

void aq_day_block(std::string& block, std::span<const float> hours,
                  std::span<const std::int32_t> dates, int days, std::int32_t year) {
  constexpr std::size_t kStride = kDayLineLength + 2;
  block.resize(kStride * static_cast<std::size_t>(days));
  char* line = block.data();
  for (int d = 0; d < days; ++d, line += kStride) {
    aq_day_line(line, hours.data() + 24 * d, dates[static_cast<std::size_t>(d)], year);
    line[kDayLineLength] = '\r';
    line[kDayLineLength + 1] = '\n';
  }
}

void aq_write_days(OutputChannel& air, std::string_view block, int days) {
  write_records(air, block, days);
}

namespace {

// Starts building the day lines of receptors[first, first + blocks.size()) on the
// cores; builders.wait() ends it.
void start_day_blocks(Workers& builders, std::span<const DayRows> receptors, std::size_t first,
                      std::span<std::string> blocks, int days, std::int32_t year) {
  builders.start(worker_threads(), blocks.size(), [=](unsigned, std::size_t i) {
    const DayRows& rows = receptors[first + i];
    if (rows.hours.empty()) {
      blocks[i].clear();
    } else {
      aq_day_block(blocks[i], rows.hours, rows.dates, days, year);
    }
  });
}

}  // namespace

void aq_batch_days(std::span<const DayRows> receptors, int days, std::int32_t year,
                   const std::function<void(std::size_t, std::string_view)>& write) {
  const std::size_t count = receptors.size();
  auto window_size = [&](std::size_t start) { return std::min(kDayLineWindow, count - start); };
  // Two windows of day lines: one is written while the other is built.
  std::vector<std::string> windows[2] = {std::vector<std::string>(window_size(0)),
                                         std::vector<std::string>(window_size(0))};
  Workers building;
  if (count > 0) start_day_blocks(building, receptors, 0, windows[0], days, year);
  // `writing` is the window whose lines are handed out, the other one is being built.
  for (std::size_t start = 0, writing = 0; start < count; start += kDayLineWindow, writing ^= 1) {
    building.wait();  // the lines of this window are built
    const std::size_t next_start = start + kDayLineWindow;
    if (next_start < count) {
      start_day_blocks(building, receptors, next_start,
                       std::span(windows[writing ^ 1]).first(window_size(next_start)), days, year);
    }
    for (std::size_t i = start; i < start + window_size(start); ++i) {
      write(i, windows[writing][i - start]);
    }
  }
}

void aqseparator(OutputChannel& air) {
  freewrite(air, {std::string_view("  ")});
}

void aq_begin(OutputChannel& air, int days) {
  begin_output(air, 7 + days + 1, "receptor");
}

void aqend(OutputChannel& air) {
  end_output(air);
}

void aqclose(OutputChannel& air) {
  close_output(air);
}

}  // namespace tolvane
