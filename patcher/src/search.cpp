// Template search: one forward pass over the file with the template's prefix automaton, which also
// yields the read count of the restart search for the progress marks.
#include "search.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace patcher {
namespace {

constexpr std::uint64_t readsPerMark = 10000;
constexpr std::size_t pageSize = 4096;

// The prefix automaton of the template, with lengths as states. A restart search from a start s
// reads the longest match of the template at s plus one byte; the automaton's state after byte j
// counts depth[state] starts whose match reaches j, so summing depth over the bytes consumed
// sums those match lengths. prefixDepth[q] is the part of that sum owed to starts inside the last
// q bytes, which the restart search has not reached yet.
class PrefixAutomaton {
 public:
  PrefixAutomaton(const std::uint8_t* templ, std::size_t length)
      : templ_(templ), length_(length), fail_(length + 1), depth_(length + 1),
        prefixDepth_(length + 1) {
    std::uint32_t border = 0;
    for (std::size_t q = 1; q < length; ++q) {
      while (border > 0 && templ[q] != templ[border]) border = fail_[border];
      if (templ[q] == templ[border]) ++border;
      fail_[q + 1] = static_cast<std::uint16_t>(border);
    }
    for (std::size_t q = 1; q <= length; ++q) {
      depth_[q] = static_cast<std::uint16_t>(depth_[fail_[q]] + 1);
      prefixDepth_[q] = prefixDepth_[q - 1] + depth_[q];
    }
  }

  std::uint32_t length() const { return static_cast<std::uint32_t>(length_); }
  std::uint8_t first() const { return templ_[0]; }
  std::uint8_t second() const { return templ_[1]; }
  std::uint64_t prefixDepth(std::uint32_t state) const { return prefixDepth_[state]; }

  // Feeds data[at, end) from state until the state is back to 0, the template is complete or the
  // data ends; adds each byte's depth to matchSum. Returns the position after the last byte fed.
  std::size_t run(const std::uint8_t* data, std::size_t at, std::size_t end, std::uint32_t& state,
                  std::uint64_t& matchSum) const {
    std::uint32_t q = state;
    std::uint64_t sum = matchSum;
    const auto length = static_cast<std::uint32_t>(length_);
    do {
      const std::uint8_t byte = data[at++];
      while (q > 0 && byte != templ_[q]) q = fail_[q];
      if (byte == templ_[q]) ++q;
      sum += depth_[q];
    } while (q != 0 && q != length && at < end);
    state = q;
    matchSum = sum;
    return at;
  }

 private:
  const std::uint8_t* templ_;
  std::size_t length_;
  std::vector<std::uint16_t> fail_;         // by length: longest proper border
  std::vector<std::uint16_t> depth_;        // borders of each length, itself included
  std::vector<std::uint32_t> prefixDepth_;  // running sum of depth_
};

#if defined(__SSE2__)
std::uint64_t laneSum(__m128i tally) {
  const __m128i sums = _mm_sad_epu8(tally, _mm_setzero_si128());
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

// The vector part of skipToPair: 16 positions a step, while a whole step and the byte after it
// fit before end. Returns the pair found or where it stopped looking.
std::size_t skipVector(const std::uint8_t* data, std::size_t at, std::size_t end, std::uint8_t first,
                       std::uint8_t second, std::uint64_t& firstCount) {
  const __m128i firstLanes = _mm_set1_epi8(static_cast<char>(first));
  const __m128i secondLanes = _mm_set1_epi8(static_cast<char>(second));
  while (end - at >= 17) {
    // Byte lanes count up to 255 before they are summed.
    const std::size_t steps = std::min<std::size_t>((end - at - 1) / 16, 255);
    __m128i tally = _mm_setzero_si128();
    for (std::size_t step = 0; step < steps; ++step, at += 16) {
      const auto* here = reinterpret_cast<const __m128i*>(data + at);
      const __m128i isFirst = _mm_cmpeq_epi8(_mm_loadu_si128(here), firstLanes);
      const __m128i isSecond = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1)), secondLanes);
      const auto pairs = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(isFirst, isSecond)));
      if (pairs != 0) {
        const int lane = std::countr_zero(pairs);
        const auto before = static_cast<unsigned>(_mm_movemask_epi8(isFirst)) & ((1u << lane) - 1);
        firstCount += laneSum(tally) + static_cast<std::uint64_t>(std::popcount(before));
        return at + static_cast<std::size_t>(lane);
      }
      tally = _mm_sub_epi8(tally, isFirst);
    }
    firstCount += laneSum(tally);
  }
  return at;
}
#endif

// From state 0 at data[at], the automaton stays in states 0 and 1 until the first two template
// bytes appear together: each first byte met on the way adds 1 to the match sum and nothing else
// happens. Returns the position of that pair (the template itself for a one-byte template) or end
// when there is none before the last byte; adds to firstCount the first bytes before it.
std::size_t skipToPair(const PrefixAutomaton& automaton, const std::uint8_t* data, std::size_t at,
                       std::size_t end, std::uint64_t& firstCount) {
  const std::uint8_t first = automaton.first();
  if (automaton.length() == 1) {
    const void* found = std::memchr(data + at, first, end - at);
    return found == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
  }
  const std::uint8_t second = automaton.second();
#if defined(__SSE2__)
  at = skipVector(data, at, end, first, second, firstCount);
#endif
  for (; at + 1 < end; ++at) {
    if (data[at] != first) continue;
    if (data[at + 1] == second) return at;
    ++firstCount;
  }
  if (at < end && data[at] == first) ++firstCount;
  return end;
}

struct ScanState {
  std::uint32_t state = 0;
  std::uint64_t matchSum = 0;  // the S of the read count: sum of depth over the bytes consumed
  std::uint64_t consumed = 0;
};

// Feeds one block to the automaton. True when the template is complete; consumed then ends with
// its last byte.
bool scanBlock(const PrefixAutomaton& automaton, const std::uint8_t* data, std::size_t size,
               ScanState& scan) {
  std::size_t at = 0;
  while (at < size) {
    if (scan.state == 0) {
      const std::size_t pair = skipToPair(automaton, data, at, size, scan.matchSum);
      scan.state = pair > at && data[pair - 1] == automaton.first() ? 1 : 0;
      at = pair;
      if (at == size) break;
    }
    at = automaton.run(data, at, size, scan.state, scan.matchSum);
    if (scan.state == automaton.length()) {
      scan.consumed += at;
      return true;
    }
  }
  scan.consumed += size;
  return false;
}

// Writes marks up to a read count as it becomes known, never more than the final count needs.
class MarkWriter {
 public:
  explicit MarkWriter(std::ostream& marks) : marks_(marks) {}

  void advanceTo(std::uint64_t reads) {
    const std::uint64_t target = (reads + readsPerMark - 1) / readsPerMark;
    if (target <= written_) return;
    static constexpr std::array<char, 64> dots = [] {
      std::array<char, 64> text{};
      text.fill('.');
      return text;
    }();
    for (std::uint64_t left = target - written_; left > 0;) {
      const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(left, dots.size()));
      marks_.write(dots.data(), chunk);
      left -= static_cast<std::uint64_t>(chunk);
    }
    written_ = target;
    marks_.flush();
  }

 private:
  std::ostream& marks_;
  std::uint64_t written_ = 0;
};

struct PageAlignedDelete {
  void operator()(std::uint8_t* block) const {
    ::operator delete(block, std::align_val_t{pageSize});
  }
};
using BlockBuffer = std::unique_ptr<std::uint8_t[], PageAlignedDelete>;

BlockBuffer makeBlockBuffer(std::size_t size) {
  return BlockBuffer(static_cast<std::uint8_t*>(::operator new(size, std::align_val_t{pageSize})));
}

// Up to size bytes; fewer only at the end of the stream or on a read error.
std::size_t readBlock(std::istream& file, std::uint8_t* block, std::size_t size) {
  file.read(reinterpret_cast<char*>(block), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(file.gcount());
}

}  // namespace

SearchOutcome searchTemplate(std::istream& file, const std::uint8_t* templ, std::int16_t size,
                             std::ostream& marks, std::size_t blockSize) {
  if (size <= 0) return {-1, 0};
  blockSize = std::max<std::size_t>(blockSize, 1);
  const PrefixAutomaton automaton(templ, static_cast<std::size_t>(size));
  const BlockBuffer block = makeBlockBuffer(blockSize);
  MarkWriter writer(marks);
  writer.advanceTo(1);  // the first read is certain; show it before the first wait
  ScanState scan;
  for (;;) {
    const std::size_t got = readBlock(file, block.get(), blockSize);
    if (got == 0) break;
    if (scanBlock(automaton, block.get(), got, scan)) {
      const std::uint64_t reads = scan.consumed + scan.matchSum - automaton.prefixDepth(scan.state);
      writer.advanceTo(reads);
      return {static_cast<std::int64_t>(scan.consumed - automaton.length()), reads};
    }
    // A lower bound of the final count: the reads of the starts already decided, and of the
    // partial match in progress.
    writer.advanceTo(scan.consumed + scan.matchSum - automaton.prefixDepth(scan.state));
    if (got < blockSize) break;
  }
  // The read that meets the end comes after the partial match still open.
  const std::uint64_t reads = scan.consumed + 1 + scan.matchSum - automaton.prefixDepth(scan.state);
  writer.advanceTo(reads);
  return {-1, reads};
}

std::int64_t findTemplate(std::istream& file, const std::uint8_t* templ, std::int16_t size,
                          std::ostream& marks) {
  return searchTemplate(file, templ, size, marks).offset;
}

std::int64_t findTemplate(std::istream& file, const std::uint8_t* templ, std::int16_t size) {
  return findTemplate(file, templ, size, std::cout);
}

}  // namespace patcher
