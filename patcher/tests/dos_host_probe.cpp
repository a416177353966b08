// PROBE.EXE: drives the DOS system through each of its operations and prints what they gave,
// for dos_host_test to compare; the test makes the files and the directory it names and feeds
// standard input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "dos.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"

namespace {

using platform::Error;
using platform::UpdateFile;

platform::System* probed = nullptr;

void say(std::string_view text) { probed->writeOutput(text); }

void line(std::string_view label, std::int64_t value) {
  say(label);
  say(" ");
  say(platform::Decimal(value).view());
  say("\n");
}

// Files grow with zeros, are cut back and keep their bytes when opened again; reads at an
// offset leave the position alone.
void files() {
  platform::Opened<UpdateFile> fresh = probed->openUpdate("NEW.BIN");
  UpdateFile& file = fresh.file;
  line("created", fresh.created);
  line("created size", file.size());
  line("write past end", file.writeAt(4, "abcd", 4));
  line("size", file.size());
  char back[8] = {};
  line("read back", file.readAt(0, back, 8));
  say({back, 8});
  say("\n");
  line("kind regular", file.kind() == platform::FileKind::Regular);
  line("synced", file.sync() == platform::SyncResult::Done);
  line("truncated", file.truncate(6));
  line("size", file.size());
  line("closed", file.close());

  platform::Opened<UpdateFile> again = probed->openUpdate("new.bin");
  line("reopened created", again.created);
  line("reopened size", again.file.size());
  line("read at", again.file.readAt(2, back, 4));
  line("read from start", again.file.read(back, 8));
  again.file.close();
  platform::Opened<UpdateFile> existing = probed->openExisting("NEW.BIN");
  line("existing size", existing.file.size());
}

// Each open fails as what stands in its way.
void refusedOpens() {
  static char longName[200];
  std::memset(longName, 'A', sizeof longName);
  struct Case {
    std::string_view label;
    platform::Error got, expected;
  };
  const Case cases[] = {
      {"missing", probed->openRead("NONE.BIN").error, Error::NotFound},
      {"missing directory", probed->openRead("NODIR\\NONE.BIN").error, Error::NotFound},
      {"missing not created", probed->openExisting("NONE.BIN").error, Error::NotFound},
      {"directory read", probed->openRead("SUB").error, Error::IsDirectory},
      {"directory update", probed->openUpdate("SUB").error, Error::IsDirectory},
      {"directory existing", probed->openExisting("SUB").error, Error::IsDirectory},
      {"device read", probed->openRead("NUL").error, Error::IsDevice},
      {"device update", probed->openUpdate("NUL").error, Error::IsDevice},
      {"device existing", probed->openExisting("CON.TXT").error, Error::IsDevice},
      {"empty name", probed->openRead("").error, Error::BadName},
      {"long name", probed->openUpdate({longName, sizeof longName}).error, Error::BadName},
  };
  for (const Case& c : cases) line(c.label, c.got == c.expected);
}

// Blocks given back in any order merge again: a block larger than each comes from their place,
// and the largest free block is whole afterwards. Tried on the runtime's heap before the system
// brings in the far memory (and the bounce block with it), so that the blocks are neighbours.
struct HeapReuse {
  bool reused, whole;
};

HeapReuse heapReuse() {
  const std::size_t before = dos::largestFree();
  void* blocks[3];
  for (void*& block : blocks) block = dos::allocate(3000, 16);
  dos::release(blocks[1]);
  dos::release(blocks[0]);
  void* again = dos::allocate(5000, 16);
  const bool reused = again == blocks[0];
  dos::release(again);
  dos::release(blocks[2]);
  return {reused, dos::largestFree() == before};
}

void memory(const HeapReuse& heap) {
  line("freed neighbours reused", heap.reused);
  line("heap whole again", heap.whole);
  void* small = probed->allocate(100, 4096);
  line("small aligned", small != nullptr && (reinterpret_cast<std::uintptr_t>(small) & 4095) == 0);
  constexpr std::size_t megabyte = std::size_t{1} << 20;
  line("largest free", probed->largestFree() >= megabyte);
  line("far reach", probed->reach() == platform::Memory::Reach::ConventionalAndExtended);
  void* large = probed->allocate(megabyte, 4096);
  line("large", large != nullptr);
  if (large != nullptr) {
    auto* bytes = static_cast<unsigned char*>(large);
    for (std::size_t i = 0; i < megabyte; i += 4096) bytes[i] = static_cast<unsigned char>(i >> 12);
    platform::Opened<UpdateFile> file = probed->openUpdate("LARGE.BIN");
    line("large written", file.file.writeAt(0, large, megabyte));
  }
  probed->release(large);
  probed->release(small);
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
  const HeapReuse heap = heapReuse();
  probed = &platform::system(argc, argv);
  std::span<const std::string_view> arguments;
  probed->arguments(arguments);
  for (std::string_view argument : arguments) {
    say("[");
    say(argument);
    say("]\n");
  }
  files();
  refusedOpens();
  memory(heap);
  runtime();
  platform::FoundName found;
  line("journal found", probed->findFixedName("patch.log", found) && found.view() == "patch.log");
  line("path as given", probed->findFixedName("dataxchg\\gameplay.out", found) &&
                            found.view() == "dataxchg\\gameplay.out");
  line("lock unsupported", probed->lockJournal(false) == platform::LockResult::Unsupported);
  const platform::LocalTime time = probed->localTime();
  line("plausible time", time.year >= 1980 && time.month >= 1 && time.month <= 12 &&
                             time.day >= 1 && time.weekday <= 6 && time.hour <= 23);
  say("input:");
  for (int c = probed->readInput(); c != -1; c = probed->readInput()) {
    say(platform::Decimal(c).view());
    say(",");
  }
  line(" then", probed->readInput());
  probed->flushOutput();
  probed->writeError("to standard error\n");
  return 42;
}
