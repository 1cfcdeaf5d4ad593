// UTM easting, northing and zone to geographic latitude and longitude in degrees
// on the WGS 84 ellipsoid. The results are 32-bit and reproducible to the bit; see
// the precision contract in utm.cpp.
#pragma once

#include <cstdint>

#include "records/channel.hpp"

namespace tolvane {

// Degrees, positive north and east.
struct LatLong {
  float latitude;
  float longitude;
};

// The conversion alone: no console output. Every input gives two numbers; a zone
// outside 1 to 60 is used as it stands.
LatLong utm_to_latlong(float easting, float northing, std::int32_t zone);

// True when the zone is outside 1 to 60.
bool utm_zone_invalid(std::int32_t zone);

// The receptor's conversion: an invalid zone is first reported on the console as
// "INVALID GRID ZONE" (at every call), then the position is converted with that zone.
LatLong utmconvert(float easting, float northing, std::int32_t zone, Console& console);

}  // namespace tolvane
