// The template search's skip ahead over starts that cannot begin a match, with vector compares.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(KIT_SEARCH_VECTOR) && KIT_SEARCH_VECTOR && defined(__SSE2__)
#define PATCHER_SEARCH_SSE2 1
#else
#define PATCHER_SEARCH_SSE2 0
#endif

// NEON: always there on 64-bit ARM; on 32-bit ARMv7 Linux (hard float) used where the kernel
// reports it.
#if defined(KIT_SEARCH_VECTOR) && KIT_SEARCH_VECTOR &&                                       \
    (defined(__aarch64__) || (defined(__arm__) && defined(__linux__) && defined(__ARM_FP) && \
                              defined(__ARM_ARCH) && __ARM_ARCH >= 7))
#define PATCHER_SEARCH_NEON 1
#else
#define PATCHER_SEARCH_NEON 0
#endif

#define PATCHER_SEARCH_VECTOR (PATCHER_SEARCH_SSE2 || PATCHER_SEARCH_NEON)

namespace patcher::search_detail {

// The skip ahead works on the first few template bytes, the filter. While no filter-long prefix
// of the template starts, every state of the automaton stays below the filter length, and the
// depth summed over the bytes is the number of (start, length) pairs whose first length bytes
// match the template: counted per start, without stepping the automaton.
inline constexpr std::size_t maxFilterLength = 8;

#if PATCHER_SEARCH_VECTOR
// From state 0 at data[at], 16 starts a step while the step's last start has all filter bytes
// (1 to maxFilterLength of templ) before end: the first start of the whole filter, or where it
// stopped looking (where NEON is missing at run time, skipScan's answer). Adds the pairs of the
// starts passed over to matchSum.
std::size_t skipVector(std::size_t filter, const std::uint8_t* data, std::size_t at,
                       std::size_t end, const std::uint8_t* templ, std::uint64_t& matchSum);
#endif

}  // namespace patcher::search_detail
