/*
 * Writes each receptor's block: the header lines, then, when its series filled, the day lines and
 * a separator. aq_day_block formats day lines in memory without touching the channel, and
 * receptor() passes on the finished lines it gets in the result. A flush ends each receptor, so
 * that this file keeps step with the run's other outputs.
 */
#include "outputs/airquality.hpp"

#include "records/fields.hpp"
#include "records/fixed.hpp"
#include "records/free.hpp"
#include "records/text_cut.hpp"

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
  // F6.3 has room for 36.145 but not for -33.868, which takes seven columns.
  fixedwrite(air, r.southern_zone ? south_lat : lat, {r.latitude});
  fixedwrite(air, lon, {r.longitude});
}

void aq_day_line(char* line, const float* hours, std::int32_t mmdd, std::int32_t year) {
  for (int h = 0; h < 24; ++h) {
    // Each hour takes nine characters, so the 24 fill offsets 0 to 215 and the year's blank falls
    // at 216.
    line[9 * h] = ' ';
    put_es8_2(line + 9 * h + 1, hours[h]);
  }
  line[216] = ' ';
  put_integer(line + 217, 4, year);
  // Below 999 the MMDD gets a literal leading zero and three columns of its own.
  if (mmdd < 999) {
    // January 1 is 101 and becomes "0" and "101"; October 1 is 1001 and fills the four columns
    // itself.
    line[221] = '0';
    put_integer(line + 222, 3, mmdd);
  } else {
    put_integer(line + 221, 4, mmdd);
  }
}

void aq_day_block(std::string& block, std::span<const float> hours,
                  std::span<const std::int32_t> dates, int days, std::int32_t year) {
  constexpr std::size_t kStride = kDayLineLength + 2;
  // Sized in full first, since the lines are written in place: 365 days take 365 x 227 = 82855
  // bytes.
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

void aqseparator(OutputChannel& air) {
  freewrite(air, {std::string_view("  ")});
}

void aq_begin(OutputChannel& air, int days) {
  // For 365 days a block counts 373 lines.
  begin_output(air, 7 + days + 1, "receptor");
}

void aqend(OutputChannel& air) {
  end_output(air);
}

void aqclose(OutputChannel& air) {
  close_output(air);
}

void AirQualityOutput::begin() {
  aq_begin(air_, days_);
}

void AirQualityOutput::receptor(const ReceptorResult& r) {
  aqheader(air_, {r.name, r.easting, r.northing, r.latitude, r.longitude, southern_zone_}, year_);
  if (r.filled) {
    aq_write_days(air_, r.day_lines, days_);
    aqseparator(air_);
  }
  // A receptor that did not fill comes here too, or its header would wait in the buffer.
  flush_output(air_);
}

void AirQualityOutput::end() {
  aqend(air_);
}

}  // namespace tolvane
