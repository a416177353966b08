// The template search's skip ahead with NEON compares: 16 starts a step, counted in byte lanes.
// 64-bit ARM always has NEON; a 32-bit build for ARMv7 without it compiles these functions for
// NEON alone and runs them only where the kernel reports the unit.
#include "search_vector.hpp"

#if PATCHER_SEARCH_NEON

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "search_scan.hpp"

#ifndef __ARM_NEON
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

// Last of the system headers: on 32-bit ARM it allows NEON in the functions below, and in them
// alone.
#include <arm_neon.h>

#ifndef __ARM_NEON
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif

// After the pragma, so that the shared loops are compiled for NEON too.
#include "search_lanes.hpp"

namespace patcher::search_detail {
namespace {

struct Neon {
  using Lanes = uint8x16_t;
  // A mask narrowed to 64 bits keeps four bits a lane.
  static constexpr int bitsPerLane = 4;

  static Lanes splat(std::uint8_t byte) { return vdupq_n_u8(byte); }
  static Lanes zero() { return vdupq_n_u8(0); }
  static Lanes equal(const std::uint8_t* data, Lanes lanes) {
    return vceqq_u8(vld1q_u8(data), lanes);
  }
  static Lanes both(Lanes a, Lanes b) { return vandq_u8(a, b); }
  // All ones is -1: subtracting a mask adds one to each of its lanes.
  static Lanes count(Lanes tally, Lanes mask) { return vsubq_u8(tally, mask); }
  static std::uint64_t bits(Lanes mask) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(mask), 4)), 0);
  }
  static std::uint64_t sum(Lanes tally) {
    const uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(tally)));
    return vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1);
  }
};

std::size_t skipNeon(std::size_t filter, const std::uint8_t* data, std::size_t at, std::size_t end,
                     const std::uint8_t* templ, std::uint64_t& matchSum) {
  return lanes::skip<Neon>(filter, data, at, end, templ, matchSum);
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
  // Without NEON, memchr finds the next first byte.
  if (!neonPresent) return skipScan(filter, data, at, end, templ, matchSum);
#endif
  return skipNeon(filter, data, at, end, templ, matchSum);
}

}  // namespace patcher::search_detail

#endif
