// The template search's skip ahead with SSE2 compares: 16 starts a step, counted in byte lanes.
#include "search_vector.hpp"

#if PATCHER_SEARCH_SSE2

#include <emmintrin.h>

#include "search_lanes.hpp"

namespace patcher::search_detail {
namespace {

struct Sse2 {
  using Lanes = __m128i;
  static constexpr int bitsPerLane = 1;

  static Lanes splat(std::uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
  static Lanes zero() { return _mm_setzero_si128(); }
  static Lanes equal(const std::uint8_t* data, Lanes lanes) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), lanes);
  }
  static Lanes both(Lanes a, Lanes b) { return _mm_and_si128(a, b); }
  // All ones is -1: subtracting a mask adds one to each of its lanes.
  static Lanes count(Lanes tally, Lanes mask) { return _mm_sub_epi8(tally, mask); }
  static std::uint64_t bits(Lanes mask) { return static_cast<unsigned>(_mm_movemask_epi8(mask)); }
  // Each half's sum of eight lanes fits in 32 bits, which 32-bit hosts can move out too.
  static std::uint64_t sum(Lanes tally) {
    const __m128i sums = _mm_sad_epu8(tally, _mm_setzero_si128());
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<std::uint64_t>(
               static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))));
  }
};

}  // namespace

std::size_t skipVector(std::size_t filter, const std::uint8_t* data, std::size_t at,
                       std::size_t end, const std::uint8_t* templ, std::uint64_t& matchSum) {
  return lanes::skip<Sse2>(filter, data, at, end, templ, matchSum);
}

}  // namespace patcher::search_detail

#endif
