// UTM easting, northing and zone to geographic latitude and longitude in degrees
// on the WGS 84 ellipsoid. The results are 32-bit and reproducible to the bit; see
// the precision contract in utm.cpp.
#pragma once

#include <cstdint>

namespace tolvane {

// Degrees, positive north and east.
struct LatLong {
  float latitude;
  float longitude;
};

// A southern zone counts its northings from 10,000,000 m at the equator.
enum class Hemisphere { north, south };

// The conversion alone: no console output. Every input gives two numbers; a zone
// outside 1 to 60 is used as it stands.
LatLong utm_to_latlong(float easting, float northing, std::int32_t zone,
                       Hemisphere hemisphere = Hemisphere::north);

// True when the zone is outside 1 to 60.
bool utm_zone_invalid(std::int32_t zone);

// The receptor's conversion with the zone check's verdict. The caller reports an
// invalid zone as "INVALID GRID ZONE" before the receptor's progress line, at every
// call; the position is converted with that zone all the same.
struct UtmConversion {
  LatLong position;
  bool zone_invalid = false;
};
UtmConversion utmconvert(float easting, float northing, std::int32_t zone,
                         Hemisphere hemisphere = Hemisphere::north);

// True when no UTM zone holds the position: an easting outside 100,000-900,000 m or a
// northing outside 0-10,000,000 m (local model coordinates, for example). Its
// latitude and longitude are computed all the same, and mean nothing.
bool utm_position_outside(float easting, float northing);

}  // namespace tolvane
