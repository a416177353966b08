// Template search: one forward pass with the prefix automaton, counting the restart search's reads.
#include "search.hpp"

#include <algorithm>
#include <array>
#include <bit>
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
      : templ_(templ),
        length_(length),
        fail_(length + 1),
        depth_(length + 1),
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
  const std::uint8_t* bytes() const { return templ_; }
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

// The skip ahead works on the first few template bytes, the filter. While no filter-long prefix
// of the template starts, every state stays below the filter length, and the depth summed over
// the bytes is the number of (start, length) pairs whose first length bytes match the template:
// counted per start with vector compares, without stepping the automaton.
constexpr std::size_t maxFilterLength = 8;

#if defined(__SSE2__)
std::uint64_t laneSum(__m128i tally) {
  const __m128i sums = _mm_sad_epu8(tally, _mm_setzero_si128());
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

__m128i bytesEqual(const std::uint8_t* data, __m128i lanes) {
  return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), lanes);
}

// Set lanes below lane, over the first count masks.
std::uint64_t lanesBelow(const __m128i* masks, std::size_t count, int lane) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < count; ++i)
    sum += static_cast<std::uint64_t>(
        std::popcount(static_cast<unsigned>(_mm_movemask_epi8(masks[i])) & ((1u << lane) - 1)));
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
template <std::size_t filter, bool sparse>
Chunk scanChunk(const std::uint8_t* data, std::size_t at, std::size_t steps, const __m128i* lanes,
                std::uint64_t& matchSum) {
  __m128i tally = _mm_setzero_si128();
  std::size_t busySteps = 0;
  for (std::size_t step = 0; step < steps; ++step, at += 16) {
    __m128i prefix[filter];  // prefix[i]: the first i + 1 bytes match
    prefix[0] = bytesEqual(data + at, lanes[0]);
    std::size_t length = 1;
    if constexpr (filter > 2) {
      prefix[1] = _mm_and_si128(prefix[0], bytesEqual(data + at + 1, lanes[1]));
      const bool busy = _mm_movemask_epi8(prefix[1]) != 0;
      busySteps += busy;
      if (sparse && !busy) {
        tally = _mm_sub_epi8(tally, prefix[0]);
        continue;
      }
      length = 2;
    }
    for (; length < filter; ++length)
      prefix[length] =
          _mm_and_si128(prefix[length - 1], bytesEqual(data + at + length, lanes[length]));
    const auto whole = static_cast<unsigned>(_mm_movemask_epi8(prefix[filter - 1]));
    if (whole != 0) {
      const int lane = std::countr_zero(whole);
      matchSum += laneSum(tally) + lanesBelow(prefix, filter - 1, lane);
      return {at + static_cast<std::size_t>(lane), true, busySteps};
    }
    for (std::size_t i = 0; i + 1 < filter; ++i) tally = _mm_sub_epi8(tally, prefix[i]);
  }
  matchSum += laneSum(tally);
  return {at, false, busySteps};
}

// The vector part of skipToPrefix: 16 starts a step while the step's last start has all filter
// bytes before end. Returns the first start of the whole filter, or where it stopped looking.
template <std::size_t filter>
std::size_t skipVector(const std::uint8_t* data, std::size_t at, std::size_t end,
                       const std::uint8_t* templ, std::uint64_t& matchSum) {
  __m128i lanes[filter];
  for (std::size_t r = 0; r < filter; ++r) lanes[r] = _mm_set1_epi8(static_cast<char>(templ[r]));
  // Each step adds up to filter - 1 to a byte lane, which holds 255.
  constexpr std::size_t maxSteps = filter == 1 ? 255 : 255 / (filter - 1);
  bool sparse = true;
  while (end - at >= filter + 15) {
    const std::size_t steps = std::min((end - at - filter + 1) / 16, maxSteps);
    const Chunk chunk = sparse ? scanChunk<filter, true>(data, at, steps, lanes, matchSum)
                               : scanChunk<filter, false>(data, at, steps, lanes, matchSum);
    if (chunk.whole) return chunk.at;
    at = chunk.at;
    sparse = chunk.busySteps * 5 < steps;
  }
  return at;
}

std::size_t skipVectorDispatch(std::size_t filter, const std::uint8_t* data, std::size_t at,
                               std::size_t end, const std::uint8_t* templ,
                               std::uint64_t& matchSum) {
  static_assert(maxFilterLength == 8);
  switch (filter) {
    case 1: return skipVector<1>(data, at, end, templ, matchSum);
    case 2: return skipVector<2>(data, at, end, templ, matchSum);
    case 3: return skipVector<3>(data, at, end, templ, matchSum);
    case 4: return skipVector<4>(data, at, end, templ, matchSum);
    case 5: return skipVector<5>(data, at, end, templ, matchSum);
    case 6: return skipVector<6>(data, at, end, templ, matchSum);
    case 7: return skipVector<7>(data, at, end, templ, matchSum);
    default: return skipVector<8>(data, at, end, templ, matchSum);
  }
}
#endif

// From state 0 at data[at]: the first start in [at, end) whose filter-long prefix matches the
// template, or the first start too close to end to tell; adds the pairs of the starts before it.
std::size_t skipToPrefix(const std::uint8_t* templ, std::size_t filter, const std::uint8_t* data,
                         std::size_t at, std::size_t end, std::uint64_t& matchSum) {
  if (end - at < filter) return at;
  const std::size_t limit = end - filter + 1;
#if defined(__SSE2__)
  at = skipVectorDispatch(filter, data, at, end, templ, matchSum);
#endif
  for (; at < limit; ++at) {
    std::size_t matched = 0;
    while (matched < filter && data[at + matched] == templ[matched]) ++matched;
    if (matched == filter) return at;
    matchSum += matched;
  }
  return limit;
}

struct Handover {
  std::uint32_t state;        // the automaton's state before the stop
  std::uint64_t pastCounted;  // pairs already counted for bytes from the stop on
};

// Where skipToPrefix stopped, at most filter - 1 starts before it are still open.
Handover handOver(const std::uint8_t* templ, std::size_t filter, const std::uint8_t* data,
                  std::size_t at, std::size_t stop) {
  Handover result{0, 0};
  for (std::size_t start = stop - at > filter - 1 ? stop - (filter - 1) : at; start < stop;
       ++start) {
    std::size_t matched = 0;
    while (matched + 1 < filter && data[start + matched] == templ[matched]) ++matched;
    const std::size_t before = stop - start;
    if (matched < before) continue;
    if (result.state == 0) result.state = static_cast<std::uint32_t>(before);
    result.pastCounted += matched - before;
  }
  return result;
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
  const std::size_t filter = std::min<std::size_t>(automaton.length(), maxFilterLength);
  std::size_t at = 0;
  while (at < size) {
    if (scan.state == 0) {
      const std::size_t stop =
          skipToPrefix(automaton.bytes(), filter, data, at, size, scan.matchSum);
      const Handover handover = handOver(automaton.bytes(), filter, data, at, stop);
      scan.state = handover.state;
      scan.matchSum -= handover.pastCounted;
      at = stop;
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
    ::operator delete (block, std::align_val_t{pageSize});
  }
};
using BlockBuffer = std::unique_ptr<std::uint8_t[], PageAlignedDelete>;

BlockBuffer makeBlockBuffer(std::size_t size) {
  return BlockBuffer(static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{pageSize})));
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
