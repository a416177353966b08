// The patch journal: its typed entry table, line reader, value parsers and record text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/buffer.hpp"
#include "platform/byte_source.hpp"
#include "platform/owned_array.hpp"
#include "platform/system.hpp"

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

// Text as a DOS text file is read, one character at a time from a block of bytes that a reader
// refills: carriage returns dropped, a Ctrl-Z byte ends the text, a read error ends it too (and
// marks the stream bad). Keeps the end and failure states that readLine sets.
class TextStream {
 public:
  // Over the bytes a reader gives, through block (the caller's, kept for the stream's life); over
  // text in memory, which the stream does not copy.
  TextStream(platform::ByteSource& reader, std::span<std::uint8_t> block);
  explicit TextStream(std::string_view text);

  // The next character (0 to 255), carriage returns passed over; -1 at the end of the text, and
  // from then on.
  int next();
  bool atEnd() const { return atEnd_; }
  bool failed() const { return failed_; }
  // A read of the reader failed.
  bool bad() const { return bad_; }
  bool good() const { return !atEnd_ && !failed_; }
  void markEnd() { atEnd_ = true; }
  void markFailed() { failed_ = true; }

 private:
  bool refill();

  platform::ByteSource* reader_ = nullptr;
  std::span<std::uint8_t> block_;
  std::string_view pending_;  // bytes taken from the source and not yet handed out
  bool ended_ = false;        // the source gave its last byte, failed, or a Ctrl-Z was met
  bool atEnd_ = false;
  bool failed_ = false;
  bool bad_ = false;
};

// The parsed value of one key, tagged with its type. Made through the factories, which report a
// failed allocation as nothing.
class EntryValue {
 public:
  // String: a copy of text. ByteList: text is a list as parseByteList makes it (count byte, then
  // the bytes); a count beyond the end of text is cut to the bytes present. Any other type gives
  // an Invalid value.
  static std::optional<EntryValue> fromText(platform::Memory& memory, ValueType type,
                                            std::string_view text);
  // Boolean or Number: holds value. Any other type gives an Invalid value.
  static EntryValue fromScalar(ValueType type, std::int16_t value);

  // True, with out set, when this value is of type and type is Boolean or Number; otherwise
  // false and out untouched.
  bool getScalar(ValueType type, std::int16_t& out) const;
  ValueType getType() const { return valueType; }
  // The text of a String value; nothing for other types.
  std::optional<std::string_view> getText() const;
  // The bytes of a ByteList value, without the count; nothing for other types.
  std::optional<std::span<const std::uint8_t>> getBytes() const;

 private:
  EntryValue(std::optional<platform::Buffer> buffer, std::int16_t scalar, ValueType type);

  // The buffer of a String (with its zero byte) or ByteList (count, then bytes); the 16-bit
  // value of a Boolean or Number.
  struct Payload {
    std::optional<platform::Buffer> buffer;
    std::int16_t scalar = 0;
  } payload;
  ValueType valueType;
};

// The journal's stored bytes: DOS text, CR LF line ends, a Ctrl-Z byte ending the text.
inline constexpr std::uint8_t ctrlZ = 26;
inline constexpr std::string_view journalLineEnd = "\r\n";

// How a load ended. ReadError: a read of the file failed; the entries before it stay. NoMemory:
// a value or the read buffer could not be had; the values accepted before stay.
enum class LoadResult { Loaded, ReadError, NoMemory };

// Named keys with declared types, given values by the entry lines of a journal.
class EntryTable {
 public:
  // keyNames: texts ended by an empty text (all of them when none is empty); keyCount is the
  // number ahead of it, at most 32767. declaredTypes: parallel to the names; a key without a
  // declared type takes no value. A name longer than 31 characters is kept to 32 characters,
  // which no entry key can equal. Nothing when the arrays or names cannot be allocated.
  static std::optional<EntryTable> make(platform::Memory& memory,
                                        std::span<const std::string_view> keyNames,
                                        std::span<const ValueType> declaredTypes);

  // Clears every value, then fills the table from the open file, read from its position on as
  // a text file through a block of memory.
  LoadResult loadEntries(platform::Memory& memory, platform::File& journal);
  // The same from a stream; false on a memory failure.
  bool loadEntries(TextStream& journal);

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
  EntryTable(platform::Memory& memory, std::int16_t count, platform::OwnedArray<KeyBuffer> names,
             platform::OwnedArray<ValueType> types,
             platform::OwnedArray<std::optional<EntryValue>> values,
             platform::OwnedArray<std::int16_t> flags);
  bool isIndex(std::int16_t index) const { return index >= 0 && index < keyCount; }
  void clearValues();
  bool readEntries(TextStream& journal);
  std::optional<std::int16_t> findKey(std::string_view key) const;
  bool acceptEntry(std::int16_t index, std::string_view valueText);

  platform::Memory* memory_;  // for the values of the entries accepted
  std::int16_t keyCount;
  // The four per-key arrays, indexed alike.
  platform::OwnedArray<KeyBuffer> keyNames;
  platform::OwnedArray<ValueType> declaredTypes;
  platform::OwnedArray<std::optional<EntryValue>> keyValues;  // nothing: the key has no value
  platform::OwnedArray<std::int16_t> foundFlags;
};

// Reads one line, or one chunk of at most 255 characters of a longer line, into buffer and ends
// it with a zero byte; the delimiter is consumed and not stored. When the input ends the stream
// is marked at its end, and failed as well when this call read nothing; a stream already at its
// end or failed gives an empty text and is marked failed. True when the stream has not failed,
// so an empty text with true is an empty line.
bool readLine(TextStream& in, LineBuffer& buffer, char delimiter);

// Reads lines until an entry line, "[key=value...", with a key of at most 31 characters; true
// with key and value filled in, false (both untouched) when the stream ended or failed first.
bool readEntry(TextStream& in, KeyBuffer& key, LineBuffer& value);

// Each parser returns true when it accepts text; out is set only then. None allocates.
// Any text; more than 255 characters are cut to 255.
bool parseString(std::string_view text, LineBuffer& out);
// YES and TRUE give 1, NO and FALSE give 0, in any mix of capital and small letters.
bool parseBoolean(std::string_view text, std::int16_t& out);
// An optionally signed decimal number after white space, nothing after its digits; the empty text
// gives 0. Keeps the low 16 bits of the number, read modulo 2^32.
bool parseNumber(std::string_view text, std::int16_t& out);
// Comma-separated decimal numbers, each the low 8 bits of its byte (read modulo 2^32); an empty
// item ends the list. Rejected when an item before it is malformed or there are more than 255
// items.
bool parseByteList(std::string_view text, ByteListBuffer& out);

// What a patch run did, for its journal record.
struct JournalRecord {
  std::string_view patchName, fileToPatch, templateFile;
  std::int64_t offset = 0;
  std::string_view replacementFile;
  std::int16_t size = 0;
};

// "Fri Jan 05 09:03:07 2001" with English names; no line end. A weekday or month out of range
// is written as "???", a day, hour, minute or second outside 0 to 99 as "??", a year outside 0
// to 9999 as "????", so the text keeps its 24 characters.
using DateText = std::array<char, 24>;
DateText dateText(const platform::LocalTime& time);

// The length of the record's text, known before the date: the buffer can be had ahead.
std::size_t journalRecordLength(const JournalRecord& record);
// The nine lines of the record into out (journalRecordLength bytes; a shorter out gets what
// fits), each ended by CR LF as the journal stores them; the first one, "[name=YES]", is the
// entry that marks the patch as done.
void writeJournalRecord(const JournalRecord& record, const platform::LocalTime& time,
                        std::span<char> out);

}  // namespace patcher
