// Small text helpers that every host and both programs use: ASCII case, white space, digits,
// decimal numbers, console line ends.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

constexpr char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr bool isLetter(char c) { return upperAscii(c) >= 'A' && upperAscii(c) <= 'Z'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Tab, line feed, vertical tab, form feed, carriage return and space, as C's isspace says.
constexpr bool isWhiteSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool equalIgnoringCase(std::string_view a, std::string_view b);

// The decimal digits at the start of text, read modulo 2^64: value, how many there were, and
// whether the number went past 2^32 - 1 (so a caller can tell a wrapped number from a small one).
struct Digits {
  std::uint64_t value = 0;
  std::size_t count = 0;
  bool beyond32Bits = false;
};
Digits scanDigits(std::string_view text);

// A number in decimal: no fill, no grouping, a "-" only for a negative value.
class Decimal {
 public:
  explicit Decimal(std::int64_t value);
  std::string_view view() const { return {digits_.data() + start_, digits_.size() - start_}; }

 private:
  std::array<char, 20> digits_{};
  std::size_t start_ = 0;
};

// The line end that DOS text files and the DOS and Windows consoles take.
inline constexpr std::string_view crLf = "\r\n";

// Console text with every "\n" as CR LF where crLfLineEnds, handed to sink in pieces (the text
// itself where it has no line end, so nothing is copied then).
template <typename Sink>
void withLineEnds(std::string_view text, bool crLfLineEnds, Sink&& sink) {
  if (!crLfLineEnds) {
    if (!text.empty()) sink(text);
    return;
  }
  std::size_t from = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '\n') continue;
    if (at > from) sink(text.substr(from, at - from));
    if (at < text.size()) sink(crLf);
    from = at + 1;
  }
}

// Standard output held in a fixed buffer until flush, its line ends as the host writes them;
// write is the host's write-all of a standard stream.
template <std::size_t Capacity>
class OutputBuffer {
 public:
  explicit OutputBuffer(bool crLfLineEnds) : crLf_(crLfLineEnds) {}

  template <typename Write>
  void append(std::string_view text, Write&& write) {
    withLineEnds(text, crLf_, [&](std::string_view piece) {
      if (piece.size() > Capacity - pending_) flush(write);
      if (piece.size() > Capacity) {
        write(piece.data(), piece.size());
        return;
      }
      std::copy(piece.begin(), piece.end(), bytes_.begin() + pending_);
      pending_ += piece.size();
    });
  }

  template <typename Write>
  void flush(Write&& write) {
    if (pending_ > 0) write(bytes_.data(), pending_);
    pending_ = 0;
  }

 private:
  std::array<char, Capacity> bytes_;
  std::size_t pending_ = 0;
  bool crLf_;
};

}  // namespace platform
