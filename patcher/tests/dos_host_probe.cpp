// PROBE.EXE: drives the DOS host through each of its operations and prints what they gave, for
// dos_host_test to compare; the test names the files and feeds standard input.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host.hpp"

namespace {

using patcher::host::FileId;
using patcher::host::Host;

Host* host = nullptr;

void say(std::string_view text) { host->writeOutput(text); }

void number(std::int64_t value) {
  char digits[24];
  int count = 0;
  const bool negative = value < 0;
  auto magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) say("-");
  while (count > 0) say({&digits[--count], 1});
}

void line(std::string_view label, std::int64_t value) {
  say(label);
  say(" ");
  number(value);
  say("\n");
}

void files() {
  const FileId fresh = host->openUpdate("NEW.BIN");
  line("created size", host->size(fresh));
  line("write past end", host->writeAt(fresh, 4, "abcd", 4));
  line("size", host->size(fresh));
  char back[8] = {};
  line("read back", host->readAt(fresh, 0, back, 8));
  say({back, 8});
  say("\n");
  line("kind regular", host->kind(fresh) == patcher::host::FileKind::Regular);
  line("synced", host->sync(fresh) == patcher::host::SyncResult::Done);
  line("truncated", host->truncate(fresh, 6));
  line("size", host->size(fresh));
  line("closed", host->close(fresh));

  const FileId again = host->openUpdate("new.bin");
  line("reopened size", host->size(again));
  line("read from start", host->read(again, back, 8));
  host->close(again);
  line("missing", host->openRead("NONE.BIN"));
  const FileId device = host->openRead("NUL");
  line("kind device", host->kind(device) == patcher::host::FileKind::Other);
  host->close(device);
}

// Blocks given back in any order merge again: the largest free block is whole afterwards.
void heapReuse() {
  const std::size_t before = host->largestFree();
  void* blocks[3];
  for (void*& block : blocks) block = host->allocate(3000, 16);
  host->release(blocks[1]);
  host->release(blocks[0]);
  void* again = host->allocate(5000, 16);
  line("freed neighbours reused", again == blocks[0]);
  host->release(again);
  host->release(blocks[2]);
  line("heap whole again", host->largestFree() == before);
}

void memory() {
  heapReuse();
  void* small = host->allocate(100, 4096);
  line("small aligned", small != nullptr && (reinterpret_cast<std::uintptr_t>(small) & 4095) == 0);
  void* large = host->allocate(std::size_t{1} << 20, 4096);
  line("large", large != nullptr);
  if (large != nullptr) {
    auto* bytes = static_cast<unsigned char*>(large);
    for (std::size_t i = 0; i < (std::size_t{1} << 20); i += 4096)
      bytes[i] = static_cast<unsigned char>(i >> 12);
    const FileId file = host->openUpdate("LARGE.BIN");
    line("large written", host->writeAt(file, 0, large, std::size_t{1} << 20));
    host->close(file);
  }
  host->release(large);
  host->release(small);
}

// What the runtime brings in place of libgcc and libc: 64-bit division beyond 32 bits, signed
// too, and copies between overlapping ranges both ways. volatile keeps the compiler from
// working the results out itself.
void runtime() {
  volatile std::uint64_t large = ~std::uint64_t{0};
  volatile std::uint64_t ten = 10;
  volatile std::int64_t minusSeven = -7, two = 2;
  volatile std::uint64_t power = std::uint64_t{1} << 40, three = 3;
  line("quotient", static_cast<std::int64_t>(large / ten / ten));
  line("remainder", static_cast<std::int64_t>(large % ten));
  line("signed quotient", minusSeven / two);
  line("signed remainder", minusSeven % two);
  line("power quotient", static_cast<std::int64_t>(power / three));
  char text[] = "abcdefgh";
  std::memmove(text + 2, text, 5);
  std::memmove(text, text + 3, 4);
  say(text);
  say("\n");
}

}  // namespace

int main(int argc, char** argv) {
  host = &patcher::host::systemHost(argc, argv);
  std::span<const std::string_view> arguments;
  host->arguments(arguments);
  for (std::string_view argument : arguments) {
    say("[");
    say(argument);
    say("]\n");
  }
  files();
  memory();
  runtime();
  patcher::host::FoundName found;
  line("journal found", host->findFixedName("patch.log", found) && found.view() == "patch.log");
  line("lock unsupported", host->lockJournal(false) == patcher::host::LockResult::Unsupported);
  const patcher::host::LocalTime time = host->localTime();
  line("plausible time", time.year >= 1980 && time.month >= 1 && time.month <= 12 &&
                             time.day >= 1 && time.weekday <= 6 && time.hour <= 23);
  say("input:");
  for (int c = host->readInput(); c != -1; c = host->readInput()) number(c), say(",");
  line(" then", host->readInput());
  host->flushOutput();
  host->writeError("to standard error\n");
  return 42;
}
