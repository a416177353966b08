// libFuzzer target: the template search must agree with the literal restart search on any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "../tests/restart_search.hpp"
#include "search.hpp"

namespace {

constexpr std::size_t blockSizes[] = {1, 2, 3, 7, 16, 17, 64, 4096};

// The input's first three bytes choose the template length, the alphabet and the block size;
// small alphabets make the partial matches and restarts that matter frequent.
struct FuzzCase {
  std::string templ;
  std::string file;
  std::size_t blockSize;
};

bool parseCase(const std::uint8_t* data, std::size_t size, FuzzCase& out) {
  if (size < 3) return false;
  const std::size_t length = data[0] % 16 + 1;
  const unsigned alphabet = data[1] % 4;
  out.blockSize = blockSizes[data[2] % std::size(blockSizes)];
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  if (alphabet != 0)
    for (char& byte : rest)
      byte = static_cast<char>('A' + static_cast<std::uint8_t>(byte) % alphabet);
  if (rest.size() < length) return false;
  out.templ = rest.substr(0, length);
  out.file = rest.substr(length);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzCase input;
  if (!parseCase(data, size, input)) return 0;
  const auto* templ = reinterpret_cast<const std::uint8_t*>(input.templ.data());
  const auto length = static_cast<std::int16_t>(input.templ.size());

  std::istringstream referenceFile(input.file);
  std::ostringstream referenceMarks;
  const auto expected =
      patcher::reference::restartSearch(referenceFile, templ, length, referenceMarks);

  std::istringstream file(input.file);
  std::ostringstream marks;
  const auto actual = patcher::searchTemplate(file, templ, length, marks, input.blockSize);

  if (actual.offset != expected.offset || actual.reads != expected.reads ||
      marks.str() != referenceMarks.str())
    std::abort();
  return 0;
}
