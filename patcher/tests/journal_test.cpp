// The journal's line and entry readers, value parsers, entry table and record text.
#include "journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_system.hpp"
#include "string_source.hpp"

namespace {

using namespace std::string_literals;
using patcher::EntryTable;
using patcher::EntryValue;
using patcher::LoadResult;
using patcher::StringSource;
using patcher::TextStream;
using patcher::ValueType;
using platform::fake::FakeSystem;

// Gives each row's own name to its test. googletest wants these names unique within a suite and
// made of letters, digits and underscores, so a row called "a-b" would be refused.
template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// Weekdays count from 0 for Sunday, and nothing here checks that the day fits the date, which lets
// tests pass impossible ones.
platform::LocalTime fixedTime(int year, int month, int day, int hour, int minute, int second,
                              int weekday) {
  return {year, month, day, hour, minute, second, weekday};
}

const platform::LocalTime fifthOfJanuary2001 = fixedTime(2001, 1, 5, 9, 3, 7, 5);

// The text is made exactly as long as journalRecordLength says and filled with '#', so a length
// that is too large leaves marks at the end that the comparisons then show.
std::string recordText(const patcher::JournalRecord& record,
                       const platform::LocalTime& time = fifthOfJanuary2001) {
  std::string text(patcher::journalRecordLength(record), '#');
  patcher::writeJournalRecord(record, time, text);
  return text;
}

// Everything except the patch name is fixed, so only the header line differs between records made
// here.
std::string recordFor(const std::string& patchName) {
  return recordText({patchName, "game.exe", "tmpl.bin", 4711, "repl.bin", 16});
}

// Runs check on a stream of text in memory, then on streams of the same bytes from a reader, in
// blocks and reads of several sizes, so that every refill boundary is crossed.
void forEachStream(const std::string& text, const std::function<void(TextStream&)>& check) {
  {
    SCOPED_TRACE("text in memory");
    TextStream in(text);
    check(in);
  }
  // Each pair is the block size and the most one read gives. With 1 and 1 each byte needs a
  // refill; with 16 and 5 the block is not filled by one read; with 4096 a short text comes whole.
  // As check runs five times in all, it must not depend on an earlier run.
  const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {3, 3}, {16, 5}, {4096, 4096}};
  for (const auto& [block, chunk] : shapes) {
    SCOPED_TRACE("block " + std::to_string(block) + ", reads of " + std::to_string(chunk));
    StringSource reader(text, chunk);
    // The stream is handed this buffer to work in, so it is declared ahead of the stream and
    // outlives it.
    std::vector<std::uint8_t> buffer(block);
    TextStream in(reader, buffer);
    check(in);
  }
}

// Makes a table that the test may use without checking. Each caller puts an empty name in the
// list, which is where the keys end.
EntryTable makeTable(platform::Memory& memory, std::vector<std::string_view> names,
                     std::vector<ValueType> types) {
  std::optional<EntryTable> table = EntryTable::make(memory, names, types);
  EXPECT_TRUE(table.has_value());
  // A failed EXPECT lets the function go on, and there is no table to return, so the program stops
  // here rather than read an empty optional.
  if (!table) std::abort();
  return std::move(*table);
}

// Every call builds a new stream, so the state that one load leaves in its stream cannot reach the
// next.
bool load(EntryTable& table, const std::string& journal) {
  TextStream in(journal);
  return table.loadEntries(in);
}

// ---------------------------------------------------------------------------------------------
// readLine: the chunks that one input gives, read until the stream fails.

struct ChunkCase {
  std::string name;
  std::string input;
  char delimiter;
  // What successive calls must give, without delimiters; the call after the last one must fail.
  std::vector<std::string> chunks;
};

// As long as a chunk can get: one character more starts a second one.
const std::string a255(255, 'a');

// Exactly255ThenEmptyChunk: the first call stops at 255 characters with the line feed still
// unread, so the second call meets it at once and gives an empty chunk before "b". In
// LoneCarriageReturnIsNoLine the dropped return leaves nothing ahead of the end, which is a
// failure and not an empty line. \032 is Ctrl-Z in octal; \377 is byte 255, which a signed char
// would confuse with -1.
const ChunkCase chunkCases[] = {
    {"LineFeedEnded", "abc\nde\n", '\n', {"abc", "de"}},
    {"LastLineWithoutEnd", "abc\nde", '\n', {"abc", "de"}},
    {"EmptyLines", "\n\nx\n", '\n', {"", "", "x"}},
    {"EmptyInput", "", '\n', {}},
    {"CarriageReturnsDroppedAnywhere", "a\r\nb\rc\r\n", '\n', {"a", "bc"}},
    {"LoneCarriageReturnIsNoLine", "a\n\r", '\n', {"a"}},
    {"CtrlZEndsText", "ab\032cd\n", '\n', {"ab"}},
    {"CtrlZAtLineStart", "ab\n\032cd\n", '\n', {"ab"}},
    {"Exactly255ThenEmptyChunk", a255 + "\nb\n", '\n', {a255, "", "b"}},
    {"Exactly255WithoutEnd", a255, '\n', {a255}},
    {"Of256InTwoChunks", a255 + "a\n", '\n', {a255, "a"}},
    {"CommaDelimiter", "1,2,,3", ',', {"1", "2", "", "3"}},
    {"LineFeedIsTextForOtherDelimiter", "1\n2,3", ',', {"1\n2", "3"}},
    {"Byte255IsText", "a\377b\n", '\n', {"a\377b"}},
};

// googletest calls this to describe a row in its messages; without it a row is printed as raw
// bytes.
void PrintTo(const ChunkCase& row, std::ostream* os) { *os << row.name; }

class ReadLine : public testing::TestWithParam<ChunkCase> {};

TEST_P(ReadLine, ChunksThenFailure) {
  // A failed ASSERT inside the lambda leaves only the lambda, so the remaining streams are still
  // tried and the trace names the one that went wrong.
  forEachStream(GetParam().input, [](TextStream& in) {
    patcher::LineBuffer buffer{};
    for (const std::string& chunk : GetParam().chunks) {
      ASSERT_TRUE(patcher::readLine(in, buffer, GetParam().delimiter));
      EXPECT_EQ(patcher::bufferText(buffer), chunk);
      // Holds for the last chunk too: text cut off by the end of input still counts as a
      // successful read.
      EXPECT_FALSE(in.failed());
    }
    // Earlier chunks leave zeros in the buffer, so it is overwritten first; the zero found below
    // must then come from the failing call itself.
    buffer.fill('x');
    EXPECT_FALSE(patcher::readLine(in, buffer, GetParam().delimiter));
    EXPECT_TRUE(in.failed());
    EXPECT_TRUE(in.atEnd());
    EXPECT_FALSE(in.bad());
    EXPECT_EQ(buffer[0], '\0');
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLine, testing::ValuesIn(chunkCases), rowName<ChunkCase>);

// The first text runs into the end while looking for a delimiter, so atEnd is set. The second
// stops right at its line feed and has not met the end yet, which is why it is still good.
TEST(ReadLineState, EndWithoutDelimiterMarksEndButNotFailure) {
  TextStream ended("abc");
  TextStream delimited("abc\n");
  patcher::LineBuffer buffer{};
  EXPECT_TRUE(patcher::readLine(ended, buffer, '\n'));
  EXPECT_TRUE(ended.atEnd());
  EXPECT_FALSE(ended.failed());
  EXPECT_TRUE(patcher::readLine(delimited, buffer, '\n'));
  EXPECT_TRUE(delimited.good());
}

// The limit is reached after 255 characters, before the 256th is looked at. Were it taken and
// dropped, long lines would lose one character at every cut.
TEST(ReadLineState, ChunkLimitKeepsStreamGoodAndNextCharacterUnread) {
  forEachStream(a255 + "b", [](TextStream& in) {
    patcher::LineBuffer buffer{};
    EXPECT_TRUE(patcher::readLine(in, buffer, '\n'));
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.next(), 'b');
  });
}

// There is text to read here, but a stream marked as failed gives none of it; the call still ends
// the buffer with a zero at its start.
TEST(ReadLineState, FailedStreamGivesEmptyTextAndStaysFailed) {
  TextStream in("abc\n");
  in.markFailed();
  patcher::LineBuffer buffer{};
  buffer.fill('x');
  EXPECT_FALSE(patcher::readLine(in, buffer, '\n'));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(in.failed());
}

// A read error ends the text as the end does, and marks the stream bad.
TEST(ReadLineState, ReadErrorEndsTextAndMarksBad) {
  // With true as its last argument the source ends in an error instead of a plain end. The "cd"
  // that came before the error is still given as a chunk, and only the next call fails; bad() is
  // what tells this end from a normal one.
  StringSource reader("ab\ncd", 2, true);
  std::vector<std::uint8_t> block(4);
  TextStream in(reader, block);
  patcher::LineBuffer buffer{};
  ASSERT_TRUE(patcher::readLine(in, buffer, '\n'));
  EXPECT_EQ(patcher::bufferText(buffer), "ab");
  ASSERT_TRUE(patcher::readLine(in, buffer, '\n'));
  EXPECT_EQ(patcher::bufferText(buffer), "cd");
  EXPECT_TRUE(in.atEnd());
  EXPECT_TRUE(in.bad());
  EXPECT_FALSE(patcher::readLine(in, buffer, '\n'));
  EXPECT_EQ(in.next(), -1);
}

// ---------------------------------------------------------------------------------------------
// readEntry: the entries that one journal text gives.

using Entries = std::vector<std::pair<std::string, std::string>>;

struct EntryCase {
  std::string name;
  std::string journal;
  // In the order of the text; an empty list means that readEntry must fail at once.
  Entries entries;
};

// The longest key that readEntry takes, and below it the shortest that it passes over.
const std::string x31(31, 'x');
const std::string x32(32, 'x');

// A line is an entry when it starts with '[' and has an '='; the first '=' ends the key. Lines
// come in chunks of 255: after 255 x the '[' opens a new chunk and is found, but after 254 it is
// the last character of the first chunk and "N=YES]" is left without it. In ValueCutAtChunk "[k="
// takes 3 of the 255, leaving 252 for the value. The s suffix keeps the zero bytes, which would
// otherwise end the literal.
const EntryCase entryCases[] = {
    {"RecordGivesOnlyItsHeader", recordFor("N"), {{"N", "YES"}}},
    {"EqualsInValue", "[a=b=YES]\n", {{"a", "b=YES"}}},
    {"EmptyKey", "[=YES]\n", {{"", "YES"}}},
    {"NoClosingBracket", "[N=TRUE\n", {{"N", "TRUE"}}},
    {"TextAfterBracketIgnored", "[N=YES] done\n", {{"N", "YES"}}},
    {"SpacesKept", "[ N = YES ]\n", {{" N ", " YES "}}},
    {"BracketInKey", "[a]b=c]\n", {{"a]b", "c"}}},
    {"SpaceAheadIsNoEntry", " [N=YES]\n", {}},
    {"NoEqualsIsNoEntry", "[N]\n[NYES\n", {}},
    {"Key31Characters", "[" + x31 + "=v]\n", {{x31, "v"}}},
    {"Key32CharactersIsNoEntry", "[" + x32 + "=v]\n", {}},
    {"OtherLinesPassedOver", "file       : a\n\n[a=1]\nx\n[b=2]", {{"a", "1"}, {"b", "2"}}},
    {"CarriageReturnsDropped", "[a=1]\r\n[b=2\r3]\r\n", {{"a", "1"}, {"b", "23"}}},
    {"ZeroByteEndsLine", "[N\0=YES]\n[M=Y\0ES]\n"s, {{"M", "Y"}}},
    {"CtrlZEndsJournal", "[a=1]\n\x1a[b=2]\n", {{"a", "1"}}},
    {"SecondChunkOf255IsLineOfItsOwn", std::string(255, 'x') + "[N=YES]\n", {{"N", "YES"}}},
    {"SecondChunkOf254IsNoEntry", std::string(254, 'x') + "[N=YES]\n", {}},
    {"ValueCutAtChunk", "[k=" + std::string(300, 'v') + "\n", {{"k", std::string(252, 'v')}}},
};

void PrintTo(const EntryCase& row, std::ostream* os) { *os << row.name; }

class ReadEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(ReadEntry, GivesEntriesInOrder) {
  forEachStream(GetParam().journal, [](TextStream& in) {
    patcher::KeyBuffer key{};
    patcher::LineBuffer value{};
    Entries found;
    // Lets one entry more than expected be read, so a surplus one shows up in the comparison,
    // while a reader that kept on giving entries could not loop for ever.
    while (found.size() <= GetParam().entries.size() && patcher::readEntry(in, key, value)) {
      found.emplace_back(patcher::bufferText(key), patcher::bufferText(value));
    }
    EXPECT_EQ(found, GetParam().entries);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadEntry, testing::ValuesIn(entryCases), rowName<EntryCase>);

// The second line has the bracket but no '='. Unlike readLine, which empties its buffer on
// failure, readEntry leaves key and value as the caller had them.
TEST(ReadEntryOuts, UntouchedWhenNoEntryFound) {
  TextStream in("no entry\n[also none\n");
  patcher::KeyBuffer key{'k', '\0'};
  patcher::LineBuffer value{'v', '\0'};
  EXPECT_FALSE(patcher::readEntry(in, key, value));
  EXPECT_EQ(patcher::bufferText(key), "k");
  EXPECT_EQ(patcher::bufferText(value), "v");
}

// ---------------------------------------------------------------------------------------------
// The value parsers: accepted texts with what they give, rejected ones with nothing.

struct ScalarCase {
  std::string text;
  // Unsigned, so that the table can say 65529 for the bits that -7 leaves in the signed result.
  std::optional<std::uint16_t> value;  // the 16 bits stored; nothing: rejected
};

void expectScalarParser(bool (*parse)(std::string_view, std::int16_t&),
                        const std::vector<ScalarCase>& cases) {
  for (const ScalarCase& row : cases) {
    SCOPED_TRACE("text \"" + row.text + "\"");
    // 77 appears in no row as a result, so finding it afterwards proves that a rejected text left
    // the output alone.
    std::int16_t out = 77;
    EXPECT_EQ(parse(row.text, out), row.value.has_value());
    EXPECT_EQ(static_cast<std::uint16_t>(out), row.value.value_or(77));
  }
}

// The whole text must be one of the words: a space on either side, a missing letter or one too
// many rejects it. Digits are no Boolean, not even 1 and 0.
TEST(ParseBoolean, AcceptsFourWordsInAnyCase) {
  expectScalarParser(
      patcher::parseBoolean,
      {{"YES", 1}, {"yes", 1},   {"Yes", 1},   {"TRUE", 1}, {"True", 1},   {"tRuE", 1},  {"NO", 0},
       {"no", 0},  {"FALSE", 0}, {"False", 0}, {"", {}},    {" YES", {}},  {"YES ", {}}, {"Y", {}},
       {"1", {}},  {"0", {}},    {"YESS", {}}, {"N", {}},   {"maybe", {}}, {"T RUE", {}}});
}

// Leading white space and one sign are allowed, and nothing may follow the digits. Only 16 bits
// are kept: 70000 - 65536 = 4464, and 4294967297, which is 2^32 + 1, gives 1. The row of twenty
// nines is one less than a multiple of 65536, so it gives 65535 whether the parser wraps or stops
// at a maximum of all ones. Empty text is 0, but a lone space is rejected.
TEST(ParseNumber, DigitsToTheEndKeepingLow16Bits) {
  expectScalarParser(patcher::parseNumber, {{"", 0},
                                            {"42", 42},
                                            {"  42", 42},
                                            {"\t\n\v\f\r 42", 42},
                                            {"+7", 7},
                                            {"-7", 65529},
                                            {"70000", 4464},
                                            {"-1", 65535},
                                            {"65536", 0},
                                            {"32768", 32768},
                                            {"4294967297", 1},
                                            {"123456789012", 6676},
                                            {"99999999999999999999", 65535},
                                            {"007", 7},
                                            {"42 ", {}},
                                            {" ", {}},
                                            {"+", {}},
                                            {"-", {}},
                                            {"x", {}},
                                            {"4x2", {}},
                                            {"0x10", {}},
                                            {"- 1", {}},
                                            {"1-", {}}});
}

struct ByteListCase {
  std::string text;
  std::optional<std::vector<std::uint8_t>> bytes;  // nothing: rejected
};

// The item's own comma comes along each time, so a list built from "9," ends in a comma, that is
// in an empty item.
std::string repeated(const std::string& item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += item;
  return text;
}

TEST(ParseByteList, ItemsUpToFirstEmptyOne) {
  // An empty item ends the list, so the x in "1,,x" is not looked at while the one in "1,x"
  // rejects everything. Items keep their low 8 bits: 300 - 256 = 44, and 4294967553 is 2^32 + 257,
  // which gives 1. A space may stand before a number but not after it. 255 items fit the count
  // byte and 256 are refused. {{}} is an accepted list without items, {} a rejected one.
  const ByteListCase cases[] = {
      {"1,2,3", {{1, 2, 3}}},
      {"", {{}}},
      {",1", {{}}},
      {"7,", {{7}}},
      {"1,,2", {{1}}},
      {"1,,x", {{1}}},
      {"1, 2", {{1, 2}}},
      {"256", {{0}}},
      {"300", {{44}}},
      {"-1", {{255}}},
      {"+5", {{5}}},
      {"4294967553", {{1}}},
      {"99999999999999999999", {{255}}},
      {repeated("9,", 255), std::vector<std::uint8_t>(255, 9)},
      {"1 ,2", {}},
      {"1,x", {}},
      {"x", {}},
      {"1,2 ", {}},
      {"-", {}},
      {" ", {}},
      {repeated("9,", 256), {}},
  };
  for (const ByteListCase& row : cases) {
    SCOPED_TRACE("text \"" + row.text + "\"");
    patcher::ByteListBuffer out{};
    // No row has 0xee, or 238, items, so this value in the first byte shows that a rejected text
    // did not write even a count.
    out.fill(0xee);
    ASSERT_EQ(patcher::parseByteList(row.text, out), row.bytes.has_value());
    if (!row.bytes) {
      EXPECT_EQ(out[0], 0xee);
      continue;
    }
    // The first byte of the buffer is the number of items, which follow from the second byte on.
    ASSERT_EQ(out[0], row.bytes->size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.begin() + 1 + out[0]), *row.bytes);
  }
}

// No text is rejected: 300 characters are cut to 255 and the call still succeeds.
TEST(ParseString, CopiesAnyTextUpTo255Characters) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "a b"}, {"", ""}, {" =]", " =]"}, {std::string(300, 's'), std::string(255, 's')}};
  for (const auto& [text, copy] : cases) {
    SCOPED_TRACE(text);
    patcher::LineBuffer out{};
    out.fill('x');
    EXPECT_TRUE(patcher::parseString(text, out));
    EXPECT_EQ(patcher::bufferText(out), copy);
  }
}

// ---------------------------------------------------------------------------------------------
// EntryValue: each constructor takes only its own types.

// Memory from a fake host, which must have it all back when the test ends.
class WithMemory : public testing::Test {
 protected:
  // Runs after the locals of the test body are destroyed, so tables and values have given back
  // their buffers by then; what is still out is a leak.
  void TearDown() override { EXPECT_TRUE(memory.clean()); }
  FakeSystem memory;
};

// Uses WithParamInterface because TestWithParam would bring in testing::Test a second time, next
// to the one from WithMemory.
template <typename Row>
class WithMemoryAndRow : public WithMemory, public testing::WithParamInterface<Row> {};

struct ValueCase {
  std::string name;
  // A function and not a finished value: the rows are built before any test runs, and each test
  // needs the value made from its own memory.
  std::function<std::optional<EntryValue>(platform::Memory&)> make;
  ValueType type;
  // For this and the two fields below, nothing means that the matching getter must refuse.
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::int16_t> scalar;
};

// The text is captured by copy, so a row does not depend on the argument that made it.
auto fromText(ValueType type, std::string text) {
  return
      [type, text](platform::Memory& memory) { return EntryValue::fromText(memory, type, text); };
}

// Ignores the memory it is given and wraps the result in an optional, so that values which cannot
// fail to be made fit the same table column.
auto fromScalar(ValueType type, std::int16_t value) {
  return [type, value](platform::Memory&) {
    return std::optional<EntryValue>(EntryValue::fromScalar(type, value));
  };
}

// A byte list's text starts with its count: "\x02\x05\xff" is two bytes, 5 and 255. When the count
// claims more than is there, as 5 with a single byte after it, only the bytes present are taken. A
// type given to the wrong constructor yields a value of type Invalid, not an empty optional.
const ValueCase valueCases[] = {
    {"StringFromText", fromText(ValueType::String, "a b"), ValueType::String, "a b", {}, {}},
    {"EmptyString", fromText(ValueType::String, ""), ValueType::String, "", {}, {}},
    {"StringKeepsZeroBytes",
     fromText(ValueType::String, "a\0b"s),
     ValueType::String,
     "a\0b"s,
     {},
     {}},
    {"ByteList",
     fromText(ValueType::ByteList, "\x02\x05\xff"),
     ValueType::ByteList,
     {},
     {{5, 255}},
     {}},
    {"ByteListCountBeyondText",
     fromText(ValueType::ByteList, "\x05\x01"),
     ValueType::ByteList,
     {},
     {{1}},
     {}},
    {"ByteListEmptyText", fromText(ValueType::ByteList, ""), ValueType::ByteList, {}, {{}}, {}},
    {"BooleanFromText", fromText(ValueType::Boolean, "YES"), ValueType::Invalid, {}, {}, {}},
    {"NumberFromText", fromText(ValueType::Number, "1"), ValueType::Invalid, {}, {}, {}},
    {"BooleanFromValue", fromScalar(ValueType::Boolean, 1), ValueType::Boolean, {}, {}, 1},
    {"NumberFromValue", fromScalar(ValueType::Number, -5), ValueType::Number, {}, {}, -5},
    {"StringFromValue", fromScalar(ValueType::String, 1), ValueType::Invalid, {}, {}, {}},
    {"InvalidFromValue", fromScalar(ValueType::Invalid, 1), ValueType::Invalid, {}, {}, {}},
};

class Value : public WithMemoryAndRow<ValueCase> {};

TEST_P(Value, MadeAndReadBack) {
  const ValueCase& row = GetParam();
  const std::optional<EntryValue> value = row.make(memory);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->getType(), row.type);
  EXPECT_EQ(value->getText(), row.text);
  auto bytes = value->getBytes();
  ASSERT_EQ(bytes.has_value(), row.bytes.has_value());
  if (bytes) {
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), *row.bytes);
  }
  // A scalar is given out only for the exact type it was stored as: a Number asked for as a
  // Boolean is refused and the output stays 77.
  for (ValueType asked : {ValueType::Boolean, ValueType::Number, ValueType::String}) {
    std::int16_t out = 77;
    bool matches = row.scalar && asked == row.type;
    EXPECT_EQ(value->getScalar(asked, out), matches);
    EXPECT_EQ(out, matches ? *row.scalar : 77);
  }
}

// Only the types that own a buffer allocate, and a failed allocation gives nothing.
TEST_P(Value, NothingWithoutMemory) {
  const ValueCase& row = GetParam();
  // Persistent, so a constructor that tried again after the first failure would raise the number
  // of fired faults above 1.
  memory.failAllocation(1, true);
  const std::optional<EntryValue> value = row.make(memory);
  // An empty string or list counts as well, since its row has a value here: these must allocate
  // like the longer ones, and fail like them.
  const bool ownsBuffer = row.text.has_value() || row.bytes.has_value();
  EXPECT_EQ(value.has_value(), !ownsBuffer);
  EXPECT_EQ(memory.fired(), ownsBuffer ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Value, testing::ValuesIn(valueCases), rowName<ValueCase>);

// ---------------------------------------------------------------------------------------------
// EntryTable with one Boolean key N: what a journal gives it.

struct BooleanCase {
  std::string name;
  std::string journal;
  std::optional<std::int16_t> value;  // nothing: N has no value
};

// A later accepted entry replaces an earlier one, but a rejected one changes nothing: NO and then
// "maybe" stays 0. The record of another patch, a key in another case or an entry after Ctrl-Z
// leaves N without a value. AfterChunkOf255 finds its entry in the middle of a line, because the
// chunk limit splits the line just ahead of the bracket.
const BooleanCase booleanCases[] = {
    {"RecordOfPatchRun", recordFor("N"), 1},
    {"LowerYes", "[N=yes]\n", 1},
    {"MixedTrue", "[N=True]\n", 1},
    {"TrueWithoutBracket", "[N=TRUE\n", 1},
    {"LowerNo", "[N=no]\n", 0},
    {"False", "[N=FALSE]\n", 0},
    {"YesThenText", "[N=YES] and more\n", 1},
    {"SpaceBeforeYes", "[N= YES]\n", {}},
    {"SpaceAfterYes", "[N=YES ]\n", {}},
    {"LoneY", "[N=Y]\n", {}},
    {"Digit1", "[N=1]\n", {}},
    {"SpaceAheadOfLine", " [N=YES]\n", {}},
    {"LastAcceptedWins", "[N=YES]\n[N=NO]\n", 0},
    {"RejectedKeepsEarlier", "[N=NO]\n[N=maybe]\n", 0},
    {"RejectedThenAccepted", "[N=maybe]\n[N=YES]\n", 1},
    {"LastLineWithoutEnd", "x\n[N=YES]", 1},
    {"CrLfLineEnds", "x\r\n[N=NO]\r\n[N=YES]\r\nz\r\n", 1},
    {"LfLineEnds", "x\n[N=NO]\n[N=YES]\nz\n", 1},
    {"CtrlZAheadOfRecord", "\x1a" + recordFor("N"), {}},
    {"CtrlZBetweenEntries", "[N=NO]\n\x1a[N=YES]\n", 0},
    {"AfterChunkOf255", std::string(255, '-') + "[N=YES]\n", 1},
    {"EmptyJournal", "", {}},
    {"OtherKey", recordFor("M"), {}},
    {"KeysAreCaseSensitive", "[n=YES]\n", {}},
    {"EmptyKeyMatchesNothing", "[=YES]\n", {}},
    {"EqualsInValueRejected", "[N=YES=YES]\n", {}},
};

void PrintTo(const BooleanCase& row, std::ostream* os) { *os << row.name; }

class LoadBoolean : public WithMemoryAndRow<BooleanCase> {};

TEST_P(LoadBoolean, GivesValueOfN) {
  EntryTable table = makeTable(memory, {"N", ""}, {ValueType::Boolean});
  // True in every row, even with no entry or only rejected ones: text that cannot be used is not
  // an error of the load.
  EXPECT_TRUE(load(table, GetParam().journal));
  std::int16_t out = 77;
  EXPECT_EQ(table.getBoolean(0, out), GetParam().value.has_value());
  EXPECT_EQ(out, GetParam().value.value_or(77));
  // The flag must agree with getBoolean: a rejected entry does not count as found.
  EXPECT_EQ(table.getFoundFlag(0), GetParam().value ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadBoolean, testing::ValuesIn(booleanCases), rowName<BooleanCase>);

// The patch run's table: the patch name as its one key, read back from its own record.
struct PatchNameCase {
  std::string name;
  std::string keyName;
  std::string recordedName;
  // Whether the table sees the record, and so whether the patch counts as applied according to the
  // journal.
  bool found;
};

// A name of 32 characters gives a header that readEntry passes over, so even its own record is not
// found. Nor is it shortened to match: the key of 32 does not take the record of its first 31. For
// "a=b" the header is "[a=b=YES]", which reads as key "a" with the value "b=YES".
const PatchNameCase patchNameCases[] = {
    {"Short", "N", "N", true},
    {"Of31Characters", x31, x31, true},
    {"Of32Characters", x32, x32, false},
    {"Of40Characters", std::string(40, 'x'), std::string(40, 'x'), false},
    {"Of32WithItsFirst31Recorded", x32, x31, false},
    {"WithEquals", "a=b", "a=b", false},
    {"WithSpace", "my patch", "my patch", true},
};

void PrintTo(const PatchNameCase& row, std::ostream* os) { *os << row.name; }

class PatchName : public WithMemoryAndRow<PatchNameCase> {};

// Writes a record and reads it back through the table, so it fails if the writer and the reader of
// the header line stop agreeing.
TEST_P(PatchName, FoundInItsRecordOnlyWhenReadable) {
  EntryTable table = makeTable(memory, {GetParam().keyName, ""}, {ValueType::Boolean});
  EXPECT_TRUE(load(table, recordFor(GetParam().recordedName)));
  std::int16_t out = 77;
  EXPECT_EQ(table.getBoolean(0, out), GetParam().found);
  EXPECT_EQ(out, GetParam().found ? 1 : 77);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchName, testing::ValuesIn(patchNameCases),
                         rowName<PatchNameCase>);

class Table : public WithMemory {};

// Keys of every type in one table: each value goes through its own key's parser.
TEST_F(Table, EachKeyParsedAsDeclared) {
  EntryTable table = makeTable(memory, {"S", "B", "N", "L", "X", "E", ""},
                               {ValueType::String, ValueType::Boolean, ValueType::Number,
                                ValueType::ByteList, ValueType::Invalid, ValueType::String});
  // The second N and the second L are rejected by their parsers, so 42 and 1,2,3 must survive
  // them. X is declared Invalid and takes nothing, Z is no key at all, and the empty text of E is
  // still a value for a String.
  EXPECT_TRUE(load(
      table, "[S=a b]\n[B=yes]\n[N=  42]\n[N=42 ]\n[L=1,2,3]\n[L=1,x]\n[X=YES]\n[E=]\n[Z=1]\n"));

  ASSERT_EQ(table.getKeyCount(), 6);
  // Checks for every key that the flag, the stored value and the declared type tell the same
  // story, whatever the journal gave it.
  for (std::int16_t i = 0; i < table.getKeyCount(); ++i) {
    SCOPED_TRACE(table.getKeyName(i));
    const EntryValue* value = table.getValue(i);
    EXPECT_EQ(table.getFoundFlag(i), value != nullptr ? 1 : 0);
    if (value != nullptr) {
      EXPECT_EQ(value->getType(), table.getDeclaredType(i));
    }
  }
  ASSERT_NE(table.getValue(0), nullptr);
  EXPECT_EQ(table.getValue(0)->getText(), "a b");
  std::int16_t out = 0;
  EXPECT_TRUE(table.getBoolean(1, out));
  EXPECT_EQ(out, 1);
  ASSERT_NE(table.getValue(2), nullptr);
  EXPECT_TRUE(table.getValue(2)->getScalar(ValueType::Number, out));
  EXPECT_EQ(out, 42);
  ASSERT_NE(table.getValue(3), nullptr);
  auto bytes = table.getValue(3)->getBytes();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
            (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(table.getValue(4), nullptr);
  ASSERT_NE(table.getValue(5), nullptr);
  EXPECT_EQ(table.getValue(5)->getText(), "");
  // A Number key is no Boolean, whatever it holds.
  out = 77;
  EXPECT_FALSE(table.getBoolean(2, out));
  EXPECT_EQ(out, 77);
}

// What stands behind the empty name is ignored although it has a type, so "[c=YES]" finds no key.
// The entries come in another order than the keys, which must not matter.
TEST_F(Table, KeysEndAtFirstEmptyName) {
  EntryTable table =
      makeTable(memory, {"a", "b", "", "c"},
                {ValueType::Boolean, ValueType::Boolean, ValueType::Boolean, ValueType::Boolean});
  EXPECT_EQ(table.getKeyCount(), 2);
  EXPECT_EQ(table.getKeyName(1), "b");
  EXPECT_TRUE(load(table, "[c=YES]\n[b=YES]\n"));
  EXPECT_EQ(table.getFoundFlag(0), 0);
  EXPECT_EQ(table.getFoundFlag(1), 1);
}

// The list of types may be shorter than that of the keys; the keys left over count as Invalid and
// accept no entry.
TEST_F(Table, KeyWithoutDeclaredTypeTakesNoValue) {
  EntryTable table = makeTable(memory, {"a", "b", ""}, {ValueType::Boolean});
  EXPECT_TRUE(load(table, "[a=YES]\n[b=YES]\n"));
  EXPECT_EQ(table.getDeclaredType(1), ValueType::Invalid);
  EXPECT_EQ(table.getFoundFlag(0), 1);
  EXPECT_EQ(table.getFoundFlag(1), 0);
}

// The search stops at the first key with the name, so the second one stays empty even though its
// type would take the value.
TEST_F(Table, DuplicateNameFillsFirstKeyOnly) {
  EntryTable table = makeTable(memory, {"a", "a", ""}, {ValueType::Boolean, ValueType::Boolean});
  EXPECT_TRUE(load(table, "[a=YES]\n"));
  EXPECT_EQ(table.getFoundFlag(0), 1);
  EXPECT_EQ(table.getFoundFlag(1), 0);
}

TEST_F(Table, GetBooleanOutOfRangeIsFalse) {
  EntryTable table = makeTable(memory, {"N", ""}, {ValueType::Boolean});
  EXPECT_TRUE(load(table, "[N=YES]\n"));
  EntryTable empty = makeTable(memory, {""}, {});
  // One below the range, one past it, and the largest index. Key 0 holds a value, so false here
  // comes from the index and not from an empty table.
  for (std::int16_t index : {std::int16_t{-1}, std::int16_t{1}, std::int16_t{32767}}) {
    SCOPED_TRACE(index);
    std::int16_t out = 77;
    EXPECT_FALSE(table.getBoolean(index, out));
    EXPECT_EQ(out, 77);
  }
  std::int16_t out = 77;
  EXPECT_EQ(empty.getKeyCount(), 0);
  EXPECT_FALSE(empty.getBoolean(0, out));
  EXPECT_EQ(out, 77);
}

// The second text does not name N. Without a reset at the start of each load, the YES of the first
// would still be reported.
TEST_F(Table, EachLoadStartsWithoutValues) {
  EntryTable table = makeTable(memory, {"N", ""}, {ValueType::Boolean});
  EXPECT_TRUE(load(table, "[N=YES]\n"));
  ASSERT_EQ(table.getFoundFlag(0), 1);
  EXPECT_TRUE(load(table, "[M=YES]\n"));
  EXPECT_EQ(table.getFoundFlag(0), 0);
  EXPECT_EQ(table.getValue(0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Record text.

TEST(DateText, EnglishNamesAndZeroFilledFields) {
  const std::pair<platform::LocalTime, std::string> cases[] = {
      {fifthOfJanuary2001, "Fri Jan 05 09:03:07 2001"},
      {fixedTime(1999, 12, 31, 23, 59, 59, 5), "Fri Dec 31 23:59:59 1999"},
      {fixedTime(2024, 2, 29, 0, 0, 0, 4), "Thu Feb 29 00:00:00 2024"},
      {fixedTime(1991, 6, 9, 12, 30, 0, 0), "Sun Jun 09 12:30:00 1991"},
      {fixedTime(999, 5, 1, 1, 2, 3, 6), "Sat May 01 01:02:03  999"},
      {fixedTime(5, 1, 1, 0, 0, 0, 1), "Mon Jan 01 00:00:00    5"},
      {fixedTime(2001, 13, 1, 0, 0, 0, 7), "??? ??? 01 00:00:00 2001"},
      {fixedTime(2001, 0, 1, 0, 0, 0, -1), "??? ??? 01 00:00:00 2001"},
      {fixedTime(10000, 1, 100, -1, 100, 60, 1), "Mon Jan ?? ??:??:60 ????"},
      {fixedTime(-1, 1, 1, 0, 0, 0, 1), "Mon Jan 01 00:00:00 ????"},
  };
  for (const auto& [time, text] : cases) {
    SCOPED_TRACE(text);
    const patcher::DateText date = patcher::dateText(time);
    // Built from data and size, so the comparison covers the whole array and needs no ending zero.
    EXPECT_EQ(std::string(date.data(), date.size()), text);
  }
}

TEST(JournalRecordText, NineLinesEndedByCrLf) {
  // The two empty lines at the end belong to the record and keep it apart from the next one in the
  // file.
  EXPECT_EQ(recordFor("N"),
            "[N=YES]\r\n"
            "file       : game.exe\r\n"
            "template   : tmpl.bin\r\n"
            "offset     : 4711\r\n"
            "replacement: repl.bin\r\n"
            "size       : 16\r\n"
            "date       : Fri Jan 05 09:03:07 2001\r\n"
            "\r\n"
            "\r\n");
  // The ends of both ranges. The smallest values have no positive counterpart in their type, so a
  // writer that negates first would overflow on them, and 5000000000 does not fit in 32 bits.
  const std::pair<patcher::JournalRecord, std::string> numbers[] = {
      {{"p", "f", "t", -1, "r", -32768},
       "offset     : -1\r\nreplacement: r\r\nsize       : -32768"},
      {{"p", "f", "t", 5000000000, "r", 1}, "offset     : 5000000000\r\n"},
      {{"p", "f", "t", 0, "r", 32767}, "offset     : 0\r\nreplacement: r\r\nsize       : 32767"},
      {{"p", "f", "t", INT64_MIN, "r", 1}, "offset     : -9223372036854775808\r\n"},
  };
  for (const auto& [record, expected] : numbers) {
    SCOPED_TRACE(expected);
    // The line end ahead of the expected text ties the match to the start of a line.
    EXPECT_NE(recordText(record).find("\r\n" + expected), std::string::npos);
  }
}

// Names go in as given, the empty ones too; the length is known without the date.
TEST(JournalRecordText, LengthFitsTextExactly) {
  const patcher::JournalRecord record{"", "a b\\c", "", 7, "\xc3\xa9", 1};
  // The length is computed without the time, so it holds only because an impossible date is as
  // wide as a real one.
  const std::string text = recordText(record, fixedTime(10000, 1, 1, 0, 0, 0, 9));
  EXPECT_EQ(text,
            "[=YES]\r\nfile       : a b\\c\r\ntemplate   : \r\noffset     : 7\r\n"
            "replacement: \xc3\xa9\r\nsize       : 1\r\ndate       : ??? Jan 01 00:00:00 ????\r\n"
            "\r\n\r\n");
  // A short buffer gets what fits and nothing past it.
  std::string cut(10, '#');
  // The span below covers just the 10 marks. The first line takes 8 bytes with its line end, which
  // leaves room for "fi"; any byte written further would damage the word behind it.
  cut += "guard";
  patcher::writeJournalRecord(record, fifthOfJanuary2001, std::span<char>(cut.data(), 10));
  EXPECT_EQ(cut, "[=YES]\r\nfiguard");
}

// ---------------------------------------------------------------------------------------------
// Loading the journal file through the host.

class JournalFile : public WithMemory {
 protected:
  // The same object under a second name: files and memory share one set of counters and faults,
  // and TearDown checks both.
  FakeSystem& host = memory;
};

// Loads the table from the file of that name, opened and closed around the load.
LoadResult loadFile(EntryTable& table, FakeSystem& system, const std::string& name) {
  platform::File file = system.openRead(name).file;
  EXPECT_TRUE(file.isOpen()) << name;
  // The result is taken before the file is closed, so a failing close cannot change it.
  const LoadResult result = table.loadEntries(system, file);
  file.close();
  return result;
}

// Repeats the check made on text in memory for the overload that reads a file, which must reset
// the table as well.
TEST_F(JournalFile, EachLoadStartsWithoutValues) {
  host.files["patch.log"] = {"[N=YES]\n"};
  host.files["other.log"] = {"[M=YES]\n"};
  EntryTable table = makeTable(memory, {"N", ""}, {ValueType::Boolean});
  ASSERT_EQ(loadFile(table, host, "patch.log"), LoadResult::Loaded);
  ASSERT_EQ(table.getFoundFlag(0), 1);
  EXPECT_EQ(loadFile(table, host, "other.log"), LoadResult::Loaded);
  EXPECT_EQ(table.getFoundFlag(0), 0);
  EXPECT_EQ(table.getValue(0), nullptr);
}

// What a load of one journal gives a table of the patch run's shape, the host failing as told.
struct FileCase {
  std::string name;
  FakeSystem::FileData journal;
  // Armed before the table is made and the file opened; its count starts with the first call of
  // that kind in the test.
  std::optional<FakeSystem::Fault> fault;
  LoadResult result;
  std::optional<std::int16_t> value;  // of key N; nothing: no value
};

// More than 6000 bytes of lines that are not entries, to push what follows well away from the
// start of the file.
const std::string filler = [] {
  std::string lines;
  while (lines.size() < 6000) lines += "file       : some file name\r\n";
  return lines;
}();
// Places an entry over offset 4096: the dashes fill 0 to 4089, the line feed is 4090, and "[N=YE"
// ends at 4095. The dashes make 16 chunks of 255 and one of 10, so the line feed still ends a line
// and the bracket begins the next.
const std::string acrossBlocks = std::string(4090, '-') + "\n[N=YES]\n";
using Call = FakeSystem::Call;
using Effect = FakeSystem::Effect;

// YES is in the first bytes and NO lies behind the filler, so the value of N tells how far a load
// got: 1 for the beginning only, 0 for all of it.
const std::string resetLater = "[N=YES]\n" + filler + "[N=NO]\n";
using Fault = FakeSystem::Fault;

// With the second read failing, YES has already been taken from the first and is kept, although
// the result is ReadError; with the first failing there is no value. Short reads on every call
// must not pass for the end of the file, or the final NO would be missed and the value would be 1.
const FileCase fileCases[] = {
    {"EmptyJournal", {""}, {}, LoadResult::Loaded, {}},
    {"OneRecord", {recordFor("N")}, {}, LoadResult::Loaded, 1},
    {"RecordsOfOtherPatchesAround",
     {recordFor("A") + recordFor("N") + recordFor("B")},
     {},
     LoadResult::Loaded,
     1},
    {"LaterRecordResets", {resetLater}, {}, LoadResult::Loaded, 0},
    {"EntryAcrossBlockEnd", {acrossBlocks}, {}, LoadResult::Loaded, 1},
    {"ShortReadsAreNoEnd",
     {resetLater},
     Fault{Call::Read, 1, Effect::Short, true},
     LoadResult::Loaded,
     0},
    {"ReadErrorKeepsWhatCameBefore", {resetLater}, Fault{Call::Read, 2}, LoadResult::ReadError, 1},
    {"ReadErrorAtOnce", {recordFor("N")}, Fault{Call::Read, 1}, LoadResult::ReadError, {}},
    {"FailedCloseChangesNothing", {recordFor("N")}, Fault{Call::Close, 1}, LoadResult::Loaded, 1},
};

class LoadFile : public WithMemoryAndRow<FileCase> {};

TEST_P(LoadFile, GivesValueOfN) {
  memory.files["patch.log"] = GetParam().journal;
  if (GetParam().fault) memory.inject(*GetParam().fault);
  EntryTable table = makeTable(memory, {"N", ""}, {ValueType::Boolean});
  EXPECT_EQ(loadFile(table, memory, "patch.log"), GetParam().result);
  // Makes sure that an armed fault really struck; otherwise a row could pass without having tested
  // its failure.
  EXPECT_EQ(memory.fired() > 0, GetParam().fault.has_value());
  std::int16_t out = 77;
  EXPECT_EQ(table.getBoolean(0, out), GetParam().value.has_value());
  EXPECT_EQ(out, GetParam().value.value_or(77));
  EXPECT_EQ(memory.contents("patch.log"), GetParam().journal.bytes) << "the journal is only read";
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFile, testing::ValuesIn(fileCases), rowName<FileCase>);

// ---------------------------------------------------------------------------------------------
// Memory failures: each allocation failing in turn, once or from then on.

TEST_F(Table, MakeGivesNothingWhenAnyAllocationFails) {
  // Three keys with two types: the third key is longer than a journal entry can carry, yet the
  // table must keep its name whole and give it the type Invalid.
  const std::vector<std::string_view> names{"a", "b", std::string_view(x32), ""};
  const std::vector<ValueType> types{ValueType::Boolean, ValueType::String};
  // Moves the failure one allocation further each round. The loop has no limit of its own: it ends
  // once nth is past the last allocation that make needs and no fault fires.
  for (int nth = 1;; ++nth) {
    for (bool persist : {false, true}) {
      SCOPED_TRACE("allocation " + std::to_string(nth) + (persist ? " and later" : ""));
      FakeSystem host;
      host.failAllocation(nth, persist);
      const std::optional<EntryTable> table = EntryTable::make(host, names, types);
      if (host.fired() == 0) {
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(table->getKeyCount(), 3);
        EXPECT_EQ(table->getKeyName(2), x32);
        EXPECT_EQ(table->getDeclaredType(2), ValueType::Invalid);
        // Fails if make went through without a single allocation, since then no failure would have
        // been tried at all.
        EXPECT_GT(nth, 1);
        return;
      }
      EXPECT_FALSE(table.has_value());
      // A make that fails half way must release what it had obtained before.
      EXPECT_TRUE(host.clean());
    }
  }
}

// What the keys hold after a load whose nth allocation failed.
struct LoadMemoryCase {
  int nth;  // counted from the load's first allocation; 0: none fails
  LoadResult result;
  std::optional<std::string> text;  // of S
  std::optional<std::int16_t> boolean;
  std::optional<std::vector<std::uint8_t>> bytes;
};

TEST_F(JournalFile, LoadKeepsWhatItAcceptedBeforeMemoryRanOut) {
  // Allocations: the read block, the value of S, that of L, the second value of S.
  host.files["patch.log"] = {"[S=one]\n[B=yes]\n[L=1,2]\n[S=two]\n"};
  // The Boolean needs no allocation, so it is there as soon as the load gets past the first S.
  // With 2 the load stops at that S and does not reach B. With 4 the new value of S cannot be had,
  // and S keeps "one" instead of losing both.
  const LoadMemoryCase cases[] = {
      {1, LoadResult::NoMemory, {}, {}, {}},       {2, LoadResult::NoMemory, {}, {}, {}},
      {3, LoadResult::NoMemory, "one", 1, {}},     {4, LoadResult::NoMemory, "one", 1, {{1, 2}}},
      {0, LoadResult::Loaded, "two", 1, {{1, 2}}},
  };
  for (const LoadMemoryCase& row : cases) {
    for (bool persist : {false, true}) {
      SCOPED_TRACE("allocation " + std::to_string(row.nth) + (persist ? " and later" : ""));
      EntryTable table = makeTable(memory, {"S", "B", "L", ""},
                                   {ValueType::String, ValueType::Boolean, ValueType::ByteList});
      // The table has allocated already, so the count so far is added to aim at the load alone.
      // Computed before makeTable, the number would point into the making of the table.
      memory.failAllocation(row.nth == 0 ? 0 : memory.allocations() + row.nth, persist);
      EXPECT_EQ(loadFile(table, host, "patch.log"), row.result);
      const EntryValue* text = table.getValue(0);
      EXPECT_EQ(text ? text->getText() : std::nullopt, row.text);
      std::int16_t boolean = 77;
      EXPECT_EQ(table.getBoolean(1, boolean), row.boolean.has_value());
      const EntryValue* list = table.getValue(2);
      const auto bytes = list ? list->getBytes() : std::nullopt;
      EXPECT_EQ(bytes ? std::optional(std::vector<std::uint8_t>(bytes->begin(), bytes->end()))
                      : std::nullopt,
                row.bytes);
      // Disarms before the next round: a persistent failure would otherwise strike makeTable,
      // which then stops the whole program.
      memory.failAllocation(0);
    }
  }
}

TEST_F(Table, StreamLoadIsFalseWhenAValueCannotBeHad) {
  EntryTable table = makeTable(memory, {"S", ""}, {ValueType::String});
  // Fails a single allocation, so the second load of the same table must succeed: a failed load
  // leaves it usable, with S empty and not half filled.
  memory.failAllocation(memory.allocations() + 1);
  EXPECT_FALSE(load(table, "[S=text]\n"));
  EXPECT_EQ(table.getFoundFlag(0), 0);
  EXPECT_TRUE(load(table, "[S=text]\n"));
  EXPECT_EQ(table.getFoundFlag(0), 1);
}

}  // namespace
