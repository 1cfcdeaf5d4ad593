// For tests only: the conversion with each of its 32-bit roundings of
// intermediate results switchable, to show that every one of them decides bits of
// the result. Production code calls utm_to_latlong.
#pragma once

#include <cstdint>

#include "coords/utm.hpp"

namespace tolvane::detail {

struct UtmRoundings {
  bool s = true;      // s = sqrt(1 - e^2)
  bool sines = true;  // sin 2mu, sin 4mu, sin 6mu, sin 8mu
  bool phi1 = true;   // the footpoint latitude
  bool tan = true;    // t = tan phi1
  bool r = true;      // r = sqrt(1 - e^2 sin^2 phi1)
};

LatLong utm_to_latlong_with(float easting, float northing, std::int32_t zone,
                            const UtmRoundings& roundings);

}  // namespace tolvane::detail
