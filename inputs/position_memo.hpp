// Positions met before, by the characters of their easting and northing fields: a
// memo of the plot record reader (plot_record.hpp).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "inputs/plot_layout.hpp"

namespace tolvane {

// Positions met before, by the characters of their two fields. The same characters
// always give the same pair of floats, so a record whose easting and northing text
// was met before needs neither converted: its first target is found by the text. Only
// texts that converted are kept, and a memo half full stops learning, so it stays
// small and fast whatever the file holds.
//
// A plot file lists its receptors in the same order hour after hour, so the texts are
// kept in the order first met and the one after the last found is tried first: most
// records are found without hashing, and the texts are read in order, which the
// cache fetches ahead. The slot table holds only small indices, so it stays cached.
class alignas(64) PositionMemo {  // own cache lines: each worker has one
 public:
  explicit PositionMemo(std::size_t targets) {
    bits_ = 10;
    while ((std::size_t{1} << bits_) < targets * 4 && bits_ < 16) ++bits_;
    slots_.assign(std::size_t{1} << bits_, kEmpty);
    texts_.reserve(std::min<std::size_t>(targets, slots_.size() / 2));
  }

  // The characters from the first column of the two fields to the last, read as four
  // words straight from the record (the last word may overlap the third); false when
  // that span is not 24 to 32 columns long or the record does not hold it whole.
  struct Text {
    std::uint64_t words[4];
  };
  static bool text_of(std::string_view record, const PlotLayout& layout, Text& text) {
    const Span span = span_of(layout);
    if (span.length == 0 || record.size() < static_cast<std::size_t>(span.first + span.length)) {
      return false;
    }
    load(record.data() + span.first, span.length, text);
    return true;
  }
  // Where the text stands in a record of the layout: from column `first` + 1, `length`
  // columns; a length of 0 when it is not 24 to 32 columns long.
  struct Span {
    int first = 0;
    int length = 0;
  };
  static Span span_of(const PlotLayout& layout) {
    const int first = std::min(layout.easting.first, layout.northing.first) - 1;
    const int end = std::max(layout.easting.first + layout.easting.width,
                             layout.northing.first + layout.northing.width) -
                    1;
    const int length = end - first;
    if (length < 24 || length > 32) return {};
    return {first, length};
  }
  static void load(const char* p, int length, Text& text) {
    std::memcpy(&text.words[0], p, 8);
    std::memcpy(&text.words[1], p + 8, 8);
    std::memcpy(&text.words[2], p + 16, 8);
    std::memcpy(&text.words[3], p + length - 8, 8);
  }

  // True, with the first target there (or PositionIndex::kNone), for a text met before.
  bool find(const Text& text, std::uint32_t& first_target) {
    const std::size_t guess = last_ + 1 < texts_.size() ? last_ + 1 : 0;
    if (guess < texts_.size() && same(texts_[guess].text, text)) {
      last_ = guess;
      first_target = texts_[guess].first_target;
      return true;
    }
    for (std::size_t slot = slot_of(text);; slot = (slot + 1) & mask()) {
      const std::uint16_t known = slots_[slot];
      if (known == kEmpty) return false;
      if (same(texts_[known].text, text)) {
        last_ = known;
        first_target = texts_[known].first_target;
        return true;
      }
    }
  }

  void remember(const Text& text, std::uint32_t first_target) {
    if (texts_.size() * 2 >= slots_.size()) return;
    std::size_t slot = slot_of(text);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask();
    slots_[slot] = static_cast<std::uint16_t>(texts_.size());
    last_ = texts_.size();
    texts_.push_back({text, first_target});
  }

 private:
  static constexpr std::uint16_t kEmpty = 0xffff;  // at most 2^15 texts are kept
  struct Known {
    Text text;
    std::uint32_t first_target = 0;
  };

  static bool same(const Text& a, const Text& b) {
    return ((a.words[0] ^ b.words[0]) | (a.words[1] ^ b.words[1]) | (a.words[2] ^ b.words[2]) |
            (a.words[3] ^ b.words[3])) == 0;
  }
  // The top bits of one multiplication, which depend on every bit of the four words.
  std::size_t slot_of(const Text& t) const {
    const std::uint64_t x = t.words[0] ^ std::rotl(t.words[1], 16) ^ std::rotl(t.words[2], 32) ^
                            std::rotl(t.words[3], 48);
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  std::size_t mask() const { return slots_.size() - 1; }

  std::vector<std::uint16_t> slots_;  // indices into texts_, or kEmpty
  std::vector<Known> texts_;          // in the order first met
  std::size_t last_ = 0;              // the text found or learned last
  int bits_ = 10;
};

}  // namespace tolvane
