// The skip ahead over 16 starts a step, the same for every unit of 16 byte lanes. Unit gives the
// register type and its few operations:
//   Lanes                      the register
//   splat(byte)                every lane the byte
//   zero()                     every lane 0
//   equal(data, lanes)         all ones in the lanes where the 16 bytes at data equal lanes
//   both(a, b)                 lanes set in a and b
//   count(tally, mask)         tally plus one in the mask's lanes
//   bits(mask), bitsPerLane    the mask as an integer, lane i in bits i * bitsPerLane and up
//   sum(tally)                 the lanes added up
// Include it after the unit's own headers and, where a unit needs a target of its own, after the
// pragma that selects it: these functions are compiled for that target too.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "search_vector.hpp"

namespace patcher::search_detail::lanes {

// Set lanes below lane, over the first count masks.
template <class Unit>
std::uint64_t lanesBelow(const typename Unit::Lanes* masks, std::size_t count, int lane) {
  const std::uint64_t below = (std::uint64_t{1} << (Unit::bitsPerLane * lane)) - 1;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum +=
        static_cast<std::uint64_t>(std::popcount(Unit::bits(masks[i]) & below)) / Unit::bitsPerLane;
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
template <class Unit, std::size_t filter, bool sparse>
Chunk scanChunk(const std::uint8_t* data, std::size_t at, std::size_t steps,
                const typename Unit::Lanes* lanes, std::uint64_t& matchSum) {
  typename Unit::Lanes tally = Unit::zero();
  std::size_t busySteps = 0;
  for (std::size_t step = 0; step < steps; ++step, at += 16) {
    typename Unit::Lanes prefix[filter];  // prefix[i]: the first i + 1 bytes match
    prefix[0] = Unit::equal(data + at, lanes[0]);
    std::size_t length = 1;
    if constexpr (filter > 2) {
      prefix[1] = Unit::both(prefix[0], Unit::equal(data + at + 1, lanes[1]));
      const bool busy = Unit::bits(prefix[1]) != 0;
      busySteps += busy;
      if (sparse && !busy) {
        tally = Unit::count(tally, prefix[0]);
        continue;
      }
      length = 2;
    }
    for (; length < filter; ++length)
      prefix[length] =
          Unit::both(prefix[length - 1], Unit::equal(data + at + length, lanes[length]));
    const std::uint64_t whole = Unit::bits(prefix[filter - 1]);
    if (whole != 0) {
      const int lane = std::countr_zero(whole) / Unit::bitsPerLane;
      matchSum += Unit::sum(tally) + lanesBelow<Unit>(prefix, filter - 1, lane);
      return {at + static_cast<std::size_t>(lane), true, busySteps};
    }
    for (std::size_t i = 0; i + 1 < filter; ++i) tally = Unit::count(tally, prefix[i]);
  }
  matchSum += Unit::sum(tally);
  return {at, false, busySteps};
}

template <class Unit, std::size_t filter>
std::size_t skipFilter(const std::uint8_t* data, std::size_t at, std::size_t end,
                       const std::uint8_t* templ, std::uint64_t& matchSum) {
  typename Unit::Lanes lanes[filter];
  for (std::size_t r = 0; r < filter; ++r) lanes[r] = Unit::splat(templ[r]);
  // Each step adds up to filter - 1 to a byte lane, which holds 255.
  constexpr std::size_t maxSteps = filter == 1 ? 255 : 255 / (filter - 1);
  bool sparse = true;
  while (end - at >= filter + 15) {
    const std::size_t steps = std::min((end - at - filter + 1) / 16, maxSteps);
    const Chunk chunk = sparse ? scanChunk<Unit, filter, true>(data, at, steps, lanes, matchSum)
                               : scanChunk<Unit, filter, false>(data, at, steps, lanes, matchSum);
    if (chunk.whole) return chunk.at;
    at = chunk.at;
    sparse = chunk.busySteps * 5 < steps;
  }
  return at;
}

// skipVector's work for one unit: the filter's length picked once, outside the loops.
template <class Unit>
std::size_t skip(std::size_t filter, const std::uint8_t* data, std::size_t at, std::size_t end,
                 const std::uint8_t* templ, std::uint64_t& matchSum) {
  static_assert(maxFilterLength == 8);
  switch (filter) {
    case 1: return skipFilter<Unit, 1>(data, at, end, templ, matchSum);
    case 2: return skipFilter<Unit, 2>(data, at, end, templ, matchSum);
    case 3: return skipFilter<Unit, 3>(data, at, end, templ, matchSum);
    case 4: return skipFilter<Unit, 4>(data, at, end, templ, matchSum);
    case 5: return skipFilter<Unit, 5>(data, at, end, templ, matchSum);
    case 6: return skipFilter<Unit, 6>(data, at, end, templ, matchSum);
    case 7: return skipFilter<Unit, 7>(data, at, end, templ, matchSum);
    default: return skipFilter<Unit, 8>(data, at, end, templ, matchSum);
  }
}

}  // namespace patcher::search_detail::lanes
