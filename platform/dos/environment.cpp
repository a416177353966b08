// The program's environment block, as DOS hands it over in the PSP.
#include <cstring>

#include "dos.hpp"
#include "internal.hpp"

extern "C" {
extern const unsigned char __environment_segment[];
}

namespace dos {

// The block: "NAME=value" texts, each ended by a zero byte, then one more zero.
bool environment(const char* name, char* out, std::size_t capacity) {
  const std::uint16_t segment = *reinterpret_cast<const std::uint16_t*>(__environment_segment);
  const auto nameLength = static_cast<std::uint16_t>(std::strlen(name));
  for (std::uint16_t entry = 0; entry < 0x7FFF && detail::farByte(segment, entry) != 0;) {
    std::uint16_t at = entry;
    for (std::uint16_t i = 0; i < nameLength && detail::farByte(segment, at) == name[i]; ++i) ++at;
    if (at - entry == nameLength && detail::farByte(segment, at) == '=') {
      std::size_t length = 0;
      for (++at; detail::farByte(segment, at) != 0 && length + 1 < capacity; ++at) {
        out[length++] = static_cast<char>(detail::farByte(segment, at));
      }
      out[length] = '\0';
      return true;
    }
    while (detail::farByte(segment, entry) != 0) ++entry;
    ++entry;
  }
  return false;
}

}  // namespace dos
