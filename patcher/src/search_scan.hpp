// The template search's skip ahead with the string instruction REPNE SCASB, for processors
// without vector compares: DOS's, and any host built without them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patcher::search_detail {

// From state 0 at data[at], with at least filter bytes (1 to maxFilterLength of templ) left
// before end: the first start whose filter bytes all match, else end - filter + 1, where it
// stopped looking. A start whose first byte differs holds no pair, so REPNE SCASB passes over
// such starts at the speed of the string instruction; the pairs of the others passed over are
// added to matchSum.
std::size_t skipScan(std::size_t filter, const std::uint8_t* data, std::size_t at, std::size_t end,
                     const std::uint8_t* templ, std::uint64_t& matchSum);

}  // namespace patcher::search_detail
