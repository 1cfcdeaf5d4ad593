// The index of a scan: from an exact 32-bit position to the targets there.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "inputs/scan_types.hpp"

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
//
// Targets at one position on different flagpole heights (32-bit equality, as for the
// position) are chains of their own, each headed by its first target: a record is
// given the chain of its ZFLAG's height (at_height), and the scans treat every chain
// as a position of its own. Targets that all stand on one height, as every target
// does when heights are not read, make one chain per position.
class PositionIndex {
 public:
  explicit PositionIndex(std::span<const SeriesTarget> targets)
      : next_(targets.size(), kNone), other_height_(targets.size(), kNone) {
    std::size_t capacity = 16;
    while (capacity < targets.size() * 2) capacity <<= 1;
    mask_ = capacity - 1;
    keys_.assign(capacity, 0);
    heads_.assign(capacity, kNone);
    heights_.resize(targets.size());
    std::vector<std::uint32_t> tails(targets.size(), kNone);  // of each chain, by its head
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const SeriesTarget& t = targets[i];
      const auto target = static_cast<std::uint32_t>(i);
      heights_[i] = t.flagpole;
      if (std::isnan(t.easting) || std::isnan(t.northing)) continue;
      std::uint64_t key = position_key(t.easting, t.northing);
      std::size_t slot = find(key);
      if (heads_[slot] == kNone) {
        keys_[slot] = key;
        heads_[slot] = target;
        tails[i] = target;
        continue;
      }
      std::uint32_t head = heads_[slot];
      while (!(heights_[head] == t.flagpole) && other_height_[head] != kNone) {
        head = other_height_[head];
      }
      if (heights_[head] == t.flagpole) {
        next_[tails[head]] = target;
        tails[head] = target;
      } else {
        other_height_[head] = target;
        tails[i] = target;
      }
    }
  }

  static constexpr std::uint32_t kNone = 0xffffffffu;

  // First target at the position, or kNone.
  std::uint32_t first(float easting, float northing) const {
    if (std::isnan(easting) || std::isnan(northing)) return kNone;
    return heads_[find(position_key(easting, northing))];
  }
  std::uint32_t next(std::uint32_t target) const { return next_[target]; }

  // The first target on the flagpole `height` at the position whose first target is
  // `first`, or kNone (also for a `first` of kNone).
  std::uint32_t at_height(std::uint32_t first, float height) const {
    while (first != kNone && !(heights_[first] == height)) first = other_height_[first];
    return first;
  }
  // The first target of the chain a target belongs to: kNone for a NaN position or
  // height, which no record reaches.
  std::uint32_t chain_of(const SeriesTarget& t) const {
    return at_height(first(t.easting, t.northing), t.flagpole);
  }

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
  std::vector<std::uint32_t> other_height_;  // of a chain's head: the next chain's head
  std::vector<float> heights_;
};

}  // namespace tolvane
