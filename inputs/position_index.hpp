// The index of a scan: from an exact 32-bit position to the targets there.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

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
  std::size_t find(std::uint64_t key) const {
    std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    while (heads_[slot] != kNone && keys_[slot] != key) slot = (slot + 1) & mask_;
    return slot;
  }

  std::size_t mask_ = 0;
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> heads_;
  std::vector<std::uint32_t> next_;
};

// Gives one matching value to every target at the position (the chain from `head`)
// that still lacks values, at its next slot. Returns how many targets became full.
inline std::size_t place_match(std::span<SeriesTarget> targets, const PositionIndex& index,
                               std::uint32_t head, float value, std::int32_t mmdd,
                               std::int64_t needed) {
  std::size_t filled = 0;
  for (std::uint32_t i = head; i != PositionIndex::kNone; i = index.next(i)) {
    SeriesTarget& t = targets[i];
    if (t.found == needed) continue;
    store_match(*t.grid, t.found++, value, mmdd);
    if (t.found == needed) ++filled;
  }
  return filled;
}

}  // namespace tolvane
