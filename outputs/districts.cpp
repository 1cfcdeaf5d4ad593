/*
 * Writes one fixed-width line per receptor and flushes it at once, so that the line has left the
 * channel's buffer before the next output takes the same receptor.
 */
#include "outputs/districts.hpp"

#include "records/fixed.hpp"

namespace tolvane {

void distline(OutputChannel& districts, std::string_view name, float latitude, float longitude,
              std::int32_t year) {
  static const Layout layout = parse_layout(R"((1X,A25,2(1X,F10.5),1X,I4,"0101",1X,I4,"1231"))");
  // The year is passed twice, once for each date: 2020 gives 20200101 and 20201231.
  fixedwrite(districts, layout, {name, latitude, longitude, year, year});
}

void dist_begin(OutputChannel& districts) {
  begin_output(districts);
}

void distend(OutputChannel& districts) {
  end_output(districts);
}

void distclose(OutputChannel& districts) {
  close_output(districts);
}

void DistrictsOutput::begin() {
  dist_begin(districts_);
}

void DistrictsOutput::receptor(const ReceptorResult& r) {
  distline(districts_, r.name, r.latitude, r.longitude, year_);
  flush_output(districts_);
}

void DistrictsOutput::end() {
  distend(districts_);
}

}  // namespace tolvane
