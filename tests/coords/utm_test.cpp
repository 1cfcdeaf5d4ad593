#include "coords/utm.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// The float nearest a decimal, as the reference values are given.
float f32(const char* decimal) {
  return std::strtof(decimal, nullptr);
}

// The five-decimal text of the districts file's coordinate fields (F10.5, without
// its leading blanks).
std::string five_decimals(float value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                              std::chars_format::fixed, 5);
  return std::string(buffer, result.ptr);
}

struct Worked {
  std::int32_t zone;
  float easting, northing;
  const char* latitude;  // nine significant digits
  const char* longitude;
  const char* latitude5;
  const char* longitude5;
};

// clang-format off
const Worked kWorked[] = {
  {17, 500000,  4000000, "36.1447105", "-81.0",       "36.14471", "-81.00000"},
  {17, 400000,  4000000, "36.1395531", "-82.1114807", "36.13955", "-82.11148"},
  {17, 600000,  4000000, "36.1395531", "-79.8885269", "36.13955", "-79.88853"},
  {10, 550000,  4180000, "37.7659569", "-122.432312", "37.76596", "-122.43231"},
  {19, 330000,  4690000, "42.3436852", "-71.0638046", "42.34369", "-71.06380"},
  {17, 500000,  7000000, "63.1293335", "-81.0",       "63.12933", "-81.00000"},
  {17, 500000,  0,       "0.0",        "-81.0",       "0.00000",  "-81.00000"},
  {17, 400000,  0,       "0.0",        "-81.8986359", "0.00000",  "-81.89864"},
  {17, 500000, -1000000, "-9.04656124", "-81.0",      "-9.04656", "-81.00000"},
  { 1, 500000,  4000000, "36.1447105", "-177.0",      "36.14471", "-177.00000"},
  {60, 500000,  4000000, "36.1447105", "177.0",       "36.14471", "177.00000"},
  { 0, 500000,  4000000, "36.1447105", "-183.0",      "36.14471", "-183.00000"},
  {61, 500000,  4000000, "36.1447105", "183.0",       "36.14471", "183.00000"},
  // Near the pole the series means nothing, but its value is still fixed.
  {17, 400000,  9990000, "-17148.662", nullptr,       nullptr,    nullptr},
};
// clang-format on

TEST(UtmToLatLong, WorkedResultsToTheBit) {
  for (const Worked& w : kWorked) {
    SCOPED_TRACE(testing::Message()
                 << "zone " << w.zone << " E " << w.easting << " N " << w.northing);
    LatLong got = utm_to_latlong(w.easting, w.northing, w.zone);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.latitude),
              std::bit_cast<std::uint32_t>(f32(w.latitude)))
        << got.latitude;
    if (w.longitude == nullptr) continue;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.longitude),
              std::bit_cast<std::uint32_t>(f32(w.longitude)))
        << got.longitude;
    EXPECT_EQ(five_decimals(got.latitude), w.latitude5);
    EXPECT_EQ(five_decimals(got.longitude), w.longitude5);
  }
}

// The 32-bit roundings of intermediate results decide printed digits: at each of
// these positions, leaving out the one rounding named (or, for the two contrast
// positions, all of them, which gives what a plain double evaluation gives) changes
// the five-decimal text, as the last column shows.
TEST(UtmToLatLong, EveryRoundingDecidesAPrintedDigit) {
  struct Case {
    const char* rounding;
    std::int32_t zone;
    float easting, northing;
    const char* latitude;  // nine significant digits
    const char* longitude;
    const char* five_decimals;     // latitude, longitude
    const char* without_rounding;  // what the text would be
  };
  // clang-format off
  const Case kCases[] = {
      {"s",     17, 500000,  268000, "2.42466521", "-81.0",       "2.42467, -81.00000",  "2.42466, -81.00000"},
      {"sines", 17, 500000, 3988000, "36.0365257", "-81.0",       "36.03653, -81.00000", "36.03652, -81.00000"},
      {"phi1",  17, 400000, 4000000, "36.1395531", "-82.1114807", "36.13955, -82.11148", "36.13956, -82.11148"},
      {"tan",   17, 400000, 8815000, "79.3660431", "-85.8596344", "79.36604, -85.85963", "79.36605, -85.85963"},
      {"r",     17, 400000,  843000, "7.62548399", "-81.9066086", "7.62548, -81.90661",  "7.62548, -81.90660"},
      {"all",   17, 400000, 4000000, "36.1395531", "-82.1114807", "36.13955, -82.11148", "36.13956, -82.11148"},
      {"all",   10, 550000, 4180000, "37.7659569", "-122.432312", "37.76596, -122.43231", "37.76595, -122.43231"},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "the rounding of " << c.rounding << " at zone " << c.zone
                                    << " E " << c.easting << " N " << c.northing);
    const LatLong got = utm_to_latlong(c.easting, c.northing, c.zone);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.latitude),
              std::bit_cast<std::uint32_t>(f32(c.latitude)))
        << got.latitude;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got.longitude),
              std::bit_cast<std::uint32_t>(f32(c.longitude)))
        << got.longitude;
    const std::string text = five_decimals(got.latitude) + ", " + five_decimals(got.longitude);
    EXPECT_EQ(text, c.five_decimals);
    EXPECT_NE(text, c.without_rounding);
  }
}

std::vector<float> northings() {
  std::vector<float> out;
  for (std::int32_t n = -9990000; n <= 9990000; n += 99900) out.push_back(static_cast<float>(n));
  out.push_back(0.5f);
  out.push_back(4000000.25f);
  return out;
}

TEST(UtmToLatLong, CentralMeridianIsExactForEveryNorthing) {
  for (std::int32_t zone = -5; zone <= 65; ++zone) {
    const float meridian = static_cast<float>(6 * zone - 183);
    for (float northing : northings()) {
      LatLong got = utm_to_latlong(500000.0f, northing, zone);
      ASSERT_EQ(got.longitude, meridian) << "zone " << zone << " N " << northing;
    }
  }
}

TEST(UtmToLatLong, EquatorForEveryEasting) {
  for (std::int32_t zone : {1, 17, 60}) {
    for (float easting = 0.0f; easting <= 1000000.0f; easting += 3125.5f) {
      float latitude = utm_to_latlong(easting, 0.0f, zone).latitude;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(latitude), 0u) << "zone " << zone << " E " << easting;
    }
  }
}

TEST(UtmToLatLong, LatitudeSymmetricAboutTheFalseEasting) {
  for (float northing : northings()) {
    // Offsets in 1/16 m: every easting from 24000 to 976000 holds them exactly.
    for (std::int32_t k = 1; k <= 476000 * 16; k = k * 3 + 7) {
      const float offset = static_cast<float>(k) / 16.0f;
      float east = utm_to_latlong(500000.0f + offset, northing, 17).latitude;
      float west = utm_to_latlong(500000.0f - offset, northing, 17).latitude;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(east), std::bit_cast<std::uint32_t>(west))
          << "N " << northing << " offset " << offset;
    }
  }
}

// A cross-build check, not a reference: the hash was recorded from this code's
// release build, so it pins the debug and asan builds (and any optimisation level,
// compiler or libm) to the same bits as that build. FNV-1a over the results of a
// fixed grid.
TEST(UtmToLatLong, SameBitsInEveryBuild) {
  std::uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](float value) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
      hash ^= (bits >> (8 * i)) & 0xffu;
      hash *= 1099511628211ull;
    }
  };
  int positions = 0;
  for (std::int32_t zone : {1, 10, 17, 19, 33, 60}) {
    for (float easting = 166021.0f; easting <= 833979.0f; easting += 26719.25f) {
      for (float northing = -1000000.0f; northing <= 9300000.0f; northing += 412345.5f) {
        LatLong got = utm_to_latlong(easting, northing, zone);
        mix(got.latitude);
        mix(got.longitude);
        ++positions;
      }
    }
  }
  EXPECT_EQ(positions, 6 * 25 * 25);
  EXPECT_EQ(hash, 0xef08eb09b58ce515ull);
}

TEST(UtmToLatLong, ExtremeZonesAreDefined) {
  for (std::int32_t zone : {INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1}) {
    for (float easting : {400000.0f, 500000.0f, 600000.0f}) {
      LatLong got = utm_to_latlong(easting, 4000000.0f, zone);
      EXPECT_TRUE(std::isfinite(got.longitude)) << zone;
      // The zone moves the longitude only.
      EXPECT_EQ(got.latitude, utm_to_latlong(easting, 4000000.0f, 17).latitude) << zone;
    }
  }
  // The meridian in whole degrees, as an independent 64-bit integer computation.
  EXPECT_EQ(utm_to_latlong(500000.0f, 0.0f, INT32_MAX).longitude,
            static_cast<float>(6 * std::int64_t{INT32_MAX} - 183));
  EXPECT_EQ(utm_to_latlong(500000.0f, 0.0f, INT32_MIN).longitude,
            static_cast<float>(6 * std::int64_t{INT32_MIN} - 183));
}

// A southern zone's northing less 10,000,000 m takes the northing's place: wherever
// that difference is itself a float (every whole metre), the southern conversion
// gives the bits of the northern one at the negative northing.
TEST(UtmToLatLong, SouthernZonesCountFromTheFalseNorthing) {
  EXPECT_EQ(utm_to_latlong(500000, 9000000, 17, Hemisphere::south).latitude, f32("-9.04656124"));
  for (std::int32_t zone : {17, 55, 56}) {
    for (float northing = 0.0f; northing <= 10000000.0f; northing += 99991.0f) {
      for (float easting : {166021.0f, 334000.0f, 500000.0f, 833979.0f}) {
        const LatLong south = utm_to_latlong(easting, northing, zone, Hemisphere::south);
        const LatLong north = utm_to_latlong(easting, northing - 10000000.0f, zone);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(south.latitude),
                  std::bit_cast<std::uint32_t>(north.latitude))
            << "zone " << zone << " E " << easting << " N " << northing;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(south.longitude),
                  std::bit_cast<std::uint32_t>(north.longitude));
      }
    }
  }
}

// Published points, to the five decimals the districts file prints. Flinders Peak is
// the worked example of the Geocentric Datum of Australia technical manual (zone 55,
// E 273741.297, N 5796489.777: 37 57 03.7203 S, 144 25 29.5244 E); the other two are
// the northern rows above, given as their southern counterparts would be.
TEST(UtmToLatLong, PublishedSouthernPoint) {
  struct Case {
    std::int32_t zone;
    float easting, northing;
    const char* latitude5;
    const char* longitude5;
  };
  const Case cases[] = {
      {55, 273741.297f, 5796489.777f, "-37.95103", "144.42487"},
      {17, 500000, 9000000, "-9.04656", "-81.00000"},
      {17, 400000, 10000000, "0.00000", "-81.89864"},
  };
  for (const Case& c : cases) {
    const LatLong got = utm_to_latlong(c.easting, c.northing, c.zone, Hemisphere::south);
    EXPECT_EQ(five_decimals(got.latitude), c.latitude5) << "zone " << c.zone;
    EXPECT_EQ(five_decimals(got.longitude), c.longitude5) << "zone " << c.zone;
  }
  // Sydney, which a northern reading put at 56.38 N.
  const LatLong sydney = utm_to_latlong(334000, 6252000, 56, Hemisphere::south);
  EXPECT_NEAR(sydney.latitude, -33.859, 0.001);
  EXPECT_NEAR(sydney.longitude, 151.206, 0.001);
}

TEST(UtmPosition, OutsideTheRangesThatZonesHold) {
  struct Case {
    float easting, northing;
    bool outside;
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {17.36f, 98.48f, true},      {100000, 0, false},
      {900000, 10000000, false},   {99999.99f, 4000000, true},
      {900000.06f, 4000000, true}, {500000, -0.01f, true},
      {500000, 10000001, true},    {431050.49f, 4180006.04f, false},
      {nan, 4000000, true},        {500000, nan, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utm_position_outside(c.easting, c.northing), c.outside)
        << "E " << c.easting << " N " << c.northing;
  }
}

TEST(UtmZone, ValidRangeAndTheVerdictOfUtmconvert) {
  struct Case {
    std::int32_t zone;
    bool invalid;
  };
  for (Case c : {Case{INT32_MIN, true}, Case{-1, true}, Case{0, true}, Case{1, false},
                 Case{17, false}, Case{60, false}, Case{61, true}, Case{INT32_MAX, true}}) {
    EXPECT_EQ(utm_zone_invalid(c.zone), c.invalid) << c.zone;
    // utmconvert gives the verdict with the position, converted with the zone as it
    // stands.
    const UtmConversion got = utmconvert(500000.0f, 4000000.0f, c.zone);
    EXPECT_EQ(got.zone_invalid, c.invalid) << c.zone;
    const LatLong plain = utm_to_latlong(500000.0f, 4000000.0f, c.zone);
    EXPECT_EQ(got.position.latitude, plain.latitude) << c.zone;
    EXPECT_EQ(got.position.longitude, plain.longitude) << c.zone;
  }
}

}  // namespace
}  // namespace tolvane
