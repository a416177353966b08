// libFuzzer target: the template search must agree with the literal restart search on any input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "fuzz_input.hpp"
#include "restart_search.hpp"
#include "search.hpp"

namespace {

using fuzzinput::ChunkedSource;
using fuzzinput::HeapMemory;

constexpr std::size_t blockSizes[] = {1, 2, 3, 7, 16, 17, 64, 4096};

class CountingMarks final : public patcher::MarkSink {
 public:
  void writeMarks(std::uint64_t count) override { marks += count; }
  std::uint64_t marks = 0;
};

// The input's first four bytes choose the template length, the alphabet, the block size and the
// most a read gives; small alphabets make the partial matches and restarts that matter frequent.
struct FuzzCase {
  std::string templ;
  std::string file;
  std::size_t blockSize;
  std::size_t chunk;
};

bool parseCase(const std::uint8_t* data, std::size_t size, FuzzCase& out) {
  if (size < 4) return false;
  const std::size_t length = data[0] % 16 + 1;
  const unsigned alphabet = data[1] % 4;
  out.blockSize = blockSizes[data[2] % std::size(blockSizes)];
  out.chunk = data[3] % 2 == 0 ? out.blockSize : data[3] / 2 % 5 + 1;
  std::string rest(reinterpret_cast<const char*>(data + 4), size - 4);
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

  HeapMemory memory;
  ChunkedSource file(input.file, input.chunk);
  CountingMarks marks;
  const auto actual = patcher::findTemplate(memory, file, templ, length, marks, input.blockSize);

  if (actual.noMemory || actual.offset != expected.offset || actual.reads != expected.reads ||
      marks.marks != referenceMarks.str().size())
    std::abort();
  return 0;
}
