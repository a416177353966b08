// The plain restart search, written literally as the reference that findTemplate must agree with.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

namespace patcher::reference {

struct RestartOutcome {
  std::int64_t offset;
  std::uint64_t reads;
};

// One byte per read from the stream's position; after a failed partial match, a seek back to one
// past the candidate start. A mark "." to marks before every read whose number, counted from 1,
// is 1 more than a multiple of 10000.
RestartOutcome restartSearch(std::istream& file, const std::uint8_t* templ, std::int16_t size,
                             std::ostream& marks);

}  // namespace patcher::reference
