// libFuzzer target: the template search must agree with the literal restart search on any input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "restart_search.hpp"
#include "search.hpp"

namespace {

constexpr std::size_t blockSizes[] = {1, 2, 3, 7, 16, 17, 64, 4096};

// Heap memory; every block aligned as the most any caller may ask.
class HeapMemory final : public patcher::host::Allocator {
 public:
  void* allocate(std::size_t size, std::size_t) override {
    return ::operator new (size, std::align_val_t{4096}, std::nothrow);
  }
  void release(void* block) override { ::operator delete (block, std::align_val_t{4096}); }
};

// The bytes of a string, at most chunk of them per read.
class StringSource final : public patcher::ByteSource {
 public:
  StringSource(const std::string& bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  std::int64_t read(std::uint8_t* data, std::size_t size) override {
    const std::size_t count = std::min({size, chunk_, bytes_.size() - next_});
    std::memcpy(data, bytes_.data() + next_, count);
    next_ += count;
    return static_cast<std::int64_t>(count);
  }

 private:
  const std::string& bytes_;
  std::size_t chunk_;
  std::size_t next_ = 0;
};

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
  StringSource file(input.file, input.chunk);
  CountingMarks marks;
  const auto actual = patcher::findTemplate(memory, file, templ, length, marks, input.blockSize);

  if (actual.noMemory || actual.offset != expected.offset || actual.reads != expected.reads ||
      marks.marks != referenceMarks.str().size())
    std::abort();
  return 0;
}
