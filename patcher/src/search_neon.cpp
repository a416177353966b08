// The template search's skip ahead with NEON compares: 16 starts a step, counted in byte lanes.
// 64-bit ARM always has NEON; a 32-bit build for ARMv7 without it compiles these functions for
// NEON alone and runs them only where the kernel reports the unit.
#include "search_vector.hpp"

#if PATCHER_SEARCH_NEON

#include <algorithm>
#include <bit>

#ifndef __ARM_NEON
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

// Last of the headers: on 32-bit ARM it allows NEON in the functions below, and in them alone.
#include <arm_neon.h>

namespace patcher::search_detail {
namespace {

#ifndef __ARM_NEON
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif

// Four bits a lane, lane i in bits 4i to 4i + 3, for lanes that are all ones or all zeros.
std::uint64_t laneBits(uint8x16_t mask) {
  return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(mask), 4)), 0);
}

std::uint64_t laneSum(uint8x16_t tally) {
  const uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(tally)));
  return vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1);
}

uint8x16_t bytesEqual(const std::uint8_t* data, uint8x16_t lanes) {
  return vceqq_u8(vld1q_u8(data), lanes);
}

// Set lanes below lane, over the first count masks.
std::uint64_t lanesBelow(const uint8x16_t* masks, std::size_t count, int lane) {
  const std::uint64_t below = (std::uint64_t{1} << (4 * lane)) - 1;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum += static_cast<std::uint64_t>(std::popcount(laneBits(masks[i]) & below)) / 4;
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
Chunk scanChunk(const std::uint8_t* data, std::size_t at, std::size_t steps,
                const uint8x16_t* lanes, std::uint64_t& matchSum) {
  uint8x16_t tally = vdupq_n_u8(0);
  std::size_t busySteps = 0;
  for (std::size_t step = 0; step < steps; ++step, at += 16) {
    uint8x16_t prefix[filter];  // prefix[i]: the first i + 1 bytes match
    prefix[0] = bytesEqual(data + at, lanes[0]);
    std::size_t length = 1;
    if constexpr (filter > 2) {
      prefix[1] = vandq_u8(prefix[0], bytesEqual(data + at + 1, lanes[1]));
      const bool busy = laneBits(prefix[1]) != 0;
      busySteps += busy;
      if (sparse && !busy) {
        tally = vsubq_u8(tally, prefix[0]);
        continue;
      }
      length = 2;
    }
    for (; length < filter; ++length)
      prefix[length] = vandq_u8(prefix[length - 1], bytesEqual(data + at + length, lanes[length]));
    const std::uint64_t whole = laneBits(prefix[filter - 1]);
    if (whole != 0) {
      const int lane = std::countr_zero(whole) / 4;
      matchSum += laneSum(tally) + lanesBelow(prefix, filter - 1, lane);
      return {at + static_cast<std::size_t>(lane), true, busySteps};
    }
    // All ones is -1: subtracting a mask adds one to each of its lanes.
    for (std::size_t i = 0; i + 1 < filter; ++i) tally = vsubq_u8(tally, prefix[i]);
  }
  matchSum += laneSum(tally);
  return {at, false, busySteps};
}

template <std::size_t filter>
std::size_t skipFilter(const std::uint8_t* data, std::size_t at, std::size_t end,
                       const std::uint8_t* templ, std::uint64_t& matchSum) {
  uint8x16_t lanes[filter];
  for (std::size_t r = 0; r < filter; ++r) lanes[r] = vdupq_n_u8(templ[r]);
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

std::size_t skipNeon(std::size_t filter, const std::uint8_t* data, std::size_t at, std::size_t end,
                     const std::uint8_t* templ, std::uint64_t& matchSum) {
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

#ifndef __ARM_NEON
#pragma GCC pop_options

// Asked once, before main: the kernel's word on the processor does not change while the program
// runs, and a plain load costs the search nothing where a guarded local would cost a barrier.
const bool neonPresent = (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#endif

}  // namespace

std::size_t skipVector(std::size_t filter, const std::uint8_t* data, std::size_t at,
                       std::size_t end, const std::uint8_t* templ, std::uint64_t& matchSum) {
#ifndef __ARM_NEON
  // Without NEON the scalar loop after this call looks at every start.
  if (!neonPresent) return at;
#endif
  return skipNeon(filter, data, at, end, templ, matchSum);
}

}  // namespace patcher::search_detail

#endif
