// Finding the first occurrence of the patch template in the file searched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_source.hpp"
#include "platform/system.hpp"

namespace patcher {

// Where the progress marks go.
class MarkSink {
 public:
  // Writes count marks "." and makes them visible at once.
  virtual void writeMarks(std::uint64_t count) = 0;

 protected:
  ~MarkSink() = default;
};

// The DOS build (KIT_DOS), whose reads go through int 21h.
#if defined(KIT_DOS) && KIT_DOS
inline constexpr bool searchOnDos = true;
#else
inline constexpr bool searchOnDos = false;
#endif

// Block size of the forward reads; tests force small ones. Page-cache reads are fastest into a
// page-aligned buffer of this order; where a size_t has 16 bits a block must fit one segment.
// DOS reads at most 32 KiB a call, and only below 1 MiB: a block of that size stays in
// conventional memory, where it is read into without the copy that extended memory needs.
inline constexpr std::size_t searchBlockSize = searchOnDos               ? std::size_t{1} << 15
                                               : sizeof(std::size_t) > 2 ? std::size_t{1} << 20
                                                                         : std::size_t{1} << 14;

// The block size for a search of a template of size bytes when the largest free block holds
// largestFree bytes: searchBlockSize where the tables and that fit beside each other, else what
// is left beside the tables, in multiples of 512 bytes and at least 512.
std::size_t searchBlockFor(std::size_t largestFree, std::int16_t size);

// Where the template is (-1: nowhere) and how many reads the plain restart search would attempt
// to get there: one byte per read, a seek back to one past the candidate start after every failed
// partial match, the read that meets the end of the file included. noMemory: the block or the
// tables could not be had; nothing was read and no mark written.
struct SearchOutcome {
  std::int64_t offset;
  std::uint64_t reads;
  bool noMemory;
  bool readError = false;  // a read failed: the search ended there, offset -1
};

// Offset of the first occurrence of the size bytes at templ in the source, or -1. Reads the
// source once, forward, in blocks of blockSize bytes (0 is taken as 1) straight into one
// block (page-aligned but on DOS), in time linear in the bytes read and the template's length.
// Writes ceil(reads / 10000) marks: during the scan as many as the reads certain so far, the rest
// once the count is known. A read error ends the search, with readError set. A size of 0 or less
// gives offset -1 and 0 reads, reads nothing and writes no mark. Memory: the block and
// tables of about 8 bytes per template byte, from memory.
SearchOutcome findTemplate(platform::Memory& memory, platform::ByteSource& file,
                           const std::uint8_t* templ, std::int16_t size, MarkSink& marks,
                           std::size_t blockSize = searchBlockSize);

}  // namespace patcher
