// Finding the first occurrence of the patch template in the file searched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

namespace patcher {

// Block size of the forward reads; tests force small ones. Page-cache reads are fastest into a
// page-aligned buffer of this order.
inline constexpr std::size_t searchBlockSize = std::size_t{1} << 20;

// Where the template is (-1: nowhere) and how many reads the plain restart search would attempt
// to get there: one byte per read, a seek back to one past the candidate start after every failed
// partial match, the read that meets the end of the file included.
struct SearchOutcome {
  std::int64_t offset;
  std::uint64_t reads;
};

// Offset of the first occurrence of the size bytes at templ in the stream, counted from the
// stream's current position (the caller leaves it at 0), or -1. Reads the stream once, forward,
// in blocks of blockSize bytes (0 is taken as 1), in time linear in the bytes read and the
// template's length. Writes ceil(reads / 10000) marks "." to marks: during the scan as many as
// the reads certain so far (flushed, so that a person sees progress), the rest once the count is
// known. A read error ends the search as the end of the stream does. A size of 0 or less gives
// offset -1 and 0 reads, reads nothing and writes no mark. Memory: the block and tables of about
// 8 bytes per template byte; std::bad_alloc when they cannot be had.
SearchOutcome searchTemplate(std::istream& file, const std::uint8_t* templ, std::int16_t size,
                             std::ostream& marks, std::size_t blockSize = searchBlockSize);

// searchTemplate's offset, with the marks written to marks.
std::int64_t findTemplate(std::istream& file, const std::uint8_t* templ, std::int16_t size,
                          std::ostream& marks);

// searchTemplate's offset, with the marks written to standard output.
std::int64_t findTemplate(std::istream& file, const std::uint8_t* templ, std::int16_t size);

}  // namespace patcher
