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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

  // The characters from the first column of the two fields to the last, read as two
  // halves of sixteen straight from the record (which overlap); false when that span
  // is not 24 to 32 columns long or the record does not hold it whole.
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
  // The first sixteen characters and the last sixteen, which overlap.
  static void load(const char* p, int length, Text& text) {
    std::memcpy(&text.words[0], p, 16);
    std::memcpy(&text.words[2], p + length - 16, 16);
  }

  // True, with the first target there (or PositionIndex::kNone), for a text met before.
  // The text after the one found last is compared in place; only another is hashed.
  [[gnu::always_inline]] bool find(const Text& text, std::uint32_t& first_target) {
    const std::uint32_t guess = next_ < count_ ? next_ : 0;
    if (guess < count_ && same(texts_[guess].text, text)) {
      next_ = guess + 1;
      first_target = texts_[guess].first_target;
      return true;
    }
    return find_by_hash(text, first_target);
  }

  void remember(const Text& text, std::uint32_t first_target) {
    if (texts_.size() * 2 >= slots_.size()) return;
    std::size_t slot = slot_of(text);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & mask();
    slots_[slot] = static_cast<std::uint16_t>(texts_.size());
    texts_.push_back({text, first_target});
    count_ = static_cast<std::uint32_t>(texts_.size());
    next_ = count_;
  }

 private:
  static constexpr std::uint16_t kEmpty = 0xffff;  // at most 2^15 texts are kept
  struct Known {
    Text text;
    std::uint32_t first_target = 0;
  };

  std::size_t mask() const { return slots_.size() - 1; }

  [[gnu::noinline]] bool find_by_hash(const Text& text, std::uint32_t& first_target) {
    for (std::size_t slot = slot_of(text);; slot = (slot + 1) & mask()) {
      const std::uint16_t known = slots_[slot];
      if (known == kEmpty) return false;
      if (same(texts_[known].text, text)) {
        next_ = known + 1u;
        first_target = texts_[known].first_target;
        return true;
      }
    }
  }

  [[gnu::always_inline]] static bool same(const Text& a, const Text& b) {
#if defined(__SSE2__)
    const auto half = [](const Text& t, int i) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t.words[i]));
    };
    const __m128i equal = _mm_and_si128(_mm_cmpeq_epi8(half(a, 0), half(b, 0)),
                                        _mm_cmpeq_epi8(half(a, 2), half(b, 2)));
    return _mm_movemask_epi8(equal) == 0xffff;
#else
    return ((a.words[0] ^ b.words[0]) | (a.words[1] ^ b.words[1]) | (a.words[2] ^ b.words[2]) |
            (a.words[3] ^ b.words[3])) == 0;
#endif
  }
  // The top bits of one multiplication, which depend on every bit of the four words.
  std::size_t slot_of(const Text& t) const {
    const std::uint64_t x = t.words[0] ^ std::rotl(t.words[1], 16) ^ std::rotl(t.words[2], 32) ^
                            std::rotl(t.words[3], 48);
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }

  std::vector<std::uint16_t> slots_;  // indices into texts_, or kEmpty
  std::vector<Known> texts_;          // in the order first met
  std::uint32_t count_ = 0;           // of texts_
  std::uint32_t next_ = 0;            // after the text found or learned last
  int bits_ = 10;
};

}  // namespace tolvane
