// The journal's line and entry readers, value parsers, entry table, record text and file helpers.
#include "journal.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using patcher::EntryTable;
using patcher::EntryValue;
using patcher::ValueType;
namespace fs = std::filesystem;

template <typename Row>
std::string rowName(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

std::tm fixedTime(int year, int month, int day, int hour, int minute, int second, int weekday) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  time.tm_wday = weekday;
  return time;
}

const std::tm fifthOfJanuary2001 = fixedTime(2001, 1, 5, 9, 3, 7, 5);

std::string recordFor(const std::string& patchName) {
  return patcher::journalRecordText({patchName, "game.exe", "tmpl.bin", 4711, "repl.bin", 16},
                                    fifthOfJanuary2001);
}

// ---------------------------------------------------------------------------------------------
// readLine: the chunks that one input gives, read until the stream fails.

struct ChunkCase {
  std::string name;
  std::string input;
  char delimiter;
  std::vector<std::string> chunks;
};

const std::string a255(255, 'a');

const ChunkCase chunkCases[] = {
    {"LineFeedEnded", "abc\nde\n", '\n', {"abc", "de"}},
    {"LastLineWithoutEnd", "abc\nde", '\n', {"abc", "de"}},
    {"EmptyLines", "\n\nx\n", '\n', {"", "", "x"}},
    {"EmptyInput", "", '\n', {}},
    {"CarriageReturnsDroppedAnywhere", "a\r\nb\rc\r\n", '\n', {"a", "bc"}},
    {"LoneCarriageReturnIsNoLine", "a\n\r", '\n', {"a"}},
    {"CtrlZEndsText", "ab\x1a" "cd\n", '\n', {"ab"}},
    {"CtrlZAtLineStart", "ab\n\x1a" "cd\n", '\n', {"ab"}},
    {"Exactly255ThenEmptyChunk", a255 + "\nb\n", '\n', {a255, "", "b"}},
    {"Exactly255WithoutEnd", a255, '\n', {a255}},
    {"Of256InTwoChunks", a255 + "a\n", '\n', {a255, "a"}},
    {"CommaDelimiter", "1,2,,3", ',', {"1", "2", "", "3"}},
    {"LineFeedIsTextForOtherDelimiter", "1\n2,3", ',', {"1\n2", "3"}},
};

void PrintTo(const ChunkCase& row, std::ostream* os) { *os << row.name; }

class ReadLine : public testing::TestWithParam<ChunkCase> {};

TEST_P(ReadLine, ChunksThenFailure) {
  std::istringstream in(GetParam().input);
  patcher::LineBuffer buffer{};
  for (const std::string& chunk : GetParam().chunks) {
    ASSERT_TRUE(patcher::readLine(in, buffer, GetParam().delimiter));
    EXPECT_EQ(patcher::bufferText(buffer), chunk);
    EXPECT_FALSE(in.fail());
  }
  buffer.fill('x');
  EXPECT_FALSE(patcher::readLine(in, buffer, GetParam().delimiter));
  EXPECT_TRUE(in.fail());
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(buffer[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLine, testing::ValuesIn(chunkCases), rowName<ChunkCase>);

TEST(ReadLineState, EndWithoutDelimiterMarksEndButNotFailure) {
  std::istringstream ended("abc");
  std::istringstream delimited("abc\n");
  patcher::LineBuffer buffer{};
  EXPECT_TRUE(patcher::readLine(ended, buffer, '\n'));
  EXPECT_TRUE(ended.eof());
  EXPECT_FALSE(ended.fail());
  EXPECT_TRUE(patcher::readLine(delimited, buffer, '\n'));
  EXPECT_TRUE(delimited.good());
}

TEST(ReadLineState, ChunkLimitKeepsStreamGoodAndNextCharacterUnread) {
  std::istringstream in(a255 + "b");
  patcher::LineBuffer buffer{};
  EXPECT_TRUE(patcher::readLine(in, buffer, '\n'));
  EXPECT_TRUE(in.good());
  EXPECT_EQ(in.peek(), 'b');
}

TEST(ReadLineState, FailedStreamGivesEmptyTextAndStaysFailed) {
  std::istringstream in("abc\n");
  in.setstate(std::ios::failbit);
  patcher::LineBuffer buffer{};
  buffer.fill('x');
  EXPECT_FALSE(patcher::readLine(in, buffer, '\n'));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(in.fail());
}

// ---------------------------------------------------------------------------------------------
// readEntry: the entries that one journal text gives.

using Entries = std::vector<std::pair<std::string, std::string>>;

struct EntryCase {
  std::string name;
  std::string journal;
  Entries entries;
};

const std::string x31(31, 'x');
const std::string x32(32, 'x');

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
  std::istringstream in(GetParam().journal);
  patcher::KeyBuffer key{};
  patcher::LineBuffer value{};
  Entries found;
  while (found.size() <= GetParam().entries.size() && patcher::readEntry(in, key, value)) {
    found.emplace_back(patcher::bufferText(key), patcher::bufferText(value));
  }
  EXPECT_EQ(found, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadEntry, testing::ValuesIn(entryCases), rowName<EntryCase>);

TEST(ReadEntryOuts, UntouchedWhenNoEntryFound) {
  std::istringstream in("no entry\n[also none\n");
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
  std::optional<std::uint16_t> value;  // the 16 bits stored; nothing: rejected
};

void expectScalarParser(bool (*parse)(std::string_view, std::int16_t&),
                        const std::vector<ScalarCase>& cases) {
  for (const ScalarCase& row : cases) {
    SCOPED_TRACE("text \"" + row.text + "\"");
    std::int16_t out = 77;
    EXPECT_EQ(parse(row.text, out), row.value.has_value());
    EXPECT_EQ(static_cast<std::uint16_t>(out), row.value.value_or(77));
  }
}

TEST(ParseBoolean, AcceptsFourWordsInAnyCase) {
  expectScalarParser(patcher::parseBoolean,
                     {{"YES", 1}, {"yes", 1}, {"Yes", 1}, {"TRUE", 1}, {"True", 1}, {"tRuE", 1},
                      {"NO", 0}, {"no", 0}, {"FALSE", 0}, {"False", 0},
                      {"", {}}, {" YES", {}}, {"YES ", {}}, {"Y", {}}, {"1", {}}, {"0", {}},
                      {"YESS", {}}, {"N", {}}, {"maybe", {}}, {"T RUE", {}}});
}

TEST(ParseNumber, DigitsToTheEndKeepingLow16Bits) {
  expectScalarParser(patcher::parseNumber,
                     {{"", 0}, {"42", 42}, {"  42", 42}, {"\t\n\v\f\r 42", 42}, {"+7", 7},
                      {"-7", 65529}, {"70000", 4464}, {"-1", 65535}, {"65536", 0},
                      {"32768", 32768}, {"4294967297", 1}, {"123456789012", 6676},
                      {"99999999999999999999", 65535}, {"007", 7},
                      {"42 ", {}}, {" ", {}}, {"+", {}}, {"-", {}}, {"x", {}}, {"4x2", {}},
                      {"0x10", {}}, {"- 1", {}}, {"1-", {}}});
}

struct ByteListCase {
  std::string text;
  std::optional<std::vector<std::uint8_t>> bytes;  // nothing: rejected
};

std::string repeated(const std::string& item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += item;
  return text;
}

TEST(ParseByteList, ItemsUpToFirstEmptyOne) {
  const ByteListCase cases[] = {
      {"1,2,3", {{1, 2, 3}}}, {"", {{}}}, {",1", {{}}}, {"7,", {{7}}}, {"1,,2", {{1}}},
      {"1,,x", {{1}}}, {"1, 2", {{1, 2}}}, {"256", {{0}}}, {"300", {{44}}}, {"-1", {{255}}},
      {"+5", {{5}}}, {"4294967553", {{1}}}, {"99999999999999999999", {{255}}},
      {repeated("9,", 255), std::vector<std::uint8_t>(255, 9)},
      {"1 ,2", {}}, {"1,x", {}}, {"x", {}}, {"1,2 ", {}}, {"-", {}}, {" ", {}},
      {repeated("9,", 256), {}},
  };
  for (const ByteListCase& row : cases) {
    SCOPED_TRACE("text \"" + row.text + "\"");
    patcher::ByteListBuffer out{};
    out.fill(0xee);
    ASSERT_EQ(patcher::parseByteList(row.text, out), row.bytes.has_value());
    if (!row.bytes) {
      EXPECT_EQ(out[0], 0xee);
      continue;
    }
    ASSERT_EQ(out[0], row.bytes->size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.begin() + 1 + out[0]), *row.bytes);
  }
}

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

struct ValueCase {
  std::string name;
  EntryValue value;
  ValueType type;
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::int16_t> scalar;
};

TEST(EntryValue, ConstructorsAndAccessors) {
  const ValueCase cases[] = {
      {"StringFromText", EntryValue(ValueType::String, "a b"), ValueType::String, "a b", {}, {}},
      {"EmptyString", EntryValue(ValueType::String, ""), ValueType::String, "", {}, {}},
      {"ByteList", EntryValue(ValueType::ByteList, "\x02\x05\xff"), ValueType::ByteList, {},
       {{5, 255}}, {}},
      {"ByteListCountBeyondText", EntryValue(ValueType::ByteList, "\x05\x01"), ValueType::ByteList,
       {}, {{1}}, {}},
      {"ByteListEmptyText", EntryValue(ValueType::ByteList, ""), ValueType::ByteList, {}, {{}}, {}},
      {"BooleanFromText", EntryValue(ValueType::Boolean, "YES"), ValueType::Invalid, {}, {}, {}},
      {"NumberFromText", EntryValue(ValueType::Number, "1"), ValueType::Invalid, {}, {}, {}},
      {"BooleanFromValue", EntryValue(ValueType::Boolean, std::int16_t{1}), ValueType::Boolean, {},
       {}, 1},
      {"NumberFromValue", EntryValue(ValueType::Number, std::int16_t{-5}), ValueType::Number, {},
       {}, -5},
      {"StringFromValue", EntryValue(ValueType::String, std::int16_t{1}), ValueType::Invalid, {},
       {}, {}},
      {"InvalidFromValue", EntryValue(ValueType::Invalid, std::int16_t{1}), ValueType::Invalid, {},
       {}, {}},
  };
  for (const ValueCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.value.getType(), row.type);
    EXPECT_EQ(row.value.getText(), row.text);
    auto bytes = row.value.getBytes();
    ASSERT_EQ(bytes.has_value(), row.bytes.has_value());
    if (bytes) {
      EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->end()), *row.bytes);
    }
    for (ValueType asked : {ValueType::Boolean, ValueType::Number, ValueType::String}) {
      std::int16_t out = 77;
      bool matches = row.scalar && asked == row.type;
      EXPECT_EQ(row.value.getScalar(asked, out), matches);
      EXPECT_EQ(out, matches ? *row.scalar : 77);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// EntryTable with one Boolean key N: what a journal gives it.

struct BooleanCase {
  std::string name;
  std::string journal;
  std::optional<std::int16_t> value;  // nothing: N has no value
};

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

class LoadBoolean : public testing::TestWithParam<BooleanCase> {};

TEST_P(LoadBoolean, GivesValueOfN) {
  EntryTable table({"N", ""}, {ValueType::Boolean});
  std::istringstream journal(GetParam().journal);
  table.loadEntries(journal);
  std::int16_t out = 77;
  EXPECT_EQ(table.getBoolean(0, out), GetParam().value.has_value());
  EXPECT_EQ(out, GetParam().value.value_or(77));
  EXPECT_EQ(table.getFoundFlag(0), GetParam().value ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadBoolean, testing::ValuesIn(booleanCases),
                         rowName<BooleanCase>);

// The patch run's table: the patch name as its one key, read back from its own record.
struct PatchNameCase {
  std::string name;
  std::string keyName;
  std::string recordedName;
  bool found;
};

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

class PatchName : public testing::TestWithParam<PatchNameCase> {};

TEST_P(PatchName, FoundInItsRecordOnlyWhenReadable) {
  EntryTable table({GetParam().keyName, ""}, {ValueType::Boolean});
  std::istringstream journal(recordFor(GetParam().recordedName));
  table.loadEntries(journal);
  std::int16_t out = 77;
  EXPECT_EQ(table.getBoolean(0, out), GetParam().found);
  EXPECT_EQ(out, GetParam().found ? 1 : 77);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchName, testing::ValuesIn(patchNameCases),
                         rowName<PatchNameCase>);

// Keys of every type in one table: each value goes through its own key's parser.
TEST(EntryTable, EachKeyParsedAsDeclared) {
  EntryTable table({"S", "B", "N", "L", "X", "E", ""},
                   {ValueType::String, ValueType::Boolean, ValueType::Number, ValueType::ByteList,
                    ValueType::Invalid, ValueType::String});
  std::istringstream journal(
      "[S=a b]\n[B=yes]\n[N=  42]\n[N=42 ]\n[L=1,2,3]\n[L=1,x]\n[X=YES]\n[E=]\n[Z=1]\n");
  table.loadEntries(journal);

  ASSERT_EQ(table.getKeyCount(), 6);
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

TEST(EntryTable, KeysEndAtFirstEmptyName) {
  EntryTable table({"a", "b", "", "c"}, {ValueType::Boolean, ValueType::Boolean, ValueType::Boolean,
                                         ValueType::Boolean});
  EXPECT_EQ(table.getKeyCount(), 2);
  EXPECT_EQ(table.getKeyName(1), "b");
  std::istringstream journal("[c=YES]\n[b=YES]\n");
  table.loadEntries(journal);
  EXPECT_EQ(table.getFoundFlag(0), 0);
  EXPECT_EQ(table.getFoundFlag(1), 1);
}

TEST(EntryTable, KeyWithoutDeclaredTypeTakesNoValue) {
  EntryTable table({"a", "b", ""}, {ValueType::Boolean});
  std::istringstream journal("[a=YES]\n[b=YES]\n");
  table.loadEntries(journal);
  EXPECT_EQ(table.getDeclaredType(1), ValueType::Invalid);
  EXPECT_EQ(table.getFoundFlag(0), 1);
  EXPECT_EQ(table.getFoundFlag(1), 0);
}

TEST(EntryTable, DuplicateNameFillsFirstKeyOnly) {
  EntryTable table({"a", "a", ""}, {ValueType::Boolean, ValueType::Boolean});
  std::istringstream journal("[a=YES]\n");
  table.loadEntries(journal);
  EXPECT_EQ(table.getFoundFlag(0), 1);
  EXPECT_EQ(table.getFoundFlag(1), 0);
}

TEST(EntryTable, GetBooleanOutOfRangeIsFalse) {
  EntryTable table({"N", ""}, {ValueType::Boolean});
  std::istringstream journal("[N=YES]\n");
  table.loadEntries(journal);
  EntryTable empty({""}, {});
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

TEST(EntryTable, EachLoadStartsWithoutValues) {
  EntryTable table({"N", ""}, {ValueType::Boolean});
  std::istringstream first("[N=YES]\n");
  table.loadEntries(first);
  ASSERT_EQ(table.getFoundFlag(0), 1);
  std::istringstream second("[M=YES]\n");
  table.loadEntries(second);
  EXPECT_EQ(table.getFoundFlag(0), 0);
  EXPECT_EQ(table.getValue(0), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Record text.

TEST(DateText, EnglishNamesAndZeroFilledFields) {
  const std::pair<std::tm, std::string> cases[] = {
      {fifthOfJanuary2001, "Fri Jan 05 09:03:07 2001"},
      {fixedTime(1999, 12, 31, 23, 59, 59, 5), "Fri Dec 31 23:59:59 1999"},
      {fixedTime(2024, 2, 29, 0, 0, 0, 4), "Thu Feb 29 00:00:00 2024"},
      {fixedTime(1991, 6, 9, 12, 30, 0, 0), "Sun Jun 09 12:30:00 1991"},
      {fixedTime(999, 5, 1, 1, 2, 3, 6), "Sat May 01 01:02:03  999"},
      {fixedTime(2001, 13, 1, 0, 0, 0, 7), "??? ??? 01 00:00:00 2001"},
  };
  for (const auto& [time, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(patcher::dateText(time), text);
  }
}

TEST(JournalRecordText, NineLinesEndedByCrLf) {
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
  patcher::JournalRecord signedFields{"p", "f", "t", -1, "r", -32768};
  std::string text = patcher::journalRecordText(signedFields, fifthOfJanuary2001);
  EXPECT_NE(text.find("\r\noffset     : -1\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nsize       : -32768\r\n"), std::string::npos);
  patcher::JournalRecord bigOffset{"p", "f", "t", 5000000000, "r", 1};
  text = patcher::journalRecordText(bigOffset, fifthOfJanuary2001);
  EXPECT_NE(text.find("\r\noffset     : 5000000000\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The journal file: a fresh directory per test.

class JournalFile : public kittest::TempDirTest {
 protected:
  bool namesAreCaseSensitive() const {
    writeFile("probe", "");
    return !fs::exists(dir() / "PROBE");
  }
};

TEST_F(JournalFile, MissingJournalIsFalseAndClearsValues) {
  writeFile("patch.log", "[N=YES]\n");
  EntryTable table({"N", ""}, {ValueType::Boolean});
  ASSERT_TRUE(table.loadEntries(dir() / "patch.log"));
  ASSERT_EQ(table.getFoundFlag(0), 1);
  EXPECT_FALSE(table.loadEntries(dir() / "missing.log"));
  EXPECT_EQ(table.getFoundFlag(0), 0);
  EXPECT_EQ(table.getValue(0), nullptr);
}

TEST_F(JournalFile, EmptyJournalIsTrueWithoutValues) {
  writeFile("patch.log", "");
  EntryTable table({"N", ""}, {ValueType::Boolean});
  EXPECT_TRUE(table.loadEntries(dir() / "patch.log"));
  EXPECT_EQ(table.getFoundFlag(0), 0);
}

TEST_F(JournalFile, AppendedRecordsReadBack) {
  const fs::path journal = dir() / "patch.log";
  const std::string first = recordFor("N");
  const std::string second = recordFor("M");
  ASSERT_TRUE(patcher::appendJournal(journal, first));
  ASSERT_TRUE(patcher::appendJournal(journal, second));
  EXPECT_EQ(readFile("patch.log"), first + second);

  EntryTable table({"N", "M", "file       : game.exe", ""},
                   {ValueType::Boolean, ValueType::Boolean, ValueType::String});
  ASSERT_TRUE(table.loadEntries(journal));
  for (std::int16_t index : {std::int16_t{0}, std::int16_t{1}}) {
    std::int16_t out = 0;
    EXPECT_TRUE(table.getBoolean(index, out));
    EXPECT_EQ(out, 1);
  }
  EXPECT_EQ(table.getFoundFlag(2), 0);
}

// A journal whose reads fail part way, as a file buffer does on an I/O error: it throws.
class FailingJournal : public std::streambuf {
 public:
  explicit FailingJournal(std::string text) : text_(std::move(text)) {}

 protected:
  int_type underflow() override {
    if (position_ < text_.size()) return traits_type::to_int_type(text_[position_]);
    throw std::ios_base::failure("read error");
  }
  int_type uflow() override {
    int_type c = underflow();
    ++position_;
    return c;
  }

 private:
  std::string text_;
  std::size_t position_ = 0;
};

TEST(EntryTable, ReadErrorKeepsEntriesReadBeforeIt) {
  FailingJournal source("[N=YES]\n[M=YES]\n");
  std::istream journal(&source);
  EntryTable table({"N", "M", ""}, {ValueType::Boolean, ValueType::Boolean});
  table.loadEntries(journal);
  std::int16_t out = 0;
  EXPECT_TRUE(table.getBoolean(0, out));
  EXPECT_EQ(out, 1);
  EXPECT_TRUE(table.getBoolean(1, out));
  EXPECT_TRUE(journal.bad());
}

TEST_F(JournalFile, DirectoryInPlaceOfJournalGivesNoValues) {
  fs::create_directory(dir() / "patch.log");
  EntryTable table({"N", ""}, {ValueType::Boolean});
  std::ifstream probe(dir() / "patch.log", std::ios::binary);
  if (!probe.is_open()) {
    EXPECT_FALSE(table.loadEntries(dir() / "patch.log"));
  } else {
    EXPECT_TRUE(table.loadEntries(dir() / "patch.log"));
  }
  EXPECT_EQ(table.getFoundFlag(0), 0);
}

TEST_F(JournalFile, AppendFailsWhenFileCannotBeOpened) {
  EXPECT_FALSE(patcher::appendJournal(dir(), recordFor("N")));
  EXPECT_FALSE(patcher::appendJournal(dir() / "missing" / "patch.log", recordFor("N")));
}

TEST_F(JournalFile, PathPrefersExactNameThenFirstCaseVariant) {
  EXPECT_EQ(patcher::journalPath(dir()), dir() / "patch.log");
  if (!namesAreCaseSensitive()) GTEST_SKIP() << "case variants need case-sensitive names";
  fs::create_directory(dir() / "Patch.LOG");
  EXPECT_EQ(patcher::journalPath(dir()), dir() / "patch.log");
  writeFile("Patch.Log", "");
  writeFile("PATCH.LOG", "");
  EXPECT_EQ(patcher::journalPath(dir()), dir() / "PATCH.LOG");
  writeFile("patch.log", "");
  EXPECT_EQ(patcher::journalPath(dir()), dir() / "patch.log");
}

}  // namespace
