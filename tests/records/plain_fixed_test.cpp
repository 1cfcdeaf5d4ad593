// The word-at-a-time reading of plain fixed fields against the field reader: whatever
// it takes, it reads exactly as the field reader does, and it takes the common shapes.
#include "records/plain_fixed.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

#include "records/fields.hpp"

namespace tolvane {
namespace {

struct Width {
  int width;
  int decimals;
};

// Reads the field standing after eight bytes of `before`; false when the shape
// leaves it to the field reader, which must then be asked.
bool shaped(const std::string& field, const Width& w, const std::string& before, float& value) {
  PlainFixedShape shape;
  if (!shape.set(w.width, w.decimals)) return false;
  const std::string record = before + field;
  return shape.read(record.data() + before.size(), value);
}

void expect_as_field_reader(const std::string& field, const Width& w, const std::string& before) {
  float quick = 0;
  if (!shaped(field, w, before, quick)) return;
  float general = 0;
  ASSERT_EQ(get_real(field, w.decimals, general), FieldStatus::ok) << '"' << field << '"';
  EXPECT_EQ(std::bit_cast<std::uint32_t>(quick), std::bit_cast<std::uint32_t>(general))
      << '"' << field << '"';
}

TEST(PlainFixedShape, TakesTheCommonShapesAndReadsThemAsTheFieldReader) {
  struct Case {
    const char* field;
    Width w;
    bool taken;
  };
  const Case cases[] = {
      {"      2.05001", {13, 5}, true},
      {"12345678.12", {11, 2}, true},      // eight columns before the point
      {"  431050.49000", {14, 5}, false},  // eleven digits: more than the rule keeps
      {"4180006.04000", {13, 5}, false},
      {"       .00000", {13, 5}, true},
      {"      0.00000", {13, 5}, true},
      {"     -2.05001", {13, 5}, false},  // signs go to the field reader
      {"     +2.05001", {13, 5}, false},
      {"    2 .05001", {12, 5}, false},  // a blank after a digit
      {"   ! 2.05001", {12, 5}, false},  // 0x21 is no blank, nor a digit with 0x10
      {"      2.0500 ", {13, 5}, false},
      {"      2,05001", {13, 5}, false},
      {"   12.34", {8, 2}, true},
      {"   123.4567890", {14, 7}, true},
      {"123456.78", {9, 2}, true},
      {"     2.05001E1", {14, 6}, false},
      {" 0.282465-103", {13, 5}, false},  // a value below the float range: an exponent
      {"      1.0E-46", {13, 5}, false},
  };
  for (const Case& c : cases) {
    float value = 0;
    EXPECT_EQ(shaped(c.field, c.w, "99999.9-", value), c.taken) << '"' << c.field << '"';
    expect_as_field_reader(c.field, c.w, "99999.9-");
  }
  PlainFixedShape shape;
  EXPECT_FALSE(shape.set(13, 8));  // too many decimals for a word
  EXPECT_FALSE(shape.set(20, 5));  // too many columns before the point
}

TEST(PlainFixedShape, AgreesWithTheFieldReaderOnMutatedFields) {
  std::mt19937 random(77);
  const char alphabet[] = "0123456789 .-+!)(/:E";
  const Width widths[] = {{13, 5}, {10, 5}, {8, 2}, {14, 7}, {16, 7}, {9, 1}};
  for (int trial = 0; trial < 200000; ++trial) {
    const Width w = widths[trial % 6];
    // A plain field, then up to three characters of it changed.
    std::string field(static_cast<std::size_t>(w.width), ' ');
    const int point = w.width - w.decimals - 1;
    const int digits = static_cast<int>(random() % (point + 1));
    for (int i = 0; i < w.width; ++i) {
      if (i == point) {
        field[i] = '.';
      } else if (i > point || i >= point - digits) {
        field[i] = static_cast<char>('0' + random() % 10);
      }
    }
    for (int m = static_cast<int>(random() % 4); m > 0; --m) {
      field[random() % field.size()] = alphabet[random() % (sizeof alphabet - 1)];
    }
    std::string before(8, ' ');
    for (char& b : before) b = alphabet[random() % (sizeof alphabet - 1)];
    expect_as_field_reader(field, w, before);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace tolvane
