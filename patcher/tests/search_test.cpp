// The template search against the literal restart search: offsets, read counts and marks.
#include "search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fake/fake_system.hpp"
#include "restart_search.hpp"
#include "search_scan.hpp"
#include "search_vector.hpp"
#include "string_source.hpp"

namespace {

using patcher::findTemplate;
using patcher::StringSource;
using platform::fake::FakeSystem;

// What a search gave: offset, read count and the number of marks it wrote.
struct SearchRun {
  std::int64_t offset;
  std::uint64_t reads;
  std::size_t marks;
};

const std::uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Counts the marks; each call is one write that the user sees at once.
class CountingMarks final : public patcher::MarkSink {
 public:
  void writeMarks(std::uint64_t count) override {
    EXPECT_GT(count, 0u) << "a write of no marks";
    marks += count;
    ++writes;
  }

  std::uint64_t marks = 0;
  int writes = 0;
};

SearchRun searchRun(platform::ByteSource& file, const std::string& templ, std::size_t blockSize) {
  FakeSystem memory;
  CountingMarks marks;
  const auto outcome = findTemplate(memory, file, bytesOf(templ),
                                    static_cast<std::int16_t>(templ.size()), marks, blockSize);
  EXPECT_FALSE(outcome.noMemory);
  EXPECT_TRUE(memory.clean());
  return {outcome.offset, outcome.reads, static_cast<std::size_t>(marks.marks)};
}

SearchRun fastRun(const std::string& file, const std::string& templ, std::size_t blockSize,
                  std::size_t chunk = 0) {
  StringSource source(file, chunk);
  return searchRun(source, templ, blockSize);
}

// The marks written, which must be dots and nothing else.
std::size_t markCount(const std::string& marks) {
  EXPECT_EQ(marks.find_first_not_of('.'), std::string::npos) << "not only marks: " << marks;
  return marks.size();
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

// A source may give fewer bytes than asked long before its end, as a pipe does.
TEST_P(FindTemplate, SameWhenReadsComeBackShort) {
  const SearchCase& row = GetParam();
  for (std::size_t chunk : {1, 3, 4095}) {
    SCOPED_TRACE("reads of at most " + std::to_string(chunk));
    EXPECT_TRUE(sameRun(fastRun(row.file, row.templ, 4096, chunk), row.expected));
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
    FakeSystem memory;
    StringSource source("ABC");
    CountingMarks marks;
    const auto outcome = findTemplate(memory, source, bytesOf("A"), size, marks);
    EXPECT_EQ(outcome.offset, -1);
    EXPECT_EQ(outcome.reads, 0u);
    EXPECT_FALSE(outcome.noMemory);
    EXPECT_EQ(marks.marks, 0u);
    EXPECT_EQ(source.reads, 0);
  }
}

// Each allocation of the search failing in turn (and all from then on): no memory, reported
// before anything is read or marked, and nothing left allocated.
TEST(FindTemplateMemory, EveryFailedAllocationIsReportedBeforeReading) {
  const std::string templ(300, 'A');
  const std::string file = std::string(20000, 'A') + templ;
  const SearchRun expected = referenceRun(file, templ);
  int failures = 0;
  for (int nth = 1;; ++nth) {
    for (bool persist : {false, true}) {
      SCOPED_TRACE("allocation " + std::to_string(nth) + (persist ? " and later" : ""));
      FakeSystem memory;
      memory.failAllocation(nth, persist);
      StringSource source(file);
      CountingMarks marks;
      const auto outcome = findTemplate(memory, source, bytesOf(templ), 300, marks, 4096);
      EXPECT_TRUE(memory.clean());
      if (memory.fired() == 0) {
        EXPECT_FALSE(outcome.noMemory);
        EXPECT_TRUE(sameRun({outcome.offset, outcome.reads, static_cast<std::size_t>(marks.marks)},
                            expected));
        EXPECT_GT(failures, 0);
        return;
      }
      ++failures;
      EXPECT_TRUE(outcome.noMemory);
      EXPECT_EQ(outcome.offset, -1);
      EXPECT_EQ(outcome.reads, 0u);
      EXPECT_EQ(marks.marks, 0u);
      EXPECT_EQ(source.reads, 0);
    }
  }
}

// A source of a few equal reads that records, at each read, how many marks had been written.
class RecordingSource final : public platform::ByteSource {
 public:
  RecordingSource(std::size_t chunk, int chunks, const CountingMarks& marks)
      : chunk_(chunk), left_(chunks), marks_(marks) {}

  std::int64_t read(std::uint8_t* data, std::size_t size) override {
    seen.push_back(marks_.marks);
    if (left_ == 0) return 0;
    --left_;
    const std::size_t count = std::min(size, chunk_);
    std::memset(data, 'x', count);
    return static_cast<std::int64_t>(count);
  }

  std::vector<std::uint64_t> seen;

 private:
  std::size_t chunk_;
  int left_;
  const CountingMarks& marks_;
};

TEST(FindTemplateMarks, WrittenAsTheScanGoes) {
  constexpr std::size_t chunk = 20000;
  FakeSystem memory;
  CountingMarks marks;
  RecordingSource file(chunk, 5, marks);
  const auto outcome = findTemplate(memory, file, bytesOf("A"), 1, marks, chunk);
  EXPECT_EQ(outcome.reads, 5 * chunk + 1);
  EXPECT_EQ(marks.marks, 11u);
  ASSERT_EQ(file.seen.size(), 6u);
  for (std::size_t i = 0; i < file.seen.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i));
    // Before read i, i chunks were scanned: at least their reads are shown.
    EXPECT_EQ(file.seen[i], std::max<std::size_t>(1, i * chunk / 10000));
  }
  // One write before the first read, one per chunk, and the mark of the read that met the end.
  EXPECT_EQ(marks.writes, 7);
}

// A read error is told apart from the end of the file; a template found before it stands.
TEST(FindTemplateReadError, EndsTheSearchAndIsReported) {
  struct Row {
    const char* name;
    std::string templ;
    bool readError;
  };
  const std::string served = "xxABxxxxABCxxABC";
  for (const Row& row :
       {Row{"FoundBeforeError", "ABC", false}, Row{"PartialMatchAtError", "ABCD", true}}) {
    SCOPED_TRACE(row.name);
    FakeSystem memory;
    CountingMarks marks;
    StringSource source(served, 4, true);
    const auto outcome = findTemplate(memory, source, bytesOf(row.templ),
                                      static_cast<std::int16_t>(row.templ.size()), marks, 4);
    EXPECT_EQ(outcome.readError, row.readError);
    EXPECT_EQ(outcome.offset, row.readError ? -1 : referenceRun(served, row.templ).offset);
    EXPECT_FALSE(outcome.noMemory);
  }
}

// A source of size bytes 'x' that ends with the tail, made up as it is read.
class GeneratedSource final : public platform::ByteSource {
 public:
  GeneratedSource(std::uint64_t size, std::string tail) : size_(size), tail_(std::move(tail)) {}

  std::int64_t read(std::uint8_t* data, std::size_t size) override {
    const std::uint64_t fillEnd = size_ - tail_.size();
    const std::uint64_t wanted = std::min<std::uint64_t>(size, size_ - next_);
    for (std::uint64_t given = 0; given < wanted;) {
      if (next_ < fillEnd) {
        const std::uint64_t run = std::min(wanted - given, fillEnd - next_);
        std::memset(data + given, 'x', static_cast<std::size_t>(run));
        given += run;
        next_ += run;
      } else {
        const auto at = static_cast<std::size_t>(next_++ - fillEnd);
        data[given++] = static_cast<std::uint8_t>(tail_[at]);
      }
    }
    return static_cast<std::int64_t>(wanted);
  }

 private:
  std::uint64_t size_;
  std::string tail_;
  std::uint64_t next_ = 0;
};

// Past 4 GiB an offset or count of 32 bits would wrap.
TEST(FindTemplateLargeFile, OffsetAndReadsPast4GiB) {
  constexpr std::uint64_t size = (std::uint64_t{1} << 32) + 4096;
  GeneratedSource generated(size, "ABAC");
  const SearchRun run = searchRun(generated, "AC", patcher::searchBlockSize);
  EXPECT_EQ(run.offset, static_cast<std::int64_t>(size - 2));
  // One read per 'x', two for the first 'A' (then 'B' fails), one for 'B', two for "AC".
  EXPECT_EQ(run.reads, size + 1);
  EXPECT_EQ(run.marks, (size + 1 + 9999) / 10000);
}

// Where a look at every start from at stops, as the skip aheads must: the first start whose
// filter bytes all match (else the first too close to the end to tell), and the pairs of the
// starts before it.
struct Skip {
  std::size_t at;
  std::uint64_t pairs;
  bool operator==(const Skip&) const = default;
};

void PrintTo(const Skip& skip, std::ostream* os) {
  *os << "stop " << skip.at << " pairs " << skip.pairs;
}

Skip everyStart(const std::string& data, std::size_t at, const std::string& templ,
                std::size_t filter) {
  Skip skip{at, 0};
  for (; skip.at + filter <= data.size(); ++skip.at) {
    std::size_t matched = 0;
    while (matched < filter && data[skip.at + matched] == templ[matched]) ++matched;
    if (matched == filter) break;
    skip.pairs += matched;
  }
  return skip;
}

// The skip ahead of hosts without vector compares (DOS), tried here on every host: random data
// over one to four byte values, every filter length, starts anywhere, and the template's first
// byte nowhere, only past the last start, or at it.
TEST(SkipScan, StopsAndCountsAsALookAtEveryStart) {
  std::mt19937_64 random(18);
  for (int i = 0; i < 4000; ++i) {
    const int values = std::uniform_int_distribution<int>(1, 4)(random);
    auto text = [&](std::size_t length) {
      std::string result(length, '\0');
      for (char& byte : result)
        byte = static_cast<char>('A' + std::uniform_int_distribution<int>(0, values - 1)(random));
      return result;
    };
    const std::string templ = text(std::uniform_int_distribution<std::size_t>(1, 10)(random));
    const std::size_t filter =
        std::min(templ.size(), patcher::search_detail::maxFilterLength - (i % 3 == 0 ? 2 : 0));
    std::string data = text(std::uniform_int_distribution<std::size_t>(filter, 600)(random));
    if (i % 7 == 0) std::replace(data.begin(), data.end(), templ[0], 'z');
    if (i % 11 == 0) data[data.size() - filter] = templ[0];
    if (i % 13 == 0) data.back() = templ[0];
    const std::size_t at =
        std::uniform_int_distribution<std::size_t>(0, data.size() - filter)(random);
    std::uint64_t pairs = 5;
    const std::size_t stop = patcher::search_detail::skipScan(filter, bytesOf(data), at,
                                                              data.size(), bytesOf(templ), pairs);
    const Skip expected = everyStart(data, at, templ, filter);
    ASSERT_EQ((Skip{stop, pairs - 5}), expected)
        << "case " << i << ": filter " << filter << " from " << at << " template " << templ
        << " data " << data;
  }
}

}  // namespace
