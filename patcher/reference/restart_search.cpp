// The plain restart search: one byte per read, a seek back after every failed partial match.
#include "restart_search.hpp"

namespace patcher::reference {

RestartOutcome restartSearch(std::istream& file, const std::uint8_t* templ, std::int16_t size,
                             std::ostream& marks) {
  std::int16_t matched = 0;
  std::int64_t candidate = -1;
  std::uint64_t reads = 0;
  for (;;) {
    if (reads % 10000 == 0) marks << '.';
    ++reads;
    const auto byte = file.get();
    if (byte == std::istream::traits_type::eof()) break;
    if (static_cast<std::uint8_t>(byte) == templ[matched]) {
      if (matched == 0) candidate = static_cast<std::int64_t>(file.tellg()) - 1;
      ++matched;
    } else {
      if (matched > 0) file.seekg(candidate + 1);
      matched = 0;
    }
    if (matched == size) break;
  }
  return {matched == size ? candidate : -1, reads};
}

}  // namespace patcher::reference
