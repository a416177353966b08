// Fuzz target: arbitrary journal bytes must leave every key found exactly when it holds its type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "journal.hpp"

namespace {

using patcher::ValueType;

// One-letter keys so that the fuzzer reaches them quickly; K is declared with no parsable type.
const std::vector<std::string> keyNames{"S", "B", "N", "L", "K", std::string(31, 'x'), ""};
const std::vector<ValueType> declaredTypes{ValueType::String,  ValueType::Boolean,
                                           ValueType::Number,  ValueType::ByteList,
                                           ValueType::Invalid, ValueType::Boolean};

void check(bool condition) {
  if (!condition) std::abort();
}

void checkInvariant(const patcher::EntryTable& table) {
  for (std::int16_t i = 0; i < table.getKeyCount(); ++i) {
    const patcher::EntryValue* value = table.getValue(i);
    const bool holdsDeclared = value != nullptr && value->getType() == table.getDeclaredType(i);
    check(table.getFoundFlag(i) == (holdsDeclared ? 1 : 0));
    check(value == nullptr || holdsDeclared);

    std::int16_t out = 77;
    const bool isBoolean = table.getBoolean(i, out);
    check(isBoolean == (holdsDeclared && table.getDeclaredType(i) == ValueType::Boolean));
    check(isBoolean ? out == 0 || out == 1 : out == 77);
    if (value != nullptr && value->getType() == ValueType::ByteList) {
      check(value->getBytes()->size() <= 127);  // a value text has at most 253 characters
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  patcher::EntryTable table(keyNames, declaredTypes);
  std::istringstream journal(bytes);
  table.loadEntries(journal);
  checkInvariant(table);
  // A second load, of the second half, must hold nothing over from the first.
  std::istringstream secondHalf(bytes.substr(size / 2));
  table.loadEntries(secondHalf);
  checkInvariant(table);
  return 0;
}
