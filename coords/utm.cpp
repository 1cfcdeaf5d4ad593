// Inverse transverse Mercator on the WGS 84 ellipsoid, by the series of the USGS
// map-projection manual (J. P. Snyder, Map Projections - A Working Manual, USGS
// Professional Paper 1395, 1987): the inverse ellipsoidal formulas of the
// transverse Mercator chapter, with the rectifying latitude mu, the footpoint
// latitude phi1 from its series in e1, and C1, T1, N1, R1 and D at the footpoint.
// The names below are the manual's.
//
// Precision contract. The results are fixed to the bit, because the districts file
// prints five decimals and the console nine significant digits of them:
//   - inputs, outputs and every constant below are 32-bit floats; the arithmetic
//     uses the 32-bit value of each constant (widened exactly to double), never the
//     exact quantity it stands for;
//   - exactly these intermediate results are rounded to 32 bits when formed, and
//     only the rounded value is used afterwards: s = sqrt(1 - e^2), each of
//     sin 2mu, sin 4mu, sin 6mu, sin 8mu, the footpoint latitude phi1,
//     t = tan phi1 and r = sqrt(1 - e^2 sin^2 phi1);
//   - everything else is double, evaluated in the order written: powers as
//     products from the left, sums from the left, no pow;
//   - the library is built with -ffp-contract=off (coords/CMakeLists.txt): a fused
//     multiply-add skips a rounding, so a build that contracts would change the
//     last bits with the compiler, the target or the optimisation level.
// pi is acos(-1) in double. The central meridian is formed in 64-bit integers, so
// that every 32-bit zone gives a defined value. A southern northing less the false
// northing of 10,000,000 m is formed and kept in double (exact for every float
// northing), never rounded to 32 bits, and takes the northing's place.
//
// Beyond the standard library the code depends on libm alone: sqrt is correctly
// rounded by IEEE 754, but sin, cos and tan (and acos, once, for pi) need not be.
// glibc's are correctly rounded in practice, which the tests' recorded bits rely on;
// another library may move a last bit, and with it, rarely, a printed digit.
#include "coords/utm.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

namespace tolvane {

// The 32-bit roundings below mean IEEE binary32 and binary64, each operation rounded
// to its own type and nowhere wider (no x87 extended precision).
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);
static_assert(FLT_EVAL_METHOD == 0);

namespace {

// The ellipsoid: a = 6378137 m and b = 6356752.5 m, with e^2 = 2f - f^2,
// f = 1 - b/a, derived in 32-bit arithmetic.
constexpr float kA = 6378137.0f;
constexpr float kE2 = 0.0066942815f;        // e^2
constexpr float kOneMinusE2 = 0.99330574f;  // 1 - e^2, only under sqrt for e1
constexpr float kEp2 = 0.0067393966f;       // e'^2 = e^2 / (1 - e^2)
constexpr float kEp2Times8 = 0.053915173f;
constexpr float kEp2Times9 = 0.06065457f;
constexpr float kEp2Times252 = 1.6983279f;
constexpr float kAOneMinusE2 = 6335440.0f;  // a (1 - e^2), numerator of R1
constexpr float kK0 = 0.9996f;              // scale on the central meridian
constexpr float kInvK0 = 1.0004002f;
constexpr float kInvAA0 = 1.5704875e-07f;  // 1 / (a A0), a A0 taken as 6367449.5f
constexpr double kFalseEasting = 500000.0;
constexpr double kFalseNorthingSouth = 10000000.0;
constexpr float kInv180 = 0.0055555557f;
constexpr float kInv96 = 0.010416667f;
constexpr float kInv6 = 0.16666667f;
constexpr float kInv24 = 0.041666668f;
constexpr float kInv120 = 0.008333334f;
constexpr float kInv720 = 0.0013888889f;

// One of the intermediate results rounded to 32 bits when formed.
inline double to32(double value) {
  return static_cast<double>(static_cast<float>(value));
}

}  // namespace

LatLong utm_to_latlong(float easting, float northing, std::int32_t zone, Hemisphere hemisphere) {
  const double pi = std::acos(-1.0);

  // Central meridian of the zone, 6 (zone - 1) - 180 + 3 degrees.
  const std::int64_t lambda0 = 6 * (static_cast<std::int64_t>(zone) - 1) - 180 + 3;
  const double lambda0r = static_cast<double>(lambda0) * pi * kInv180;

  const double x = static_cast<double>(easting) - kFalseEasting;

  const double s = to32(std::sqrt(static_cast<double>(kOneMinusE2)));
  const double e1 = (1.0 - s) / (1.0 + s);

  // Rectifying latitude: M / (a A0) with M = northing / k0 (origin on the equator).
  const double y = hemisphere == Hemisphere::south
                       ? static_cast<double>(northing) - kFalseNorthingSouth
                       : static_cast<double>(northing);
  const double mu = y * kInvK0 * kInvAA0;

  // Footpoint latitude: four terms in sin 2mu ... sin 8mu.
  const double e1p2 = e1 * e1;
  const double e1p3 = e1p2 * e1;
  const double e1p4 = e1p2 * e1p2;
  const double c2 = 3.0 * e1 * 0.5 - 27.0 * e1p3 * 0.03125;
  const double c4 = 21.0 * e1p2 * 0.0625 - 55.0 * e1p4 * 0.03125;
  const double c6 = 151.0 * e1p3 * kInv96;
  const double c8 = 1097.0 * e1p4 * 0.001953125;
  const double s2 = to32(std::sin(mu + mu));
  const double s4 = to32(std::sin(4.0 * mu));
  const double s6 = to32(std::sin(6.0 * mu));
  const double s8 = to32(std::sin(8.0 * mu));
  const double phi1 = to32((((c2 * s2 + mu) + c4 * s4) + c6 * s6) + c8 * s8);

  // Quantities at the footpoint.
  const double sin_phi1 = std::sin(phi1);
  const double cos_phi1 = std::cos(phi1);
  const double c1 = kEp2 * (cos_phi1 * cos_phi1);
  const double t = to32(std::tan(phi1));
  const double t1 = t * t;
  const double w = 1.0 - kE2 * (sin_phi1 * sin_phi1);
  const double r = to32(std::sqrt(w));
  const double n1 = kA / r;
  const double r1 = kAOneMinusE2 / (w * r);
  const double d = x / (n1 * kK0);

  const double d2 = d * d;
  const double d3 = d2 * d;
  const double d4 = d2 * d2;
  const double d5 = d4 * d;
  const double d6 = d4 * d2;
  const double c1p2 = c1 * c1;
  const double t1p2 = t1 * t1;

  // Latitude.
  const double p4 = 5.0 + 3.0 * t1 + 10.0 * c1 - 4.0 * c1p2 - kEp2Times9;
  const double p6 = 61.0 + 90.0 * t1 + 298.0 * c1 + 45.0 * t1p2 - kEp2Times252 - 3.0 * c1p2;
  const double phi = phi1 - (t * n1 / r1) * (d2 * 0.5 - p4 * d4 * kInv24 + p6 * d6 * kInv720);

  // Longitude from the central meridian.
  const double q3 = 1.0 + 2.0 * t1 + c1;
  const double q5 = 5.0 - 2.0 * c1 + 28.0 * t1 - 3.0 * c1p2 + kEp2Times8 + 24.0 * t1p2;
  const double delta_lambda = (d - q3 * d3 * kInv6 + q5 * d5 * kInv120) / cos_phi1;

  // To degrees through 180/pi in double, whereas the central meridian came to
  // radians through the 32-bit 1/180: it does not return exactly, and the final
  // rounding hides that only at the meridian itself.
  LatLong out;
  out.latitude = static_cast<float>((phi * 180.0) / pi);
  out.longitude = static_cast<float>(((delta_lambda + lambda0r) * 180.0) / pi);
  return out;
}

bool utm_zone_invalid(std::int32_t zone) {
  return zone < 1 || zone > 60;
}

UtmConversion utmconvert(float easting, float northing, std::int32_t zone, Hemisphere hemisphere) {
  return {utm_to_latlong(easting, northing, zone, hemisphere), utm_zone_invalid(zone)};
}

bool utm_position_outside(float easting, float northing) {
  // Written so that a NaN, which lies in no zone either, counts as outside.
  return !(easting >= 100000.0f && easting <= 900000.0f) ||
         !(northing >= 0.0f && northing <= 10000000.0f);
}

}  // namespace tolvane
