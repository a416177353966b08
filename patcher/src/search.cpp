// Template search: one forward pass with the prefix automaton, counting the restart search's reads.
#include "search.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/buffer.hpp"
#include "platform/owned_array.hpp"
#include "search_scan.hpp"
#include "search_vector.hpp"

namespace patcher {
namespace {

using search_detail::maxFilterLength;

constexpr std::uint64_t readsPerMark = 10000;
// Reads from the page cache are fastest into a page-aligned block. DOS has no pages, and its
// near heap is too small to give a page of it away.
constexpr std::size_t blockAlignment = searchOnDos ? 16 : 4096;

// The prefix automaton of the template, with lengths as states. A restart search from a start s
// reads the longest match of the template at s plus one byte; the automaton's state after byte j
// counts depth[state] starts whose match reaches j, so summing depth over the bytes consumed
// sums those match lengths. prefixDepth[q] is the part of that sum owed to starts inside the last
// q bytes, which the restart search has not reached yet.
class PrefixAutomaton {
 public:
  // Nothing when the tables cannot be had.
  static std::optional<PrefixAutomaton> make(platform::Memory& memory, const std::uint8_t* templ,
                                             std::size_t length) {
    auto fail = platform::OwnedArray<std::uint16_t>::make(memory, length + 1);
    auto depth = platform::OwnedArray<std::uint16_t>::make(memory, length + 1);
    auto prefixDepth = platform::OwnedArray<std::uint32_t>::make(memory, length + 1);
    if (!fail || !depth || !prefixDepth) return std::nullopt;
    PrefixAutomaton automaton(templ, length, std::move(*fail), std::move(*depth),
                              std::move(*prefixDepth));
    automaton.build();
    return automaton;
  }

  std::uint32_t length() const { return static_cast<std::uint32_t>(length_); }
  const std::uint8_t* bytes() const { return templ_; }
  std::uint64_t prefixDepth(std::uint32_t state) const { return prefixDepth_[state]; }

  // Feeds data[at, end) from state until the state is back to 0, the template is complete or the
  // data ends; adds each byte's depth to matchSum. Returns the position after the last byte fed.
  std::size_t run(const std::uint8_t* data, std::size_t at, std::size_t end, std::uint32_t& state,
                  std::uint64_t& matchSum) const {
    const std::uint8_t* const templ = templ_;
    const std::uint16_t* const fail = fail_.begin();
    const std::uint16_t* const depth = depth_.begin();
    const auto length = static_cast<std::uint32_t>(length_);
    std::uint32_t q = state;
    std::uint64_t sum = matchSum;
    do {
      const std::uint8_t byte = data[at++];
      while (q > 0 && byte != templ[q]) q = fail[q];
      if (byte == templ[q]) ++q;
      sum += depth[q];
    } while (q != 0 && q != length && at < end);
    state = q;
    matchSum = sum;
    return at;
  }

 private:
  PrefixAutomaton(const std::uint8_t* templ, std::size_t length,
                  platform::OwnedArray<std::uint16_t> fail,
                  platform::OwnedArray<std::uint16_t> depth,
                  platform::OwnedArray<std::uint32_t> prefixDepth)
      : templ_(templ),
        length_(length),
        fail_(std::move(fail)),
        depth_(std::move(depth)),
        prefixDepth_(std::move(prefixDepth)) {}

  // The tables start as zeros.
  void build() {
    std::uint32_t border = 0;
    for (std::size_t q = 1; q < length_; ++q) {
      while (border > 0 && templ_[q] != templ_[border]) border = fail_[border];
      if (templ_[q] == templ_[border]) ++border;
      fail_[q + 1] = static_cast<std::uint16_t>(border);
    }
    for (std::size_t q = 1; q <= length_; ++q) {
      depth_[q] = static_cast<std::uint16_t>(depth_[fail_[q]] + 1);
      prefixDepth_[q] = prefixDepth_[q - 1] + depth_[q];
    }
  }

  const std::uint8_t* templ_;
  std::size_t length_;
  platform::OwnedArray<std::uint16_t> fail_;         // by length: longest proper border
  platform::OwnedArray<std::uint16_t> depth_;        // borders of each length, itself included
  platform::OwnedArray<std::uint32_t> prefixDepth_;  // running sum of depth_
};

// From state 0 at data[at]: the first start in [at, end) whose filter-long prefix matches the
// template, or the first start too close to end to tell; adds the pairs of the starts before it.
std::size_t skipToPrefix(const std::uint8_t* templ, std::size_t filter, const std::uint8_t* data,
                         std::size_t at, std::size_t end, std::uint64_t& matchSum) {
  if (end - at < filter) return at;
  const std::size_t limit = end - filter + 1;
#if PATCHER_SEARCH_VECTOR
  at = search_detail::skipVector(filter, data, at, end, templ, matchSum);
#else
  at = search_detail::skipScan(filter, data, at, end, templ, matchSum);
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

// The reads of the starts already decided and of the partial match in progress: the final count
// when the template is complete, a lower bound of it otherwise.
std::uint64_t readsSoFar(const PrefixAutomaton& automaton, const ScanState& scan) {
  return scan.consumed + scan.matchSum - automaton.prefixDepth(scan.state);
}

// Writes marks up to a read count as it becomes known, never more than the final count needs.
class MarkWriter {
 public:
  explicit MarkWriter(MarkSink& marks) : marks_(marks) {}

  void advanceTo(std::uint64_t reads) {
    const std::uint64_t target = (reads + readsPerMark - 1) / readsPerMark;
    if (target <= written_) return;
    marks_.writeMarks(target - written_);
    written_ = target;
  }

 private:
  MarkSink& marks_;
  std::uint64_t written_ = 0;
};

}  // namespace

std::size_t searchBlockFor(std::size_t largestFree, std::int16_t size) {
  constexpr std::size_t smallest = 512;
  // The three tables of the automaton, and room for the allocator's headers and the block's
  // alignment.
  const std::size_t tables = 8 * (static_cast<std::size_t>(std::max<std::int16_t>(size, 0)) + 1);
  const std::size_t overhead = tables + blockAlignment + 256;
  if (largestFree <= overhead + smallest) return smallest;
  return std::min(searchBlockSize, (largestFree - overhead) / smallest * smallest);
}

SearchOutcome findTemplate(platform::Memory& memory, platform::ByteSource& file,
                           const std::uint8_t* templ, std::int16_t size, MarkSink& marks,
                           std::size_t blockSize) {
  if (size <= 0) return {-1, 0, false};
  blockSize = std::max<std::size_t>(blockSize, 1);
  const auto automaton = PrefixAutomaton::make(memory, templ, static_cast<std::size_t>(size));
  const auto block = platform::Buffer::make(memory, blockSize, blockAlignment);
  if (!automaton || !block) return {-1, 0, true};
  MarkWriter writer(marks);
  writer.advanceTo(1);  // the first read is certain; show it before the first wait
  ScanState scan;
  for (;;) {
    const std::int64_t got = file.read(block->data(), blockSize);
    if (got < 0) return {-1, readsSoFar(*automaton, scan), false, true};
    if (got == 0) break;
    const std::size_t length = std::min(static_cast<std::size_t>(got), blockSize);
    if (scanBlock(*automaton, block->data(), length, scan)) {
      const std::uint64_t reads = readsSoFar(*automaton, scan);
      writer.advanceTo(reads);
      return {static_cast<std::int64_t>(scan.consumed - automaton->length()), reads, false};
    }
    writer.advanceTo(readsSoFar(*automaton, scan));
  }
  // The read that meets the end comes after the partial match still open.
  const std::uint64_t reads = readsSoFar(*automaton, scan) + 1;
  writer.advanceTo(reads);
  return {-1, reads, false};
}

}  // namespace patcher
