// The index of a scan: from an exact 32-bit position to the targets there.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "inputs/plot.hpp"
#include "inputs/series.hpp"

namespace tolvane {

// The key of an exact position. Minus zero is folded onto plus zero so that the two
// compare equal, as floats do.
inline std::uint64_t position_key(float easting, float northing) {
  if (easting == 0) easting = 0.0f;
  if (northing == 0) northing = 0.0f;
  return (std::uint64_t{std::bit_cast<std::uint32_t>(easting)} << 32) |
         std::bit_cast<std::uint32_t>(northing);
}

// Open-addressing index from an exact position to the first target there; targets
// sharing a position are chained in file order. NaN positions are never entered, so
// a NaN in the plot file matches nothing.
class PositionIndex {
 public:
  explicit PositionIndex(std::span<const SeriesTarget> targets) : next_(targets.size(), kNone) {
    std::size_t capacity = 16;
    while (capacity < targets.size() * 2) capacity <<= 1;
    mask_ = capacity - 1;
    keys_.assign(capacity, 0);
    heads_.assign(capacity, kNone);
    std::vector<std::uint32_t> tails(capacity, kNone);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const SeriesTarget& t = targets[i];
      if (std::isnan(t.easting) || std::isnan(t.northing)) continue;
      std::uint64_t key = position_key(t.easting, t.northing);
      std::size_t slot = find(key);
      if (heads_[slot] == kNone) {
        keys_[slot] = key;
        heads_[slot] = static_cast<std::uint32_t>(i);
      } else {
        next_[tails[slot]] = static_cast<std::uint32_t>(i);
      }
      tails[slot] = static_cast<std::uint32_t>(i);
    }
  }

  static constexpr std::uint32_t kNone = 0xffffffffu;

  // First target at the position, or kNone.
  std::uint32_t first(float easting, float northing) const {
    if (std::isnan(easting) || std::isnan(northing)) return kNone;
    return heads_[find(position_key(easting, northing))];
  }
  std::uint32_t next(std::uint32_t target) const { return next_[target]; }

 private:
  // Every bit of both coordinates moves every bit of the slot, so that receptors on
  // one northing (a transect, a fence line) or one easting spread over the table.
  static std::uint64_t spread(std::uint64_t key) {
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ull;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebull;
    return key ^ (key >> 31);
  }

  std::size_t find(std::uint64_t key) const {
    std::size_t slot = static_cast<std::size_t>(spread(key)) & mask_;
    while (heads_[slot] != kNone && keys_[slot] != key) slot = (slot + 1) & mask_;
    return slot;
  }

  std::size_t mask_ = 0;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> heads_;
  std::vector<std::uint32_t> next_;
};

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

  DateMemo date;  // the date last read with a known position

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

// Converts a data record by the reading and finds the first target at its position
// (PositionIndex::kNone when there is none), with the same result as plot_convert
// followed by index.first.
inline PlotConversion match_record(std::string_view record, const PlotReading& reading,
                                   const PositionIndex& index, PositionMemo& memo, PlotRecord& r,
                                   std::uint32_t& first_target, FieldFault& fault) {
  PositionMemo::Text text;
  const bool known_text = PositionMemo::text_of(record, reading.layout, text);
  if (known_text && memo.find(text, first_target)) {
    return plot_convert_rest(record, reading, r, fault, memo.date);
  }
  const PlotConversion read = plot_convert(record, reading, r, fault);
  if (read != PlotConversion::taken) return read;
  first_target = index.first(r.easting, r.northing);
  if (known_text) memo.remember(text, first_target);
  return read;
}

// Gives one matching value to every target at the position (the chain from `first_target`)
// that still lacks values, at its next slot. Returns how many targets became full.
inline std::size_t place_match(std::span<SeriesTarget> targets, const PositionIndex& index,
                               std::uint32_t first_target, float value, std::int32_t mmdd,
                               std::int64_t needed) {
  std::size_t filled = 0;
  for (std::uint32_t i = first_target; i != PositionIndex::kNone; i = index.next(i)) {
    SeriesTarget& t = targets[i];
    if (t.found == needed) continue;
    store_match(*t.grid, t.found++, value, mmdd);
    if (t.found == needed) ++filled;
  }
  return filled;
}

}  // namespace tolvane
