// The patch journal's entry table, line reader, value parsers and record text.
#include "journal.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace patcher {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t lineChunkSize = 255;
constexpr std::size_t maximumKeyLength = 31;
constexpr std::size_t maximumByteCount = 255;
constexpr std::size_t maximumKeyCount = std::numeric_limits<std::int16_t>::max();
constexpr int ctrlZ = 26;

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct DecimalText {
  std::uint32_t value = 0;  // modulo 2^32, so any number of digits keeps its low bits
  bool hasDigits = false;
  std::size_t end = 0;  // index of the first character not taken
};

// White space, an optional sign, then decimal digits.
DecimalText readDecimal(std::string_view text) {
  DecimalText result;
  std::size_t i = 0;
  while (i < text.size() && isWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    result.value = result.value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    result.hasDigits = true;
  }
  if (negative) result.value = 0u - result.value;
  result.end = i;
  return result;
}

// The key and value of an entry line; false for any other line.
bool splitEntryLine(std::string_view line, KeyBuffer& key, LineBuffer& value) {
  if (line.empty() || line[0] != '[') return false;
  std::size_t equals = 1;
  while (equals <= maximumKeyLength && equals < line.size() && line[equals] != '=') ++equals;
  if (equals >= line.size() || line[equals] != '=') return false;

  std::string_view keyText = line.substr(1, equals - 1);
  std::string_view valueText = line.substr(equals + 1);
  valueText = valueText.substr(0, valueText.find(']'));
  *std::copy(keyText.begin(), keyText.end(), key.begin()) = '\0';
  *std::copy(valueText.begin(), valueText.end(), value.begin()) = '\0';
  return true;
}

}  // namespace

EntryValue::EntryValue(ValueType type, std::string_view text) : valueType(ValueType::Invalid) {
  if (type == ValueType::String) {
    payload = std::string(text);
    valueType = type;
  } else if (type == ValueType::ByteList) {
    std::string_view bytes = text.empty() ? text : text.substr(1);
    if (!text.empty()) bytes = bytes.substr(0, static_cast<std::uint8_t>(text[0]));
    payload = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    valueType = type;
  }
}

EntryValue::EntryValue(ValueType type, std::int16_t value) : valueType(ValueType::Invalid) {
  if (type == ValueType::Boolean || type == ValueType::Number) {
    payload = value;
    valueType = type;
  }
}

bool EntryValue::getScalar(ValueType type, std::int16_t& out) const {
  if (type != valueType || (type != ValueType::Boolean && type != ValueType::Number)) return false;
  out = std::get<std::int16_t>(payload);
  return true;
}

std::optional<std::string_view> EntryValue::getText() const {
  if (valueType != ValueType::String) return std::nullopt;
  return std::get<std::string>(payload);
}

std::optional<std::span<const std::uint8_t>> EntryValue::getBytes() const {
  if (valueType != ValueType::ByteList) return std::nullopt;
  return std::span<const std::uint8_t>(std::get<std::vector<std::uint8_t>>(payload));
}

EntryTable::EntryTable(const std::vector<std::string>& keyNames,
                       const std::vector<ValueType>& declaredTypes) {
  auto namesEnd = std::find_if(keyNames.begin(), keyNames.end(),
                               [](const std::string& name) { return name.empty(); });
  const auto named = static_cast<std::size_t>(namesEnd - keyNames.begin());
  const std::size_t count = std::min(named, maximumKeyCount);
  keyCount = static_cast<std::int16_t>(count);

  // A name of 32 characters or more fills its buffer with no zero byte, so it stays longer than
  // any key that an entry line can give and is never found.
  this->keyNames.resize(count, KeyBuffer{});
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view name = std::string_view(keyNames[i]).substr(0, KeyBuffer{}.size());
    std::copy(name.begin(), name.end(), this->keyNames[i].begin());
  }
  this->declaredTypes.resize(count, ValueType::Invalid);
  std::copy_n(declaredTypes.begin(), std::min(count, declaredTypes.size()),
              this->declaredTypes.begin());
  keyValues.resize(count);
  foundFlags.assign(count, 0);
}

bool EntryTable::loadEntries(const fs::path& fileName) {
  // Cleared before the file is opened, so a failed load leaves no value behind.
  clearValues();
  // Binary: readLine itself drops carriage returns and stops at Ctrl-Z, the same on every host.
  std::ifstream file(fileName, std::ios::binary);
  if (!file.is_open()) return false;
  readEntries(file);
  return true;
}

void EntryTable::loadEntries(std::istream& journal) {
  clearValues();
  readEntries(journal);
}

bool EntryTable::getBoolean(std::int16_t index, std::int16_t& out) const {
  if (!isIndex(index) || declaredTypes[index] != ValueType::Boolean || foundFlags[index] != 1) {
    return false;
  }
  return keyValues[index]->getScalar(ValueType::Boolean, out);
}

std::string_view EntryTable::getKeyName(std::int16_t index) const {
  return isIndex(index) ? bufferText(keyNames[index]) : std::string_view();
}

ValueType EntryTable::getDeclaredType(std::int16_t index) const {
  return isIndex(index) ? declaredTypes[index] : ValueType::Invalid;
}

const EntryValue* EntryTable::getValue(std::int16_t index) const {
  return isIndex(index) ? keyValues[index].get() : nullptr;
}

std::int16_t EntryTable::getFoundFlag(std::int16_t index) const {
  return isIndex(index) ? foundFlags[index] : std::int16_t{0};
}

void EntryTable::clearValues() {
  for (std::size_t i = 0; i < keyValues.size(); ++i) {
    keyValues[i].reset();
    foundFlags[i] = 0;
  }
}

void EntryTable::readEntries(std::istream& journal) {
  KeyBuffer key{};
  LineBuffer value{};
  while (readEntry(journal, key, value)) {
    if (auto index = findKey(bufferText(key))) acceptEntry(*index, bufferText(value));
  }
}

std::optional<std::int16_t> EntryTable::findKey(std::string_view key) const {
  for (std::int16_t i = 0; i < keyCount; ++i) {
    if (bufferText(keyNames[i]) == key) return i;
  }
  return std::nullopt;
}

// Replaces the key's value when its declared type's parser accepts the text; a rejected text
// leaves whatever an earlier entry gave it.
void EntryTable::acceptEntry(std::int16_t index, std::string_view valueText) {
  const ValueType type = declaredTypes[index];
  std::unique_ptr<EntryValue> value;
  if (type == ValueType::String) {
    LineBuffer text{};
    if (!parseString(valueText, text)) return;
    value = std::make_unique<EntryValue>(type, bufferText(text));
  } else if (type == ValueType::Boolean || type == ValueType::Number) {
    std::int16_t number = 0;
    bool accepted = type == ValueType::Boolean ? parseBoolean(valueText, number)
                                               : parseNumber(valueText, number);
    if (!accepted) return;
    value = std::make_unique<EntryValue>(type, number);
  } else if (type == ValueType::ByteList) {
    ByteListBuffer list{};
    if (!parseByteList(valueText, list)) return;
    std::string_view listText(reinterpret_cast<const char*>(list.data()), list[0] + 1u);
    value = std::make_unique<EntryValue>(type, listText);
  } else {
    return;
  }
  keyValues[index] = std::move(value);
  foundFlags[index] = 1;
}

bool readLine(std::istream& in, LineBuffer& buffer, char delimiter) {
  using Traits = std::istream::traits_type;
  buffer[0] = '\0';
  std::streambuf* source = in.rdbuf();
  if (in.eof() || in.fail() || source == nullptr) {
    in.setstate(std::ios::failbit);
    return false;
  }
  std::size_t stored = 0;
  bool readAny = false;
  bool ended = false;
  // At the chunk limit the next character stays in the stream for the next call.
  while (stored < lineChunkSize) {
    Traits::int_type c = Traits::eof();
    try {
      c = source->sbumpc();
    } catch (const std::ios_base::failure&) {
      // A file buffer throws on a read error (a directory, an I/O error): that ends the text
      // as the end of the file does, and the stream is marked bad.
      in.setstate(std::ios::badbit);
    }
    if (Traits::eq_int_type(c, Traits::eof()) || c == ctrlZ) {
      ended = true;
      break;
    }
    const char character = Traits::to_char_type(c);
    if (character == '\r') continue;
    readAny = true;
    if (character == delimiter) break;
    buffer[stored++] = character;
  }
  buffer[stored] = '\0';
  if (ended) in.setstate(readAny ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
  return !in.fail();
}

bool readEntry(std::istream& in, KeyBuffer& key, LineBuffer& value) {
  LineBuffer line{};
  KeyBuffer foundKey{};
  LineBuffer foundValue{};
  for (;;) {
    readLine(in, line, '\n');
    // A zero byte ends the line for the entry, whatever followed it.
    if (splitEntryLine(bufferText(line), foundKey, foundValue)) {
      key = foundKey;
      value = foundValue;
      return true;
    }
    if (!in.good()) return false;
  }
}

bool parseString(std::string_view text, LineBuffer& out) {
  text = text.substr(0, lineChunkSize);
  *std::copy(text.begin(), text.end(), out.begin()) = '\0';
  return true;
}

bool parseBoolean(std::string_view text, std::int16_t& out) {
  std::string capitals(text);
  for (char& c : capitals) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (capitals == "YES" || capitals == "TRUE") {
    out = 1;
  } else if (capitals == "NO" || capitals == "FALSE") {
    out = 0;
  } else {
    return false;
  }
  return true;
}

bool parseNumber(std::string_view text, std::int16_t& out) {
  const DecimalText number = readDecimal(text);
  if (number.end != text.size() || (!number.hasDigits && !text.empty())) return false;
  out = static_cast<std::int16_t>(static_cast<std::uint16_t>(number.value));
  return true;
}

bool parseByteList(std::string_view text, ByteListBuffer& out) {
  std::istringstream items{std::string(text)};
  ByteListBuffer list{};
  std::size_t count = 0;
  LineBuffer item{};
  for (;;) {
    readLine(items, item, ',');
    const std::string_view itemText = bufferText(item);
    if (itemText.empty()) break;
    const DecimalText number = readDecimal(itemText);
    if (!number.hasDigits || number.end != itemText.size()) return false;
    // The count must fit its one byte.
    if (count == maximumByteCount) return false;
    list[++count] = static_cast<std::uint8_t>(number.value);
  }
  list[0] = static_cast<std::uint8_t>(count);
  out = list;
  return true;
}

std::string dateText(const std::tm& time) {
  constexpr std::array<const char*, 7> weekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto name = [](const auto& names, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < names.size() ? names[index] : "???";
  };
  // Integers and plain texts only: printf takes nothing from the locale for these.
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), "%s %s %02d %02d:%02d:%02d %4lld",
                name(weekdays, time.tm_wday), name(months, time.tm_mon), time.tm_mday,
                time.tm_hour, time.tm_min, time.tm_sec, time.tm_year + 1900LL);
  return text.data();
}

std::string journalRecordText(const JournalRecord& record, const std::tm& time) {
  constexpr std::string_view lineEnd = "\r\n";
  std::string text;
  auto line = [&](std::string_view label, std::string_view content) {
    text.append(label).append(content).append(lineEnd);
  };
  line("[", record.patchName + "=YES]");
  line("file       : ", record.fileToPatch);
  line("template   : ", record.templateFile);
  line("offset     : ", std::to_string(record.offset));
  line("replacement: ", record.replacementFile);
  line("size       : ", std::to_string(record.size));
  line("date       : ", dateText(time));
  line("", "");
  line("", "");
  return text;
}

fs::path journalPath(const fs::path& dir) {
  constexpr std::string_view name = "patch.log";
  std::error_code error;
  fs::path exact = dir / name;
  if (fs::exists(exact, error)) return exact;

  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto isVariant = [&](std::string_view candidate) {
    return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(),
                      [&](char a, char b) { return lower(a) == b; });
  };
  // The first variant in name order, so that the choice does not depend on the directory's order.
  std::optional<std::string> best;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::string candidate = it->path().filename().string();
    std::error_code typeError;
    if (isVariant(candidate) && !it->is_directory(typeError) && (!best || candidate < *best)) {
      best = candidate;
    }
  }
  return best ? dir / *best : exact;
}

bool appendJournal(const fs::path& path, std::string_view recordText) {
  // Binary, so the record's CR LF is stored as it is and not doubled on a text-mode host.
  std::ofstream file(path, std::ios::binary | std::ios::app);
  if (!file.is_open()) return false;
  while (!recordText.empty()) {
    std::size_t length = std::min(recordText.find('\n'), recordText.size() - 1) + 1;
    file.write(recordText.data(), static_cast<std::streamsize>(length));
    file.flush();
    if (!file) return false;
    recordText.remove_prefix(length);
  }
  return true;
}

}  // namespace patcher
