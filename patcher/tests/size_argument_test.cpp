// The size argument: a plain decimal number, bounded to the sizes the run supports.
#include "size_argument.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Runs one table of argument texts through parseSize and compares each result with the expected
// optional. Every row becomes its own test, so one wrong row fails alone under its own name.
struct SizeCase {
  const char* name;
  std::string text;
  std::optional<std::int16_t> size;  // nothing: refused
};

// White space and one sign may come before the digits, but nothing may follow them. The long rows
// separate value from length: 18446744073709551633 is 2^64 + 17, so a sum wrapping at 64 bits
// would pass as 17, while 22 digits that are mostly leading zeros still give 16.
const SizeCase sizeCases[] = {
    {"Plain", "16", 16},
    {"Smallest", "1", 1},
    {"Largest", "32767", 32767},
    {"OnePastLargest", "32768", std::nullopt},
    {"TwentyDigitsDoNotWrap", "18446744073709551633", std::nullopt},
    {"TwentyDigitsOfZeroThen16", "0000000000000000000016", 16},
    {"LeadingZero", "016", 16},
    {"PlusSign", "+4", 4},
    {"MinusZero", "-0", std::nullopt},
    {"Negative", "-16", std::nullopt},
    {"Zero", "0", std::nullopt},
    {"LeadingBlanksAndTabs", " \t \t16", 16},
    {"EveryWhiteSpace", "\t\n\v\f\r 16", 16},
    {"TrailingLetter", "16k", std::nullopt},
    {"TrailingBlank", "16 ", std::nullopt},
    {"Exponent", "1e3", std::nullopt},
    {"TrailingX", "8x", std::nullopt},
    {"Grouped", "3,000", std::nullopt},
    {"Hexadecimal", "0x10", std::nullopt},
    {"Fraction", "16.0", std::nullopt},
    {"Empty", "", std::nullopt},
    {"NoDigits", "k16", std::nullopt},
    {"SignAlone", "+", std::nullopt},
    {"BlanksAlone", "   ", std::nullopt},
    {"SignThenBlank", "+ 16", std::nullopt},
    {"TwoSigns", "+-16", std::nullopt},
};

class ParseSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ParseSize, DigitsAloneWithinRange) {
  // Compares whole optionals, so a refusal matches only nullopt and never a number such as 0.
  EXPECT_EQ(patcher::parseSize(GetParam().text), GetParam().size);
}

// The row name becomes part of the test name, so it must be unique and use only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ParseSize, testing::ValuesIn(sizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
