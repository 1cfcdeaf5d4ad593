// The line splitting kernel for processors with AVX2: the portable kernel's results,
// 32 bytes compared at once. Only this function is compiled for AVX2, so the program
// still starts on any x86-64 processor, and it is called only once the processor has
// been seen to offer it.
#include <bit>
#include <cstdint>

#include "records/lines.hpp"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TOLVANE_AVX2_KERNEL 1
#include <immintrin.h>
#endif

namespace tolvane {

#ifdef TOLVANE_AVX2_KERNEL

bool processor_has_avx2() {
  __builtin_cpu_init();  // the choice below is made before main
  return __builtin_cpu_supports("avx2");
}

namespace {

// The bits of the line feeds and of the carriage returns among 32 bytes. Inlined, so
// that no vector passes through memory: Windows does not align the stack for one.
struct Bits {
  std::uint64_t feeds;
  std::uint64_t returns;
};
__attribute__((target("avx2"), always_inline)) inline Bits bits_of(const char* at) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const auto feeds =
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))));
  const auto returns =
      static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\r'))));
  return {feeds, returns};
}

}  // namespace

__attribute__((target("avx2"))) LineSpan scan_line_avx2(const char* begin, const char* end,
                                                        std::size_t keep) {
  const char* p = begin;
  const char* cr = nullptr;  // the first carriage return of the line, once met
  const auto span = [&](const char* feed) {
    const auto length = static_cast<std::size_t>((cr != nullptr ? cr : feed) - begin);
    return LineSpan{feed, length < keep ? length : keep};
  };
  // The carriage returns among `returns` before bit `at` (all of them past 63).
  const auto first_return = [&](const char* at, std::uint64_t returns, int before) {
    if (before < 64) returns &= (std::uint64_t{1} << before) - 1;
    if (cr == nullptr && returns != 0) cr = at + std::countr_zero(returns);
  };
  if (end - p >= 96) {
    // A record line of up to 95 bytes in one go: bits of bytes 0-63 and 64-95.
    const Bits a = bits_of(p), b = bits_of(p + 32), c = bits_of(p + 64);
    const std::uint64_t feeds_low = a.feeds | b.feeds << 32;
    const std::uint64_t returns_low = a.returns | b.returns << 32;
    if (feeds_low != 0) {
      const int at = std::countr_zero(feeds_low);
      first_return(p, returns_low, at);
      return span(p + at);
    }
    first_return(p, returns_low, 64);
    if (c.feeds != 0) {
      const int at = std::countr_zero(c.feeds);
      first_return(p + 64, c.returns, at);
      return span(p + 64 + at);
    }
    first_return(p + 64, c.returns, 64);
    p += 96;
  }
  for (; end - p >= 32; p += 32) {
    const Bits a = bits_of(p);
    if (a.feeds != 0) {
      const int at = std::countr_zero(a.feeds);
      first_return(p, a.returns, at);
      return span(p + at);
    }
    first_return(p, a.returns, 64);
  }
  for (; p != end && *p != '\n'; ++p) {
    if (*p == '\r' && cr == nullptr) cr = p;
  }
  return span(p);
}

#else

bool processor_has_avx2() {
  return false;
}

LineSpan scan_line_avx2(const char* begin, const char* end, std::size_t keep) {
  return scan_line_portable(begin, end, keep);
}

#endif

namespace detail {
LineKernel line_kernel_in_use = processor_has_avx2() ? LineKernel::avx2 : LineKernel::portable;
}  // namespace detail

LineKernel line_kernel() {
  return detail::line_kernel_in_use;
}

void use_line_kernel(LineKernel kernel) {
  detail::line_kernel_in_use =
      kernel == LineKernel::avx2 && processor_has_avx2() ? LineKernel::avx2 : LineKernel::portable;
}

}  // namespace tolvane
