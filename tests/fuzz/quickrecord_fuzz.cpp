// The plot record reader's quick reading and its general reading against a conversion
// of every field, on the same lines: whichever reading takes a line, a scan must
// get what converting the line afresh gives. The first byte chooses the layout, the
// year read, the calendar and whether flagpole heights are read; the rest is data records, one a
// line, each read twice so that the second meets the memos of the first.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "inputs/plot_layout.hpp"
#include "inputs/plot_record.hpp"
#include "inputs/position_index.hpp"
#include "records/lines.hpp"

using namespace tolvane;

namespace {

constexpr std::string_view kFormats[] = {
    "",  // the classic record
    "*         FORMAT: (3(1X,F13.5),3(1X,F8.2),2X,A6,2X,A8,2X,I8.8,2X,A8)",
    "*         FORMAT: (2(1X,F13.5),1X,E13.6,2X,I8.8)",
    "*         FORMAT: (1X,F10.3,1X,F12.4,1X,F9.2,1X,I8.8)",
};

// Stops at the first difference, saying which.
#define REQUIRE(holds)                                         \
  do {                                                         \
    if (!(holds)) {                                            \
      std::fprintf(stderr, "quickrecord: %s fails\n", #holds); \
      std::abort();                                            \
    }                                                          \
  } while (false)

// The hour of the year that the MMDDHH of eight date characters names, counted afresh.
std::int32_t hour_of_year_afresh(std::string_view date, bool leap) {
  int digits[8] = {};
  for (int i = 2; i < 8; ++i) {
    if (date[i] < '0' || date[i] > '9') return -1;
    digits[i] = date[i] - '0';
  }
  const int month = digits[2] * 10 + digits[3];
  const int day = digits[4] * 10 + digits[5];
  const int hour = digits[6] * 10 + digits[7];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 1 || hour > 24) return -1;
  int days = day - 1;
  for (int m = 1; m < month; ++m) {
    days += m == 2 ? (leap ? 29 : 28) : (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
  }
  return days * 24 + hour - 1;
}

struct Expected {
  PlotConversion read;
  PlotRecord record;
  FieldFault fault;
  std::uint32_t position;
  std::int32_t hour;
  std::int32_t slot;
  bool cut;
};

Expected convert_afresh(std::string_view line, const PlotReading& reading,
                        const PositionIndex& index, bool leap) {
  const PlotLayout& layout = reading.layout;
  Expected e{};
  e.read = plot_convert(line.substr(0, plot_reach(reading)), reading, e.record, e.fault);
  e.position = e.read == PlotConversion::taken ? index.first(e.record.easting, e.record.northing)
                                               : PositionIndex::kNone;
  if (reading.flagpoles) e.position = index.at_height(e.position, e.record.flagpole);
  const auto date = static_cast<std::size_t>(layout.date - 1);
  e.hour = kNoHour;
  e.slot = -1;
  if (line.size() >= date + 8) {
    const std::string_view text = line.substr(date, 8);
    if (text[6] >= '0' && text[6] <= '9' && text[7] >= '0' && text[7] <= '9') {
      e.hour = (text[6] - '0') * 10 + (text[7] - '0');
    }
    e.slot = hour_of_year_afresh(text, leap);
  }
  e.cut = line.size() < static_cast<std::size_t>(layout.value.first + layout.value.width - 1);
  return e;
}

void require_same(const TakenRecord& got, const FieldFault& got_fault, const Expected& want) {
  REQUIRE(got.read == want.read);
  if (want.read == PlotConversion::bad_field) {
    REQUIRE(got_fault.fault == want.fault.fault);
    REQUIRE(got_fault.first_column == want.fault.first_column);
    REQUIRE(got_fault.last_column == want.fault.last_column);
    REQUIRE(got_fault.text == want.fault.text);
    return;
  }
  REQUIRE(got.hour == want.hour);
  if (want.read != PlotConversion::taken) return;
  REQUIRE(got.position == want.position);
  REQUIRE(std::bit_cast<std::uint32_t>(got.concentration) ==
          std::bit_cast<std::uint32_t>(want.record.concentration));
  REQUIRE(got.mmdd == want.record.mmdd);
  REQUIRE(got.slot == want.slot);
  REQUIRE(got.ends_day == (want.slot >= 0 && want.slot % 24 == 23));
  REQUIRE(got.cut == want.cut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view format = kFormats[choice & 3];
  // Only the later model's list has a ZFLAG field, which line 7 labels.
  const PlotLayout layout =
      format.empty()
          ? kClassicLayout
          : plot_layout_from(format, "* X Y AVERAGE CONC ZELEV ZHILL ZFLAG AVE GRP DATE");
  const PlotReading reading{layout, (choice & 4) != 0 ? 98 : kEveryYear,
                            (choice & 16) != 0 && layout.flagpole.first != 0};
  const bool leap = (choice & 8) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t feed = text.find('\n', at);
    if (feed == std::string_view::npos) feed = text.size();
    lines.push_back(line_characters(text.data() + at, feed - at));
    at = feed + 1;
  }
  // The targets stand where the first records that convert put them.
  std::vector<SeriesTarget> targets;
  for (std::string_view line : lines) {
    PlotRecord r;
    FieldFault fault;
    if (targets.size() < 8 && plot_convert(line.substr(0, plot_reach(reading)),
                                           {reading.layout, kEveryYear, reading.flagpoles}, r,
                                           fault) == PlotConversion::taken) {
      targets.push_back({r.easting, r.northing, nullptr, 0, r.flagpole});
    }
  }
  const PositionIndex index(targets);
  PlotRecordReader reader(reading, index, targets.size(), leap);
  for (std::string_view whole : lines) {
    const std::string_view line = whole.substr(0, reader.line_reach());
    const Expected want = convert_afresh(line, reading, index, leap);
    for (int round = 0; round < 2; ++round) {
      TakenRecord quick;
      if (reader.quick(line, quick)) require_same(quick, {}, want);
      TakenRecord general;
      FieldFault fault;
      reader.general(line, general, fault);
      require_same(general, fault, want);
    }
  }
  return 0;
}
