// The template search's skip ahead with SSE2 compares: 16 starts a step, counted in byte lanes.
#include "search_vector.hpp"

#if PATCHER_SEARCH_SSE2

#include <emmintrin.h>

#include <algorithm>
#include <bit>

namespace patcher::search_detail {
namespace {

// Each half's sum of eight lanes fits in 32 bits, which 32-bit hosts can move out too.
std::uint64_t laneSum(__m128i tally) {
  const __m128i sums = _mm_sad_epu8(tally, _mm_setzero_si128());
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::uint64_t>(
             static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))));
}

__m128i bytesEqual(const std::uint8_t* data, __m128i lanes) {
  return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), lanes);
}

// Set lanes below lane, over the first count masks.
std::uint64_t lanesBelow(const __m128i* masks, std::size_t count, int lane) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum += static_cast<std::uint64_t>(
        std::popcount(static_cast<unsigned>(_mm_movemask_epi8(masks[i])) & ((1u << lane) - 1)));
  return sum;
}

struct Chunk {
  std::size_t at;         // where the chunk stopped
  bool whole;             // at is the first start of the whole filter
  std::size_t busySteps;  // steps that held a two-byte prefix
};

// Up to steps steps of 16 starts from at. With sparse set, a step without a two-byte prefix only
// counts first bytes: fast where such prefixes are rare, a branch mispredicted every other step
// where they are common.
template <std::size_t filter, bool sparse>
Chunk scanChunk(const std::uint8_t* data, std::size_t at, std::size_t steps, const __m128i* lanes,
                std::uint64_t& matchSum) {
  __m128i tally = _mm_setzero_si128();
  std::size_t busySteps = 0;
  for (std::size_t step = 0; step < steps; ++step, at += 16) {
    __m128i prefix[filter];  // prefix[i]: the first i + 1 bytes match
    prefix[0] = bytesEqual(data + at, lanes[0]);
    std::size_t length = 1;
    if constexpr (filter > 2) {
      prefix[1] = _mm_and_si128(prefix[0], bytesEqual(data + at + 1, lanes[1]));
      const bool busy = _mm_movemask_epi8(prefix[1]) != 0;
      busySteps += busy;
      if (sparse && !busy) {
        tally = _mm_sub_epi8(tally, prefix[0]);
        continue;
      }
      length = 2;
    }
    for (; length < filter; ++length)
      prefix[length] =
          _mm_and_si128(prefix[length - 1], bytesEqual(data + at + length, lanes[length]));
    const auto whole = static_cast<unsigned>(_mm_movemask_epi8(prefix[filter - 1]));
    if (whole != 0) {
      const int lane = std::countr_zero(whole);
      matchSum += laneSum(tally) + lanesBelow(prefix, filter - 1, lane);
      return {at + static_cast<std::size_t>(lane), true, busySteps};
    }
    for (std::size_t i = 0; i + 1 < filter; ++i) tally = _mm_sub_epi8(tally, prefix[i]);
  }
  matchSum += laneSum(tally);
  return {at, false, busySteps};
}

template <std::size_t filter>
std::size_t skipFilter(const std::uint8_t* data, std::size_t at, std::size_t end,
                       const std::uint8_t* templ, std::uint64_t& matchSum) {
  __m128i lanes[filter];
  for (std::size_t r = 0; r < filter; ++r) lanes[r] = _mm_set1_epi8(static_cast<char>(templ[r]));
  // Each step adds up to filter - 1 to a byte lane, which holds 255.
  constexpr std::size_t maxSteps = filter == 1 ? 255 : 255 / (filter - 1);
  bool sparse = true;
  while (end - at >= filter + 15) {
    const std::size_t steps = std::min((end - at - filter + 1) / 16, maxSteps);
    const Chunk chunk = sparse ? scanChunk<filter, true>(data, at, steps, lanes, matchSum)
                               : scanChunk<filter, false>(data, at, steps, lanes, matchSum);
    if (chunk.whole) return chunk.at;
    at = chunk.at;
    sparse = chunk.busySteps * 5 < steps;
  }
  return at;
}

}  // namespace

std::size_t skipVector(std::size_t filter, const std::uint8_t* data, std::size_t at,
                       std::size_t end, const std::uint8_t* templ, std::uint64_t& matchSum) {
  static_assert(maxFilterLength == 8);
  switch (filter) {
    case 1: return skipFilter<1>(data, at, end, templ, matchSum);
    case 2: return skipFilter<2>(data, at, end, templ, matchSum);
    case 3: return skipFilter<3>(data, at, end, templ, matchSum);
    case 4: return skipFilter<4>(data, at, end, templ, matchSum);
    case 5: return skipFilter<5>(data, at, end, templ, matchSum);
    case 6: return skipFilter<6>(data, at, end, templ, matchSum);
    case 7: return skipFilter<7>(data, at, end, templ, matchSum);
    default: return skipFilter<8>(data, at, end, templ, matchSum);
  }
}

}  // namespace patcher::search_detail

#endif
