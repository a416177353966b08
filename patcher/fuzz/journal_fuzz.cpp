// Fuzz target: arbitrary journal bytes must leave every key found exactly when it holds its type,
// whatever blocks the journal is read in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "fuzz_input.hpp"
#include "journal.hpp"

namespace {

using fuzzinput::ChunkedSource;
using fuzzinput::HeapMemory;

using patcher::EntryTable;
using patcher::EntryValue;
using patcher::TextStream;
using patcher::ValueType;

// One-letter keys so that the fuzzer reaches them quickly; K is declared with no parsable type.
const std::string_view keyNames[] = {"S", "B", "N", "L", "K", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                                     ""};
const ValueType declaredTypes[] = {ValueType::String,   ValueType::Boolean, ValueType::Number,
                                   ValueType::ByteList, ValueType::Invalid, ValueType::Boolean};

void check(bool condition) {
  if (!condition) std::abort();
}

void checkInvariant(const EntryTable& table) {
  for (std::int16_t i = 0; i < table.getKeyCount(); ++i) {
    const EntryValue* value = table.getValue(i);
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

bool sameValue(const EntryValue* a, const EntryValue* b) {
  if (a == nullptr || b == nullptr) return a == b;
  std::int16_t scalarA = 0;
  std::int16_t scalarB = 0;
  const auto bytesA = a->getBytes();
  const auto bytesB = b->getBytes();
  return a->getType() == b->getType() && a->getText() == b->getText() &&
         a->getScalar(a->getType(), scalarA) == b->getScalar(b->getType(), scalarB) &&
         scalarA == scalarB && bytesA.has_value() == bytesB.has_value() &&
         (!bytesA || std::equal(bytesA->begin(), bytesA->end(), bytesB->begin(), bytesB->end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  HeapMemory memory;
  auto fromText = EntryTable::make(memory, keyNames, declaredTypes);
  auto fromReader = EntryTable::make(memory, keyNames, declaredTypes);
  check(fromText.has_value() && fromReader.has_value());

  TextStream text(bytes);
  check(fromText->loadEntries(text));
  checkInvariant(*fromText);
  // The same bytes in blocks and reads of sizes the first byte chooses give the same values.
  std::uint8_t block[64];
  ChunkedSource reader(bytes, data[0] % 7 + 1);
  TextStream blocks(reader, {block, static_cast<std::size_t>(data[0] / 7 % 64 + 1)});
  check(fromReader->loadEntries(blocks));
  for (std::int16_t i = 0; i < fromText->getKeyCount(); ++i)
    check(sameValue(fromText->getValue(i), fromReader->getValue(i)));

  // A second load, of the second half, must hold nothing over from the first.
  TextStream secondHalf(bytes.substr(bytes.size() / 2));
  check(fromText->loadEntries(secondHalf));
  checkInvariant(*fromText);
  return 0;
}
