// The patch journal: its typed entry table, line reader, value parsers and appended record.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace patcher {

enum class ValueType : std::int16_t {
  String = 0,
  Boolean = 1,
  Number = 2,
  ByteList = 3,
  Invalid = -1
};

// 255 characters of a line, or of one chunk of a longer line, and the zero byte that ends them.
using LineBuffer = std::array<char, 256>;
// A key read from an entry line: at most 31 characters and the zero byte.
using KeyBuffer = std::array<char, 32>;
// A parsed byte list: the count in [0], the bytes from [1] on.
using ByteListBuffer = std::array<std::uint8_t, 256>;

// The text held in a buffer, up to its first zero byte (or the whole buffer when it has none).
template <std::size_t N>
std::string_view bufferText(const std::array<char, N>& buffer) {
  std::size_t length = 0;
  while (length < N && buffer[length] != '\0') ++length;
  return {buffer.data(), length};
}

// The parsed value of one key, tagged with its type.
class EntryValue {
 public:
  // String: a copy of text. ByteList: text is a list as parseByteList makes it (count byte, then
  // the bytes); a count beyond the end of text is cut to the bytes present. Any other type gives
  // an Invalid value. Throws std::bad_alloc when the copy cannot be made.
  EntryValue(ValueType type, std::string_view text);
  // Boolean or Number: holds value. Any other type gives an Invalid value.
  EntryValue(ValueType type, std::int16_t value);

  // True, with out set, when this value is of type and type is Boolean or Number; otherwise
  // false and out untouched.
  bool getScalar(ValueType type, std::int16_t& out) const;

  ValueType getType() const { return valueType; }
  // The text of a String value; nothing for other types.
  std::optional<std::string_view> getText() const;
  // The bytes of a ByteList value, without the count; nothing for other types.
  std::optional<std::span<const std::uint8_t>> getBytes() const;

 private:
  // The text of a String, the bytes of a ByteList, the 16-bit value of a Boolean or Number.
  std::variant<std::monostate, std::int16_t, std::string, std::vector<std::uint8_t>> payload;
  ValueType valueType;
};

// Named keys with declared types, given values by the entry lines of a journal.
class EntryTable {
 public:
  // keyNames: texts ended by an empty text (all of them when none is empty); keyCount is the
  // number ahead of it, at most 32767. declaredTypes: parallel to the names; a key without a
  // declared type takes no value. A name longer than 31 characters is kept to 32 characters,
  // which no entry key can equal. Throws std::bad_alloc on memory failure.
  EntryTable(const std::vector<std::string>& keyNames, const std::vector<ValueType>& declaredTypes);

  // Clears every value, then fills the table from the journal file. False, with every key
  // without a value, when the file cannot be opened. Throws std::bad_alloc on memory failure.
  bool loadEntries(const std::filesystem::path& fileName);
  // The same from an open stream, read as the file is.
  void loadEntries(std::istream& journal);

  // True, with out set to 1 or 0, when key index is declared Boolean and the latest load gave it
  // a value; otherwise (an index out of range included) false and out untouched.
  bool getBoolean(std::int16_t index, std::int16_t& out) const;

  std::int16_t getKeyCount() const { return keyCount; }
  // For an index out of range: an empty name, Invalid, no value, flag 0.
  std::string_view getKeyName(std::int16_t index) const;
  ValueType getDeclaredType(std::int16_t index) const;
  // The key's value, owned by the table; null when it has none.
  const EntryValue* getValue(std::int16_t index) const;
  std::int16_t getFoundFlag(std::int16_t index) const;

 private:
  bool isIndex(std::int16_t index) const { return index >= 0 && index < keyCount; }
  void clearValues();
  void readEntries(std::istream& journal);
  std::optional<std::int16_t> findKey(std::string_view key) const;
  void acceptEntry(std::int16_t index, std::string_view valueText);

  std::int16_t keyCount = 0;
  std::vector<std::array<char, 32>> keyNames;  // the four per-key vectors are indexed alike
  std::vector<ValueType> declaredTypes;
  std::vector<std::unique_ptr<EntryValue>> keyValues;  // null: no value
  std::vector<std::int16_t> foundFlags;
};

// Reads one line, or one chunk of at most 255 characters of a longer line, into buffer and ends
// it with a zero byte; the delimiter is consumed and not stored. Text is taken as a DOS text file
// is read: carriage returns are dropped and a Ctrl-Z byte ends the input. When the input ends the
// stream is marked at its end, and failed as well when this call read nothing; a stream already at
// its end or failed gives an empty text and is marked failed. True when the stream has not failed,
// so an empty text with true is an empty line.
bool readLine(std::istream& in, LineBuffer& buffer, char delimiter);

// Reads lines until an entry line, "[key=value...", with a key of at most 31 characters; true
// with key and value filled in, false (both untouched) when the stream ended or failed first.
bool readEntry(std::istream& in, KeyBuffer& key, LineBuffer& value);

// Each parser returns true when it accepts text; out is set only then.
// Any text; more than 255 characters are cut to 255.
bool parseString(std::string_view text, LineBuffer& out);
// YES and TRUE give 1, NO and FALSE give 0, in any mix of capital and small letters.
bool parseBoolean(std::string_view text, std::int16_t& out);
// An optionally signed decimal number after white space, nothing after its digits; the empty text
// gives 0. Keeps the low 16 bits of the number.
bool parseNumber(std::string_view text, std::int16_t& out);
// Comma-separated decimal numbers, each the low 8 bits of its byte; an empty item ends the list.
// Rejected when an item before it is malformed or there are more than 255 items.
bool parseByteList(std::string_view text, ByteListBuffer& out);

// What a patch run did, for its journal record.
struct JournalRecord {
  std::string patchName, fileToPatch, templateFile;
  std::int64_t offset = 0;
  std::string replacementFile;
  std::int16_t size = 0;
};

// "Fri Jan 05 09:03:07 2001" with English names whatever the locale; no line end. A weekday or
// month out of range is written as "???".
std::string dateText(const std::tm& time);

// The nine lines of the record, each ended by CR LF as the journal stores them; the first one,
// "[name=YES]", is the entry that marks the patch as done.
std::string journalRecordText(const JournalRecord& record, const std::tm& time);

// "patch.log" in dir. Where names are case-sensitive and it does not exist, an existing case
// variant (PATCH.LOG from a DOS directory), the first in name order; dir/"patch.log" when none.
std::filesystem::path journalPath(const std::filesystem::path& dir = ".");

// Appends recordText to the file, created when missing and never truncated, one line at a time
// with a flush after each. False when the file cannot be opened or a write or flush fails.
bool appendJournal(const std::filesystem::path& path, std::string_view recordText);

}  // namespace patcher
