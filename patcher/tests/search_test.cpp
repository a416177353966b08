// The template search against the literal restart search: offsets, read counts and marks.
#include "search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "restart_search.hpp"

namespace {

using patcher::searchTemplate;

// What a search gave: offset, read count and the number of marks it wrote.
struct SearchRun {
  std::int64_t offset;
  std::uint64_t reads;
  std::size_t marks;
};

const std::uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The marks written, which must be dots and nothing else.
std::size_t markCount(const std::string& marks) {
  EXPECT_EQ(marks.find_first_not_of('.'), std::string::npos) << "not only marks: " << marks;
  return marks.size();
}

SearchRun fastRun(const std::string& file, const std::string& templ, std::size_t blockSize) {
  std::istringstream in(file);
  std::ostringstream marks;
  const auto outcome =
      searchTemplate(in, bytesOf(templ), static_cast<std::int16_t>(templ.size()), marks, blockSize);
  return {outcome.offset, outcome.reads, markCount(marks.str())};
}

SearchRun referenceRun(const std::string& file, const std::string& templ) {
  std::istringstream in(file);
  std::ostringstream marks;
  const auto outcome = patcher::reference::restartSearch(
      in, bytesOf(templ), static_cast<std::int16_t>(templ.size()), marks);
  return {outcome.offset, outcome.reads, markCount(marks.str())};
}

::testing::AssertionResult sameRun(const SearchRun& actual, const SearchRun& expected) {
  if (actual.offset == expected.offset && actual.reads == expected.reads &&
      actual.marks == expected.marks)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "offset " << actual.offset << " reads " << actual.reads << " marks " << actual.marks
         << ", expected offset " << expected.offset << " reads " << expected.reads << " marks "
         << expected.marks;
}

// Block sizes that cut files at every kind of place, down to one byte per block.
const std::size_t blockSizes[] = {1, 2, 3, 5, 16, 17, 64, 4096, patcher::searchBlockSize};

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

struct SearchCase {
  const char* name;
  std::string file;
  std::string templ;
  SearchRun expected;
};

// Read counts worked out by hand from the restart search, one start at a time.
const SearchCase searchCases[] = {
    {"StartOfFile", "ABCxyz", "ABC", {0, 3, 1}},
    {"FirstOfSeveral", "xxABxAB", "AB", {2, 4, 1}},
    {"RestartAfterOverlap", "AAAB", "AAB", {1, 6, 1}},
    {"SelfSimilar", "ABABAD", "ABAD", {2, 9, 1}},
    {"FileShorterThanTemplate", "AB", "ABC", {-1, 3, 1}},
    {"EmptyFile", "", "A", {-1, 1, 1}},
    {"EndsInsidePartialMatch", "xxABC", "ABCD", {-1, 6, 1}},
    {"EndsInsideRepeatedPartialMatch", "AAAAA", "AAAX", {-1, 12, 1}},
    {"WholeFile", "ABC", "ABC", {0, 3, 1}},
    {"ControlBytes", bytes({10, 13, 0, 10, 13, 26, 255}), bytes({0, 10, 13}), {2, 5, 1}},
    {"EndOfTextByteIsData", bytes({255, 26, 13, 26, 255}), bytes({26, 255}), {3, 6, 1}},
    {"ByteValue255", bytes({26, 26, 254, 255}), bytes({255}), {3, 4, 1}},
    {"NulBytes", bytes({0, 1, 0, 0, 0}), bytes({0, 0, 0}), {2, 6, 1}},
    {"NoFirstByteIn25000", std::string(25000, 'x'), "A", {-1, 25001, 3}},
    {"OneByteAt9999", std::string(9999, 'x') + "A", "A", {9999, 10000, 1}},
    {"OneByteAt10000", std::string(10000, 'x') + "A", "A", {10000, 10001, 2}},
    {"LongTemplateAt10000", std::string(10000, 'x') + "ABCDEFGH", "ABCDEFGH", {10000, 10008, 2}},
};

void PrintTo(const SearchCase& row, std::ostream* os) { *os << row.name; }

class FindTemplate : public testing::TestWithParam<SearchCase> {};

TEST_P(FindTemplate, ReferenceAgreesWithHandCount) {
  const SearchCase& row = GetParam();
  EXPECT_TRUE(sameRun(referenceRun(row.file, row.templ), row.expected));
}

TEST_P(FindTemplate, SameAtEveryBlockSize) {
  const SearchCase& row = GetParam();
  for (std::size_t blockSize : blockSizes) {
    SCOPED_TRACE("block size " + std::to_string(blockSize));
    EXPECT_TRUE(sameRun(fastRun(row.file, row.templ, blockSize), row.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindTemplate, testing::ValuesIn(searchCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundaryCase {
  const char* name;
  std::string file;
  std::string templ;
  std::size_t blockSize;
  std::int64_t offset;
};

const BoundaryCase boundaryCases[] = {
    {"OccurrenceStraddlesTwoBlocks", "xxxxxABCDEFxx", "ABCDEF", 8, 5},
    {"OccurrenceSpansManyBlocks", "xABCDEFGHIJx", "ABCDEFGHIJ", 3, 1},
    {"FirstTwoBytesCutByBlockEnd", "xxxxxxxABx", "AB", 8, 7},
    {"FirstByteEndsBlockAlone", "xxxxxxxAxAB", "AB", 8, 9},
    {"PartialMatchCutByBlockEnd", "xxxxxABCABCxABCD", "ABCD", 8, 12},
    {"PartialMatchEndsBlockThenFile", "xxxxxABC", "ABCD", 8, -1},
    {"RestartAcrossBlockEnd", "AAAAAAAB", "AAAB", 3, 4},
    {"RunOfFirstBytesAcrossBlocks", std::string(40, 'A') + "B", "AB", 16, 39},
    {"PairAfterLongVectorStretch", std::string(5000, 'A') + "xAB", "AB", 4096, 5001},
    {"FirstBytesFillEveryLane", std::string(9000, 'A') + "B", "AB", 65536, 8999},
    {"PrefixesFillEveryLane", std::string(5000, 'A') + "AAAAAAAB", "AAAAAAAB", 65536, 5000},
};

void PrintTo(const BoundaryCase& row, std::ostream* os) { *os << row.name; }

class AcrossBlocks : public testing::TestWithParam<BoundaryCase> {};

TEST_P(AcrossBlocks, MatchesReference) {
  const BoundaryCase& row = GetParam();
  const SearchRun expected = referenceRun(row.file, row.templ);
  ASSERT_EQ(expected.offset, row.offset);
  EXPECT_TRUE(sameRun(fastRun(row.file, row.templ, row.blockSize), expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, AcrossBlocks, testing::ValuesIn(boundaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A random template of 1 to maxTemplate bytes and a file of up to maxFile bytes over an alphabet
// of 1 to 3 byte values, the template planted in the file (anywhere, at either end, or twice)
// half of the time.
struct RandomCase {
  std::string file;
  std::string templ;
  std::size_t blockSize;
};

RandomCase randomCase(std::mt19937_64& random, std::size_t maxFile, std::size_t maxTemplate) {
  static const char pool[] = {'A', 'B', 'C', '\0', '\x0a', '\x0d', '\x1a', '\xff'};
  std::vector<char> alphabet(pool, pool + sizeof pool);
  std::shuffle(alphabet.begin(), alphabet.end(), random);
  alphabet.resize(std::uniform_int_distribution<std::size_t>(1, 3)(random));
  auto text = [&](std::size_t length) {
    std::string result(length, '\0');
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (char& byte : result) byte = alphabet[pick(random)];
    return result;
  };
  RandomCase row;
  row.templ = text(std::uniform_int_distribution<std::size_t>(1, maxTemplate)(random));
  row.file = text(std::uniform_int_distribution<std::size_t>(0, maxFile)(random));
  const auto plant = std::uniform_int_distribution<int>(0, 7)(random);
  if (plant >= 4) {
    std::size_t at = plant == 4 ? 0
                     : plant == 5
                         ? row.file.size()
                         : std::uniform_int_distribution<std::size_t>(0, row.file.size())(random);
    row.file.insert(at, row.templ);
    if (plant == 7) row.file.append(row.templ);
  }
  row.blockSize =
      blockSizes[std::uniform_int_distribution<std::size_t>(0, std::size(blockSizes) - 1)(random)];
  return row;
}

std::string describe(const RandomCase& row) {
  std::ostringstream text;
  auto hex = [&](const std::string& bytes) {
    for (unsigned char byte : bytes) text << ' ' << int{byte};
  };
  text << "block " << row.blockSize << " template";
  hex(row.templ);
  text << " file";
  hex(row.file);
  return text.str();
}

// Runs count random cases and checks each against the reference; returns how many were found.
int compareRandomCases(std::uint64_t seed, int count, std::size_t maxFile,
                       std::size_t maxTemplate) {
  std::mt19937_64 random(seed);
  int found = 0;
  for (int i = 0; i < count; ++i) {
    const RandomCase row = randomCase(random, maxFile, maxTemplate);
    const SearchRun expected = referenceRun(row.file, row.templ);
    const SearchRun actual = fastRun(row.file, row.templ, row.blockSize);
    EXPECT_TRUE(sameRun(actual, expected)) << "case " << i << ": " << describe(row);
    if (::testing::Test::HasFailure()) break;
    found += expected.offset >= 0;
  }
  return found;
}

TEST(FindTemplateRandom, SmallFilesMatchReference) {
  constexpr int count = 6000;
  const int found = compareRandomCases(20261222, count, 300, 10);
  // Both outcomes must be well represented for the comparison to mean something.
  EXPECT_GT(found, count / 10);
  EXPECT_GT(count - found, count / 10);
}

TEST(FindTemplateRandom, LongFilesMatchReference) {
  // Long enough for read counts past 10000, several marks and the vector scan's lane sums.
  const int found = compareRandomCases(7, 60, 40000, 12);
  EXPECT_GT(found, 0);
}

// Stretches where the template's first two bytes are rare beside stretches where they abound, so
// that the scan meets both kinds of data and the changes between them.
TEST(FindTemplateRandom, MixedStretchesMatchReference) {
  std::mt19937_64 random(11);
  auto letters = [&](std::size_t length, char last) {
    std::string text(length, 'A');
    for (char& byte : text)
      byte = static_cast<char>(std::uniform_int_distribution<int>('A', last)(random));
    return text;
  };
  for (int i = 0; i < 40; ++i) {
    std::string file;
    for (int stretch = std::uniform_int_distribution<int>(2, 6)(random); stretch > 0; --stretch)
      file += letters(std::uniform_int_distribution<std::size_t>(0, 3000)(random),
                      random() % 2 ? 'B' : 'P');
    const std::string templ =
        letters(std::uniform_int_distribution<std::size_t>(3, 12)(random), 'B');
    if (random() % 2)
      file.insert(std::uniform_int_distribution<std::size_t>(0, file.size())(random), templ);
    const std::size_t blockSize = i % 2 ? 4096 : patcher::searchBlockSize;
    EXPECT_TRUE(sameRun(fastRun(file, templ, blockSize), referenceRun(file, templ)))
        << "case " << i << ": block " << blockSize << " template " << templ << " file " << file;
    if (HasFailure()) break;
  }
}

// A prefix of bytes other than 'A', then n bytes 'A' (and a 'B' when found), against 'A' x k then
// 'B', n >= k: the restart search reads each prefix byte once and tries every start up to n - k
// of the run, each costing k + 1 reads; quadratic for the restart search, linear here.
struct RepetitiveCase {
  const char* name;
  std::string prefix;
  std::uint64_t n;
  std::uint64_t k;
  bool found;
};

const RepetitiveCase repetitiveCases[] = {
    {"TwoMillionA", "", 2'000'000, 999, false},
    {"TwoMillionAThenB", "", 2'000'000, 999, true},
    {"LargestTemplate", "xx", 72'766, 32'766, true},
};

void PrintTo(const RepetitiveCase& row, std::ostream* os) { *os << row.name; }

class Repetitive : public testing::TestWithParam<RepetitiveCase> {};

TEST_P(Repetitive, CountedWithoutRereading) {
  const RepetitiveCase& row = GetParam();
  const std::string templ = std::string(row.k, 'A') + "B";
  const std::string file = row.prefix + std::string(row.n, 'A') + (row.found ? "B" : "");
  const std::uint64_t reads = row.prefix.size() + (row.n - row.k + 1) * (row.k + 1);
  const auto offset = row.found ? static_cast<std::int64_t>(row.prefix.size() + row.n - row.k) : -1;
  const auto marks = static_cast<std::size_t>((reads + 9999) / 10000);
  EXPECT_TRUE(sameRun(fastRun(file, templ, 4096), SearchRun{offset, reads, marks}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Repetitive, testing::ValuesIn(repetitiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindTemplateSize, NotPositiveReadsNothing) {
  for (std::int16_t size : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{-32768}}) {
    SCOPED_TRACE(size);
    std::istringstream in("ABC");
    std::ostringstream marks;
    const auto outcome = searchTemplate(in, bytesOf("A"), size, marks);
    EXPECT_EQ(outcome.offset, -1);
    EXPECT_EQ(outcome.reads, 0u);
    EXPECT_EQ(marks.str(), "");
    EXPECT_EQ(in.get(), 'A');
  }
}

// A file that hands out its bytes chunk by chunk and records, at each chunk, how many marks had
// reached the sink and how often it had been flushed; past its bytes it fails or ends.
class ChunkedFile : public std::streambuf {
 public:
  ChunkedFile(std::string bytes, std::size_t chunk, bool failAtEnd, const std::string& marks,
              const int& flushes)
      : bytes_(std::move(bytes)),
        chunk_(chunk),
        failAtEnd_(failAtEnd),
        marks_(marks),
        flushes_(flushes) {}

  struct Seen {
    std::size_t marks;
    int flushes;
  };
  const std::vector<Seen>& seen() const { return seen_; }

 protected:
  int_type underflow() override {
    if (next_ == bytes_.size()) {
      if (failAtEnd_) throw std::runtime_error("read error");
      return traits_type::eof();
    }
    seen_.push_back({marks_.size(), flushes_});
    char* begin = bytes_.data() + next_;
    next_ = std::min(bytes_.size(), next_ + chunk_);
    setg(begin, begin, bytes_.data() + next_);
    return traits_type::to_int_type(*begin);
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  bool failAtEnd_;
  std::size_t next_ = 0;
  const std::string& marks_;
  const int& flushes_;
  std::vector<Seen> seen_;
};

// A marks sink that keeps the text and counts flushes.
class MarkSink : public std::streambuf {
 public:
  std::string text;
  int flushes = 0;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    ++flushes;
    return 0;
  }
};

TEST(FindTemplateMarks, WrittenAndFlushedAsTheScanGoes) {
  constexpr std::size_t chunk = 20000;
  MarkSink sink;
  std::ostream marks(&sink);
  ChunkedFile file(std::string(5 * chunk, 'x'), chunk, false, sink.text, sink.flushes);
  std::istream in(&file);
  const auto outcome = searchTemplate(in, bytesOf("A"), 1, marks, chunk);
  EXPECT_EQ(outcome.reads, 5 * chunk + 1);
  EXPECT_EQ(sink.text, std::string(11, '.'));
  ASSERT_EQ(file.seen().size(), 5u);
  for (std::size_t i = 0; i < file.seen().size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    // Before chunk i, i chunks were scanned: at least their reads are shown, and flushed.
    EXPECT_EQ(file.seen()[i].marks, std::max<std::size_t>(1, i * chunk / 10000));
    EXPECT_GT(file.seen()[i].flushes, static_cast<int>(i) > 0 ? file.seen()[i - 1].flushes : 0);
  }
}

TEST(FindTemplateMarks, DefaultOverloadWritesToStandardOutput) {
  std::ostringstream captured;
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  std::istringstream in(std::string(10000, 'x') + "AB");
  const auto offset = patcher::findTemplate(in, bytesOf("AB"), 2);
  std::cout.rdbuf(saved);
  EXPECT_EQ(offset, 10000);
  EXPECT_EQ(captured.str(), "..");
}

TEST(FindTemplateReadError, EndsTheSearchLikeTheEndOfFile) {
  struct Row {
    const char* name;
    std::string templ;
  };
  // Whole chunks, so that no byte is lost with the failing read.
  const std::string served = "xxABxxxxABCxxABC";
  for (const Row& row : {Row{"FoundBeforeError", "ABC"}, Row{"PartialMatchAtError", "ABCD"}}) {
    SCOPED_TRACE(row.name);
    MarkSink sink;
    std::ostream marks(&sink);
    ChunkedFile file(served, 4, true, sink.text, sink.flushes);
    std::istream in(&file);
    const auto outcome = searchTemplate(in, bytesOf(row.templ),
                                        static_cast<std::int16_t>(row.templ.size()), marks, 4);
    const SearchRun expected = referenceRun(served, row.templ);
    EXPECT_TRUE(sameRun({outcome.offset, outcome.reads, sink.text.size()}, expected));
  }
}

// A file of size bytes 'x' that ends with the tail, made up as it is read.
class GeneratedFile : public std::streambuf {
 public:
  GeneratedFile(std::uint64_t size, std::string tail) : size_(size), tail_(std::move(tail)) {}

 protected:
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    const std::uint64_t fillEnd = size_ - tail_.size();
    const std::uint64_t wanted = std::min(static_cast<std::uint64_t>(count), size_ - next_);
    for (std::uint64_t given = 0; given < wanted;) {
      if (next_ < fillEnd) {
        const std::uint64_t run = std::min(wanted - given, fillEnd - next_);
        std::memset(out + given, 'x', static_cast<std::size_t>(run));
        given += run;
        next_ += run;
      } else {
        out[given++] = tail_[static_cast<std::size_t>(next_++ - fillEnd)];
      }
    }
    return static_cast<std::streamsize>(wanted);
  }
  int_type underflow() override { return traits_type::eof(); }

 private:
  std::uint64_t size_;
  std::string tail_;
  std::uint64_t next_ = 0;
};

// Past 4 GiB an offset or count of 32 bits would wrap.
TEST(FindTemplateLargeFile, OffsetAndReadsPast4GiB) {
  constexpr std::uint64_t size = (std::uint64_t{1} << 32) + 4096;
  GeneratedFile generated(size, "ABAC");
  std::istream in(&generated);
  std::ostringstream marks;
  const auto outcome = searchTemplate(in, bytesOf("AC"), 2, marks);
  EXPECT_EQ(outcome.offset, static_cast<std::int64_t>(size - 2));
  // One read per 'x', two for the first 'A' (then 'B' fails), one for 'B', two for "AC".
  EXPECT_EQ(outcome.reads, size + 1);
  EXPECT_EQ(marks.str().size(), (size + 1 + 9999) / 10000);
}

}  // namespace
