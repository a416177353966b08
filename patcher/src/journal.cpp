// The patch journal's entry table, line reader, value parsers and record text.
#include "journal.hpp"

#include <algorithm>
#include <utility>

#include "platform/text.hpp"

namespace patcher {
namespace {

// Reads DOS text into a table of typed keys and builds the text of a new record. A load clears the
// table, pulls characters from a stream, cuts them into lines, keeps the lines of the form
// "[key=value", and hands each value whose key is known to the parser of its declared type.
// Accepted texts and lists are copied into buffers of their own, so the read block can go when the
// load ends. Record text runs through one writer twice: once to count it, once to store it.
constexpr std::size_t lineChunkSize = 255;
constexpr std::size_t maximumKeyLength = 31;
constexpr std::size_t keyBufferSize = sizeof(KeyBuffer);
// The count of a byte list is itself one byte, and 255 bytes behind it fill ByteListBuffer
// exactly.
constexpr std::size_t maximumByteCount = 255;
// Key indexes and the key count are held as std::int16_t, whose largest value this is.
constexpr std::size_t maximumKeyCount = 32767;
// The journal grows by a record of a few hundred bytes per patch: a small block reads it in few
// calls and fits any host's memory.
constexpr std::size_t journalBlockSize = 4096;

// Cuts of a text that never fail (string_view's substr checks its position and may throw).
std::string_view leading(std::string_view text, std::size_t count) {
  // A count of npos, which find gives for an absent character, keeps the whole text.
  return {text.data(), std::min(count, text.size())};
}
std::string_view after(std::string_view text, std::size_t count) {
  const std::size_t skipped = std::min(count, text.size());
  return {text.data() + skipped, text.size() - skipped};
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
  while (i < text.size() && platform::isWhiteSpace(text[i])) ++i;
  bool negative = false;
  // The sign is taken even when no digit follows: "-" alone ends at 1 with hasDigits false, and
  // both number parsers reject it.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const platform::Digits digits = platform::scanDigits(after(text, i));
  result.value = static_cast<std::uint32_t>(digits.value);
  result.hasDigits = digits.count > 0;
  // Negation wraps modulo 2^32: "-5" becomes 4294967291, whose low 16 bits (65531) parseNumber
  // gives back as -5.
  if (negative) result.value = 0u - result.value;
  result.end = i + digits.count;
  return result;
}

// The key and value of an entry line; false for any other line.
bool splitEntryLine(std::string_view line, KeyBuffer& key, LineBuffer& value) {
  if (line.empty() || line[0] != '[') return false;
  std::size_t equals = 1;
  while (equals <= maximumKeyLength && equals < line.size() && line[equals] != '=') ++equals;
  // The search stops at index 32 at the latest. A key of 31 characters has its '=' there and still
  // fits KeyBuffer with the zero byte; a longer key makes the line no entry.
  if (equals >= line.size() || line[equals] != '=') return false;

  const std::string_view keyText = leading(after(line, 1), equals - 1);
  std::string_view valueText = after(line, equals + 1);
  // The value ends at the first ']' and what follows is ignored; without a ']' it runs to the end
  // of the line. In "[a=YES] x" equals is 2, the key is "a" and the value "YES".
  valueText = leading(valueText, valueText.find(']'));
  *std::copy(keyText.begin(), keyText.end(), key.begin()) = '\0';
  *std::copy(valueText.begin(), valueText.end(), value.begin()) = '\0';
  return true;
}

// text equals capitals once its small ASCII letters are made capitals.
bool equalsInCapitals(std::string_view text, std::string_view capitals) {
  if (text.size() != capitals.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only text is converted, so capitals must already be given in capital letters.
    if (platform::upperAscii(text[i]) != capitals[i]) return false;
  }
  return true;
}

}  // namespace

TextStream::TextStream(platform::ByteSource& reader, std::span<std::uint8_t> block)
    : reader_(&reader), block_(block) {}

TextStream::TextStream(std::string_view text) : pending_(text) {}

int TextStream::next() {
  for (;;) {
    if (pending_.empty() && !refill()) return -1;
    // Through unsigned char a byte of 255 stays 255; as a signed char it would be -1 and look like
    // the end of the text.
    const auto byte = static_cast<unsigned char>(pending_.front());
    pending_.remove_prefix(1);
    if (byte == '\r') continue;
    if (byte == ctrlZ) {
      ended_ = true;
      // Dropping the bytes behind the Ctrl-Z sends the next call to refill, where ended_ stops it,
      // so later calls give -1 again.
      pending_ = {};
      return -1;
    }
    return byte;
  }
}

// Called only once pending_ is empty, because the read overwrites the block that pending_ points
// into. A stream over text in memory has no reader and ends here after its last character.
bool TextStream::refill() {
  if (ended_ || reader_ == nullptr || block_.empty()) {
    ended_ = true;
    return false;
  }
  const std::int64_t got = reader_->read(block_.data(), block_.size());
  if (got <= 0) {
    ended_ = true;
    // Zero is the plain end and a negative count a read error; both end the stream, and bad_ tells
    // them apart for loadEntries.
    bad_ = got < 0;
    return false;
  }
  // pending_ must stay inside the block, whatever count the reader reports.
  const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(got), block_.size());
  pending_ = {reinterpret_cast<const char*>(block_.data()), static_cast<std::size_t>(length)};
  return true;
}

EntryValue::EntryValue(std::optional<platform::Buffer> buffer, std::int16_t scalar, ValueType type)
    : payload{std::move(buffer), scalar}, valueType(type) {}

std::optional<EntryValue> EntryValue::fromText(platform::Memory& memory, ValueType type,
                                               std::string_view text) {
  if (type == ValueType::String) {
    // One byte more than the text for the closing zero, which getText leaves out again; an empty
    // text still gets a buffer of one byte.
    std::optional<platform::Buffer> buffer = platform::Buffer::make(memory, text.size() + 1);
    if (!buffer) return std::nullopt;
    *std::copy(text.begin(), text.end(), buffer->data()) = 0;
    return EntryValue(std::move(buffer), 0, type);
  }
  if (type == ValueType::ByteList) {
    // A count beyond the end of the text is cut to the bytes present.
    const std::string_view bytes =
        text.empty() ? text : leading(after(text, 1), static_cast<std::uint8_t>(text[0]));
    std::optional<platform::Buffer> buffer = platform::Buffer::make(memory, bytes.size() + 1);
    if (!buffer) return std::nullopt;
    // Stores the number of bytes really present, not the count claimed: a text of the bytes 3, 7,
    // 8 is kept as 2, 7, 8, and getBytes then gives 7, 8.
    buffer->data()[0] = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer->data() + 1);
    return EntryValue(std::move(buffer), 0, type);
  }
  return EntryValue(std::nullopt, 0, ValueType::Invalid);
}

EntryValue EntryValue::fromScalar(ValueType type, std::int16_t value) {
  if (type != ValueType::Boolean && type != ValueType::Number) {
    return EntryValue(std::nullopt, 0, ValueType::Invalid);
  }
  return EntryValue(std::nullopt, value, type);
}

bool EntryValue::getScalar(ValueType type, std::int16_t& out) const {
  // The two scalar types are not converted into each other: a Number asked for as Boolean gives
  // false.
  if (type != valueType || (type != ValueType::Boolean && type != ValueType::Number)) return false;
  out = payload.scalar;
  return true;
}

std::optional<std::string_view> EntryValue::getText() const {
  if (valueType != ValueType::String) return std::nullopt;
  // Only fromText makes a String value, and it gives it a buffer, so there is one to dereference
  // here.
  return std::string_view(reinterpret_cast<const char*>(payload.buffer->data()),
                          payload.buffer->size() - 1);
}

std::optional<std::span<const std::uint8_t>> EntryValue::getBytes() const {
  if (valueType != ValueType::ByteList) return std::nullopt;
  return std::span<const std::uint8_t>(payload.buffer->data() + 1, payload.buffer->size() - 1);
}

std::optional<EntryTable> EntryTable::make(platform::Memory& memory,
                                           std::span<const std::string_view> keyNames,
                                           std::span<const ValueType> declaredTypes) {
  std::size_t count = 0;
  while (count < keyNames.size() && count < maximumKeyCount && !keyNames[count].empty()) ++count;
  auto names = platform::OwnedArray<KeyBuffer>::make(memory, count);
  auto types = platform::OwnedArray<ValueType>::make(memory, count);
  auto values = platform::OwnedArray<std::optional<EntryValue>>::make(memory, count);
  auto flags = platform::OwnedArray<std::int16_t>::make(memory, count);
  if (!names || !types || !values || !flags) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    // A name of 32 characters or more fills its buffer with no zero byte, so it stays longer
    // than any key that an entry line can give and is never found.
    const std::string_view name = leading(keyNames[i], keyBufferSize);
    std::copy(name.begin(), name.end(), (*names)[i].begin());
    (*types)[i] = i < declaredTypes.size() ? declaredTypes[i] : ValueType::Invalid;
  }
  return EntryTable(memory, static_cast<std::int16_t>(count), std::move(*names), std::move(*types),
                    std::move(*values), std::move(*flags));
}

EntryTable::EntryTable(platform::Memory& memory, std::int16_t count,
                       platform::OwnedArray<KeyBuffer> names, platform::OwnedArray<ValueType> types,
                       platform::OwnedArray<std::optional<EntryValue>> values,
                       platform::OwnedArray<std::int16_t> flags)
    : memory_(&memory),
      keyCount(count),
      keyNames(std::move(names)),
      declaredTypes(std::move(types)),
      keyValues(std::move(values)),
      foundFlags(std::move(flags)) {}

LoadResult EntryTable::loadEntries(platform::Memory& memory, platform::File& journal) {
  // Clearing comes ahead of the allocation, so a load that gets no block still leaves no value
  // from an earlier load.
  clearValues();
  const std::optional<platform::Buffer> block = platform::Buffer::make(memory, journalBlockSize);
  if (!block) return LoadResult::NoMemory;
  platform::FileSource reader(journal);
  TextStream text(reader, block->bytes());
  if (!readEntries(text)) return LoadResult::NoMemory;
  // To readEntries a read error is just an early end of the text, so it is reported here, after
  // the entries ahead of it were stored.
  return text.bad() ? LoadResult::ReadError : LoadResult::Loaded;
}

bool EntryTable::loadEntries(TextStream& journal) {
  clearValues();
  return readEntries(journal);
}

bool EntryTable::getBoolean(std::int16_t index, std::int16_t& out) const {
  if (!isIndex(index) || declaredTypes[index] != ValueType::Boolean || foundFlags[index] != 1) {
    return false;
  }
  // acceptEntry sets the flag to 1 only along with a value, and clearValues resets both, so the
  // optional holds a value here.
  return keyValues[index]->getScalar(ValueType::Boolean, out);
}

std::string_view EntryTable::getKeyName(std::int16_t index) const {
  return isIndex(index) ? bufferText(keyNames[index]) : std::string_view();
}

ValueType EntryTable::getDeclaredType(std::int16_t index) const {
  return isIndex(index) ? declaredTypes[index] : ValueType::Invalid;
}

const EntryValue* EntryTable::getValue(std::int16_t index) const {
  return isIndex(index) && keyValues[index] ? &*keyValues[index] : nullptr;
}

std::int16_t EntryTable::getFoundFlag(std::int16_t index) const {
  return isIndex(index) ? foundFlags[index] : std::int16_t{0};
}

// Names and declared types stay, so the same table can be loaded again.
void EntryTable::clearValues() {
  for (std::int16_t i = 0; i < keyCount; ++i) {
    keyValues[i].reset();
    foundFlags[i] = 0;
  }
}

bool EntryTable::readEntries(TextStream& journal) {
  KeyBuffer key{};
  LineBuffer value{};
  while (readEntry(journal, key, value)) {
    const std::optional<std::int16_t> index = findKey(bufferText(key));
    // A key that the table does not name is passed over; only a failed allocation stops the load.
    if (index && !acceptEntry(*index, bufferText(value))) return false;
  }
  return true;
}

// The match is exact, with small and capital letters told apart. When a name occurs twice, the
// first index takes the entries.
std::optional<std::int16_t> EntryTable::findKey(std::string_view key) const {
  for (std::int16_t i = 0; i < keyCount; ++i) {
    if (bufferText(keyNames[i]) == key) return i;
  }
  return std::nullopt;
}

// Replaces the key's value when its declared type's parser accepts the text; a rejected text
// leaves whatever an earlier entry gave it. False only when the new value cannot be had.
bool EntryTable::acceptEntry(std::int16_t index, std::string_view valueText) {
  const ValueType type = declaredTypes[index];
  std::optional<EntryValue> value;
  if (type == ValueType::String) {
    LineBuffer text{};
    parseString(valueText, text);
    value = EntryValue::fromText(*memory_, type, bufferText(text));
  } else if (type == ValueType::Boolean || type == ValueType::Number) {
    std::int16_t number = 0;
    const bool accepted = type == ValueType::Boolean ? parseBoolean(valueText, number)
                                                     : parseNumber(valueText, number);
    // True, because false would end the whole load as a memory failure.
    if (!accepted) return true;
    value = EntryValue::fromScalar(type, number);
  } else if (type == ValueType::ByteList) {
    ByteListBuffer list{};
    if (!parseByteList(valueText, list)) return true;
    // The count byte goes along with the bytes, as fromText takes the length from it; an empty
    // list is a text of one zero byte.
    const std::string_view listText(reinterpret_cast<const char*>(list.data()), list[0] + 1u);
    value = EntryValue::fromText(*memory_, type, listText);
  } else {
    return true;
  }
  if (!value) return false;
  keyValues[index] = std::move(value);
  foundFlags[index] = 1;
  return true;
}

bool readLine(TextStream& in, LineBuffer& buffer, char delimiter) {
  buffer[0] = '\0';
  if (in.atEnd() || in.failed()) {
    in.markFailed();
    return false;
  }
  std::size_t stored = 0;
  bool readAny = false;
  bool ended = false;
  // At the chunk limit the next character stays in the stream for the next call.
  while (stored < lineChunkSize) {
    const int c = in.next();
    if (c < 0) {
      ended = true;
      break;
    }
    readAny = true;
    const auto character = static_cast<char>(c);
    if (character == delimiter) break;
    // stored is at most 254 here, so the closing zero byte lands at index 255 at the latest.
    buffer[stored++] = character;
  }
  buffer[stored] = '\0';
  // With "ab" left and no delimiter, this call gives "ab" and true; the next one gives an empty
  // text and false.
  if (ended) {
    in.markEnd();
    if (!readAny) in.markFailed();
  }
  return !in.failed();
}

bool readEntry(TextStream& in, KeyBuffer& key, LineBuffer& value) {
  LineBuffer line{};
  KeyBuffer foundKey{};
  LineBuffer foundValue{};
  for (;;) {
    // The result is not needed: a failed call leaves an empty line, which is no entry, and good()
    // then ends the loop.
    readLine(in, line, '\n');
    // A zero byte ends the line for the entry, whatever followed it.
    if (splitEntryLine(bufferText(line), foundKey, foundValue)) {
      key = foundKey;
      value = foundValue;
      return true;
    }
    // Asked only after the line was tried, since a last line without a line end comes back with
    // the stream already at its end.
    if (!in.good()) return false;
  }
}

bool parseString(std::string_view text, LineBuffer& out) {
  text = leading(text, lineChunkSize);
  *std::copy(text.begin(), text.end(), out.begin()) = '\0';
  return true;
}

bool parseBoolean(std::string_view text, std::int16_t& out) {
  if (equalsInCapitals(text, "YES") || equalsInCapitals(text, "TRUE")) {
    out = 1;
  } else if (equalsInCapitals(text, "NO") || equalsInCapitals(text, "FALSE")) {
    out = 0;
  } else {
    return false;
  }
  return true;
}

bool parseNumber(std::string_view text, std::int16_t& out) {
  const DecimalText number = readDecimal(text);
  // Anything behind the digits rejects the text, and so does white space or a sign with no digit
  // after it; only the empty text passes without digits.
  if (number.end != text.size() || (!number.hasDigits && !text.empty())) return false;
  // "70000" gives 4464 (70000 - 65536) and "40000" gives -25536.
  out = static_cast<std::int16_t>(static_cast<std::uint16_t>(number.value));
  return true;
}

bool parseByteList(std::string_view text, ByteListBuffer& out) {
  TextStream items(text);
  ByteListBuffer list{};
  std::size_t count = 0;
  LineBuffer item{};
  for (;;) {
    readLine(items, item, ',');
    const std::string_view itemText = bufferText(item);
    // The end of the text and an empty item look alike here: "1,,2" gives the single byte 1, and
    // an empty text gives an accepted list of no bytes.
    if (itemText.empty()) break;
    const DecimalText number = readDecimal(itemText);
    if (!number.hasDigits || number.end != itemText.size()) return false;
    // The count must fit its one byte.
    if (count == maximumByteCount) return false;
    // Filling starts at index 1, as the count takes index 0. "1,300,-1" leaves 3, 1, 44, 255 in
    // list.
    list[++count] = static_cast<std::uint8_t>(number.value);
  }
  list[0] = static_cast<std::uint8_t>(count);
  // Copied only at the end, so a rejected text leaves out as it was.
  out = list;
  return true;
}

namespace {

// Record text: characters into a span, counted whether or not they fit, so that one writer gives
// both the text and its length.
class TextOut {
 public:
  explicit TextOut(std::span<char> out) : out_(out) {}

  void put(char c) {
    if (length_ < out_.size()) out_[length_] = c;
    ++length_;
  }
  void put(std::string_view text) {
    for (const char c : text) put(c);
  }
  // Decimal, a "-" ahead of a negative value.
  void putNumber(std::int64_t value) { put(platform::Decimal(value).view()); }
  std::size_t length() const { return length_; }

 private:
  std::span<char> out_;
  std::size_t length_ = 0;
};

// These labels start with a letter, not '[', so splitEntryLine takes no entry from a line that
// begins with one. Each is 13 characters long, which lines the contents up.
constexpr std::string_view fileLabel = "file       : ";
constexpr std::string_view templateLabel = "template   : ";
constexpr std::string_view offsetLabel = "offset     : ";
constexpr std::string_view replacementLabel = "replacement: ";
constexpr std::string_view sizeLabel = "size       : ";
constexpr std::string_view dateLabel = "date       : ";

std::string_view nameOf(std::span<const std::string_view> names, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < names.size() ? names[index] : "???";
}

// Two digits with a leading zero; "??" for a value that has more.
void putTwoDigits(TextOut& out, int value) {
  if (value < 0 || value > 99) {
    out.put("??");
    return;
  }
  out.put(static_cast<char>('0' + value / 10));
  out.put(static_cast<char>('0' + value % 10));
}

// Four characters, the digits to the right; "????" for a year that has more.
void putYear(TextOut& out, int year) {
  if (year < 0 || year > 9999) {
    out.put("????");
    return;
  }
  // Year 87 gets a space at width 1000 and one at 100, then "87"; stopping above width 1 leaves
  // the last place to the digit of a year below 10.
  for (int width = 1000; width > 1 && year < width; width /= 10) out.put(' ');
  out.putNumber(year);
}

void putRecord(TextOut& out, const JournalRecord& record, std::string_view date) {
  // With an empty label and content this ends a line that a number has begun, or writes a blank
  // line.
  const auto line = [&out](std::string_view label, std::string_view content) {
    out.put(label);
    out.put(content);
    out.put(journalLineEnd);
  };
  // The patch name becomes the key of a Boolean entry, which EntryTable can look up on a later
  // load.
  out.put('[');
  out.put(record.patchName);
  line("=YES]", {});
  line(fileLabel, record.fileToPatch);
  line(templateLabel, record.templateFile);
  out.put(offsetLabel);
  out.putNumber(record.offset);
  line({}, {});
  line(replacementLabel, record.replacementFile);
  out.put(sizeLabel);
  out.putNumber(record.size);
  line({}, {});
  line(dateLabel, date);
  line({}, {});
  line({}, {});
}

}  // namespace

DateText dateText(const platform::LocalTime& time) {
  static constexpr std::string_view weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  DateText text{};
  // Six characters of names, eight of two-digit fields, four of the year and six separators fill
  // the 24 exactly, so the text has no closing zero byte.
  TextOut out(text);
  out.put(nameOf(weekdays, time.weekday));
  out.put(' ');
  out.put(nameOf(months, time.month - 1));
  out.put(' ');
  putTwoDigits(out, time.day);
  out.put(' ');
  putTwoDigits(out, time.hour);
  out.put(':');
  putTwoDigits(out, time.minute);
  out.put(':');
  putTwoDigits(out, time.second);
  out.put(' ');
  putYear(out, time.year);
  return text;
}

std::size_t journalRecordLength(const JournalRecord& record) {
  // An empty span stores nothing, so the writer only counts. The date is passed as 24 zero bytes,
  // since only its length matters. With four names of one character and offset and size 0 the
  // length is 132: labels 78, date 24, line ends 18, "[=YES]" 6, names and numbers 6.
  TextOut counter({});
  putRecord(counter, record, std::string_view(DateText{}.data(), DateText{}.size()));
  return counter.length();
}

void writeJournalRecord(const JournalRecord& record, const platform::LocalTime& time,
                        std::span<char> out) {
  const DateText date = dateText(time);
  TextOut text(out);
  putRecord(text, record, std::string_view(date.data(), date.size()));
}

}  // namespace patcher
