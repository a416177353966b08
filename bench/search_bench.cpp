// Benchmark of the template search beside glibc memmem and the literal restart search.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/buffer.hpp"
#include "restart_search.hpp"
#include "search.hpp"

namespace {
namespace fs = std::filesystem;

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t pageSize = 4096;
constexpr int repeats = 3;

// Heap memory for the search and the loops' blocks; every block page-aligned, which is the most
// any caller asks.
class PageMemory final : public platform::Memory {
 public:
  // The requested alignment is ignored because pageSize is used for every block. The nothrow form
  // reports failure as null, which callers here see as an empty optional or as noMemory in the
  // outcome.
  void* allocate(std::size_t size, std::size_t) override {
    return ::operator new (size, std::align_val_t{pageSize}, std::nothrow);
  }
  // Memory from the aligned operator new must go back through the aligned operator delete with the
  // same alignment, so this value and the one in allocate have to change together.
  void release(void* block) override { ::operator delete (block, std::align_val_t{pageSize}); }
};

PageMemory memory;

platform::Buffer pageAligned(std::size_t size) {
  std::optional<platform::Buffer> block = platform::Buffer::make(memory, size, pageSize);
  // The empty optional becomes an exception here, so the read loops can use the buffer without
  // checking it.
  if (!block) throw std::bad_alloc();
  return std::move(*block);
}

// A file descriptor closed by scope.
struct Descriptor {
  int fd;
  // The mode 0644 matters only when flags contain O_CREAT, as in residentMemory; a plain open for
  // reading ignores it.
  explicit Descriptor(const fs::path& path, int flags = O_RDONLY)
      : fd(::open(path.c_str(), flags, 0644)) {
    // Throwing from the constructor means the destructor does not run, so close is not called with
    // -1.
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  }
  ~Descriptor() { ::close(fd); }
  // A copy would close the same descriptor number a second time, by then possibly belonging to
  // another open file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

struct Input {
  std::string name;
  fs::path path;
  std::string templ;
  // Divided by the measured time to give the rate, so it must equal the length of the file at
  // path.
  std::uint64_t size;
  std::uint64_t literalSlice;  // bytes the literal restart search is given
};

// Best wall time of a few runs, in seconds; the result of the last run goes to offset.
double bestSeconds(const std::function<std::int64_t()>& run, std::int64_t& offset, int runs) {
  // Larger than any real measurement, so the first run replaces it. With runs at 0 it would be
  // returned as it is and offset left untouched.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    offset = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Other load on the machine can only lengthen a run, so the minimum is nearer to the
    // undisturbed cost than a mean would be.
    best = std::min(best, took.count());
  }
  return best;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string randomBytes(std::size_t size, std::uint64_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same words in every run and
  // results stay comparable.
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  // Only whole 8-byte words are filled; a remainder of size % 8 bytes would stay zero. The sizes
  // asked for here are multiples of 8.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

// Words separated by spaces and line ends: spaces and 't' are frequent, so the template's first
// two bytes " t" start candidates every few dozen bytes.
std::string textBytes(std::size_t size, std::uint64_t seed) {
  static const char* const words[] = {
      "the",    "to",     "that",   "this",     "then",  "they",    "there", "time", "take",
      "turn",   "tank",   "target", "of",       "and",   "a",       "in",    "is",   "it",
      "for",    "on",     "with",   "as",       "was",   "mission", "patch", "file", "game",
      "offset", "convoy", "truck",  "launcher", "bytes", "data",    "search"};
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::string text;
  // The loop overshoots by at most one word and its separator. The longest word has 8 letters, so
  // the text ends at no more than size + 8 bytes and does not reallocate.
  text.reserve(size + 16);
  while (text.size() < size) {
    text += words[pick(random)];
    text += random() % 12 == 0 ? '\n' : ' ';
  }
  // Cuts the overshoot, possibly in the middle of a word, so that the file has exactly the size
  // the rate is computed from.
  text.resize(size);
  return text;
}

// The whole file mapped and faulted in, unmapped by scope.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) : size_(fs::file_size(path)) {
    // Needed only for the mmap call: a mapping stays valid after its descriptor is closed, so the
    // descriptor may end with the constructor.
    const Descriptor file(path);
    // MAP_POPULATE brings the pages in during the call, so a search over the mapping is not slowed
    // by a page fault at each new page.
    address_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd, 0);
    // mmap signals failure with MAP_FAILED, which is not null. An empty file ends here too, since
    // a length of 0 is refused.
    if (address_ == MAP_FAILED) throw std::runtime_error("cannot map " + path.string());
  }
  ~MappedFile() { ::munmap(address_, size_); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const void* data() const { return address_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  void* address_;
};

std::int64_t memmemMapped(const MappedFile& map, const std::string& templ) {
  const void* found = ::memmem(map.data(), map.size(), templ.data(), templ.size());
  return found == nullptr ? -1
                          : static_cast<const std::uint8_t*>(found) -
                                static_cast<const std::uint8_t*>(map.data());
}

// memmem block by block over read(2) into a page-aligned buffer; the last template length - 1
// bytes of each block are copied in front of the next so that no occurrence is cut.
std::int64_t memmemReadLoop(const fs::path& path, const std::string& templ, std::size_t block) {
  const Descriptor file(path);
  // The template length rounded up to whole pages: 16 bytes give 4096, and so do 1000. This leaves
  // room for the carried bytes and keeps start page-aligned for read.
  const std::size_t front = (templ.size() + pageSize - 1) / pageSize * pageSize;
  const platform::Buffer buffer = pageAligned(front + block);
  std::uint8_t* const start = buffer.data() + front;
  std::size_t carried = 0;
  std::int64_t base = 0;  // file offset of start
  for (;;) {
    const ssize_t got = ::read(file.fd, start, block);
    if (got <= 0) return -1;
    // The window begins with the carried bytes, so from stands for file offset base - carried.
    // With base 1048576, 15 bytes carried and a hit 5 bytes into the window, the result is
    // 1048566.
    const std::uint8_t* from = start - carried;
    const void* found =
        ::memmem(from, carried + static_cast<std::size_t>(got), templ.data(), templ.size());
    if (found != nullptr)
      return base - static_cast<std::int64_t>(carried) +
             (static_cast<const std::uint8_t*>(found) - from);
    // One byte less than the template cannot hold a whole occurrence, so nothing is found twice.
    // The minimum covers short reads: with a template of 1000 bytes and reads of 300, the carry
    // grows 300, 600, 900, then stays at 999.
    carried = std::min(templ.size() - 1, carried + static_cast<std::size_t>(got));
    // This must happen before the next read overwrites start. After a short read the source
    // reaches into the front area and overlaps the target, hence memmove and not memcpy.
    std::memmove(start - carried, start + got - carried, carried);
    base += got;
  }
}

// memchr for the template's first byte over read(2) into a page-aligned block, on from one past
// each hit: the plain byte scan, the yardstick where the machine's own speed means nothing (an
// emulator). Gives the number of hits.
std::int64_t memchrReadLoop(const fs::path& path, std::uint8_t byte, std::size_t block) {
  const Descriptor file(path);
  const platform::Buffer buffer = pageAligned(block);
  std::int64_t hits = 0;
  for (ssize_t got; (got = ::read(file.fd, buffer.data(), block)) > 0;) {
    const std::uint8_t* at = buffer.data();
    const std::uint8_t* const end = at + got;
    while (at < end) {
      const void* found = std::memchr(at, byte, static_cast<std::size_t>(end - at));
      if (found == nullptr) break;
      ++hits;
      // Each byte is scanned once, but each hit costs a new memchr call. On the file of nothing
      // but 'A' every byte is a hit, so that row measures calls more than scanning.
      at = static_cast<const std::uint8_t*>(found) + 1;
    }
  }
  return hits;
}

// The input only: the ceiling any search over read(2) or a stream can reach.
std::int64_t rawReadLoop(const fs::path& path, std::size_t block) {
  const Descriptor file(path);
  const platform::Buffer buffer = pageAligned(block);
  std::int64_t total = 0;
  // The total appears in the result column, where it should equal the input's size if the whole
  // file was read.
  for (ssize_t got; (got = ::read(file.fd, buffer.data(), block)) > 0;) total += got;
  return total;
}

// The file searched as the host gives it: read(2) straight into the search's block.
class DescriptorSource final : public platform::ByteSource {
 public:
  // The descriptor is borrowed: whoever opened it must keep it open while the source is in use and
  // close it afterwards.
  explicit DescriptorSource(int fd) : fd_(fd) {}
  std::int64_t read(std::uint8_t* data, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, data, size);
      // A read interrupted by a signal before it delivered anything is tried again. Other failures
      // go to the search as a negative count, and the end of the file as 0.
      if (got >= 0 || errno != EINTR) return got;
    }
  }

 private:
  int fd_;
};

class NoMarks final : public patcher::MarkSink {
 public:
  void writeMarks(std::uint64_t) override {}
};

patcher::SearchOutcome searchFile(const fs::path& path, const std::string& templ,
                                  std::size_t block = patcher::searchBlockSize) {
  // Declared before the source that borrows its descriptor, so it is closed after the search is
  // done. The template length is narrowed to 16 bits below, which limits templates to 32767 bytes;
  // the longest here has 1000.
  const Descriptor file(path);
  DescriptorSource source(file.fd);
  NoMarks marks;
  const patcher::SearchOutcome outcome =
      patcher::findTemplate(memory, source, reinterpret_cast<const std::uint8_t*>(templ.data()),
                            static_cast<std::int16_t>(templ.size()), marks, block);
  // Without this check a search that stopped for lack of memory would be timed and listed like a
  // finished one.
  if (outcome.noMemory) throw std::bad_alloc();
  return outcome;
}

// As the program will call it: the file opened for reading, marks discarded.
std::int64_t findInFile(const fs::path& path, const std::string& templ,
                        std::size_t block = patcher::searchBlockSize) {
  return searchFile(path, templ, block).offset;
}

double gigabytesPerSecond(std::uint64_t bytes, double seconds) {
  // Decimal gigabytes, although sizes are printed in MiB: 512 MiB in 0.1 s is 5.37 GB/s.
  return static_cast<double>(bytes) / seconds / 1e9;
}

struct Row {
  std::string method;
  double rate;  // GB/s
  // What the method returned: an offset or -1 for the searches, the number of hits for memchr, the
  // byte total for the plain read loop.
  std::int64_t result;
};

// The literal restart search over the first bytes of the input, the search's read count beside it.
Row literalRow(const Input& input, const fs::path& dir, bool& readsAgree) {
  // A separate file makes both searches meet the same bytes and the same end of input, so their
  // offsets and read counts can be compared.
  const fs::path slice = dir / "slice.bin";
  {
    std::ifstream whole(input.path, std::ios::binary);
    std::string bytes(input.literalSlice, '\0');
    whole.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    writeFile(slice, bytes);
  }
  const auto* templ = reinterpret_cast<const std::uint8_t*>(input.templ.data());
  const auto size = static_cast<std::int16_t>(input.templ.size());
  // A stream without a buffer discards whatever is written to it.
  std::ostream noMarks(nullptr);
  // Kept outside the lambda because bestSeconds hands back only the offset, while the comparison
  // below also needs the read count.
  patcher::reference::RestartOutcome literal{};
  std::int64_t offset = 0;
  const double seconds = bestSeconds(
      [&] {
        std::ifstream file(slice, std::ios::binary);
        literal = patcher::reference::restartSearch(file, templ, size, noMarks);
        return literal.offset;
      },
      offset, 1);
  const auto fast = searchFile(slice, input.templ);
  // The offsets must agree as well, so the "NO" printed by benchInput can also mean a different
  // result, not just a different count.
  readsAgree = fast.offset == literal.offset && fast.reads == literal.reads;
  fs::remove(slice);
  return {"literal restart search, first " + std::to_string(input.literalSlice >> 10) + " KiB",
          gigabytesPerSecond(input.literalSlice, seconds), offset};
}

// The ratio column is searchRate divided by the row's rate: above 1 findTemplate is the faster
// one, below 1 the slower, and its own row shows 1.00x.
void printRows(const Input& input, const std::vector<Row>& rows, double searchRate) {
  std::printf("\n%s: %llu MiB, template of %zu bytes\n", input.name.c_str(),
              static_cast<unsigned long long>(input.size / MiB), input.templ.size());
  std::printf("  %-46s %10s %16s %8s\n", "method", "GB/s", "findTemplate is", "result");
  for (const Row& row : rows)
    std::printf("  %-46s %10.4f %15.2fx %8lld\n", row.method.c_str(), row.rate,
                searchRate / row.rate, static_cast<long long>(row.result));
}

void benchInput(const Input& input, const fs::path& dir) {
  std::vector<Row> rows;
  auto add = [&](std::string method, const std::function<std::int64_t()>& run) {
    std::int64_t result = 0;
    const double seconds = bestSeconds(run, result, repeats);
    rows.push_back({std::move(method), gigabytesPerSecond(input.size, seconds), result});
  };
  {
    // Mapped outside the timed function, so this row covers the search alone. In the next row the
    // mapping lives inside the function, and its unmapping is timed too.
    const MappedFile map(input.path);
    add("memmem, mapped file (search only)", [&] { return memmemMapped(map, input.templ); });
  }
  add("memmem, mapped file (map + search)", [&] {
    const MappedFile map(input.path);
    return memmemMapped(map, input.templ);
  });
  add("memmem, read(2) loop, 1 MiB blocks",
      [&] { return memmemReadLoop(input.path, input.templ, MiB); });
  add("read(2) loop alone, 1 MiB blocks", [&] { return rawReadLoop(input.path, MiB); });
  add("memchr of the first byte, read(2) loop",
      [&] { return memchrReadLoop(input.path, static_cast<std::uint8_t>(input.templ[0]), MiB); });
  add("findTemplate, read(2) into its block", [&] { return findInFile(input.path, input.templ); });
  // Takes the row added last, so the findTemplate row must stay directly before this line and the
  // literal row must come after it.
  const double searchRate = rows.back().rate;
  bool readsAgree = false;
  rows.push_back(literalRow(input, dir, readsAgree));
  printRows(input, rows, searchRate);
  std::printf("  read count of findTemplate equals the literal search's on the slice: %s\n",
              readsAgree ? "yes" : "NO");
}

}  // namespace

namespace {

void blockSizeSweep(const Input& input) {
  std::printf("\nfindTemplate over read(2) by block size, %s:\n", input.name.c_str());
  for (std::size_t block :
       {std::size_t{64} << 10, std::size_t{128} << 10, std::size_t{256} << 10, MiB, 4 * MiB}) {
    std::int64_t offset = 0;
    const double seconds =
        bestSeconds([&] { return findInFile(input.path, input.templ, block); }, offset, repeats);
    std::printf("  %6zu KiB  %8.4f GB/s\n", block >> 10, gigabytesPerSecond(input.size, seconds));
  }
}

std::uint64_t statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  return 0;
}

// Run in a fresh process so that the peak belongs to this search alone.
int residentChild(const fs::path& path, const fs::path& templatePath) {
  std::ifstream templateFile(templatePath, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string templ((std::istreambuf_iterator<char>(templateFile)),
                          std::istreambuf_iterator<char>());
  // Taken after the template is loaded, so the distance to the peak comes mainly from the search.
  const std::uint64_t before = statusKiB("VmRSS:");
  const std::int64_t offset = findInFile(path, templ);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // residentRun parses exactly these three numbers in this order. On Linux ru_maxrss is in KiB,
  // the same unit as the VmRSS value.
  std::printf("%lld %llu %llu\n", static_cast<long long>(offset),
              static_cast<unsigned long long>(before),
              static_cast<unsigned long long>(usage.ru_maxrss));
  return 0;
}

void residentRun(const fs::path& path, const fs::path& templatePath, const char* label) {
  // The link is resolved here because in the shell that popen starts, /proc/self/exe would name
  // the shell.
  const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --resident '" +
                              path.string() + "' '" + templatePath.string() + "'";
  // The deleter also waits for the child to end, so two measurements do not overlap. It is not
  // called when popen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> child(::popen(command.c_str(), "r"), ::pclose);
  long long offset = 0;
  unsigned long long before = 0, peak = 0;
  if (!child || std::fscanf(child.get(), "%lld %llu %llu", &offset, &before, &peak) != 3)
    throw std::runtime_error("resident memory child failed");
  std::printf("  %-28s offset %12lld  resident before search %6llu KiB, peak %6llu KiB\n", label,
              offset, before, peak);
}

// A 2 MiB file and a sparse file past 2 GiB, each ending with the template.
[[maybe_unused]] void residentMemory(const fs::path& dir) {
  const std::string templ = randomBytes(64, 99);
  const fs::path templatePath = dir / "template.bin";
  writeFile(templatePath, templ);
  std::printf(
      "\nresident memory of a findTemplate run (fresh process, 64-byte template at the end):\n");
  const fs::path small = dir / "small.bin";
  // The random part is shortened by the template's 64 bytes to make exactly 2 MiB, so the expected
  // offset is 2097088.
  writeFile(small, randomBytes(2 * MiB - templ.size(), 5) + templ);
  residentRun(small, templatePath, "2 MiB file");
  const fs::path large = dir / "sparse.bin";
  // Puts the template at offset 2148532160, beyond the largest signed 32-bit value of 2147483647,
  // so the run also exercises large offsets.
  const std::uint64_t size = (std::uint64_t{2} << 30) + MiB;
  {
    const Descriptor file(large, O_WRONLY | O_CREAT | O_TRUNC);
    const std::string head = randomBytes(MiB, 6);
    // ftruncate sets the length without writing data, and the two pwrite calls fill only the first
    // MiB and the last 64 bytes. The hole between them reads as zeros.
    if (::ftruncate(file.fd, static_cast<off_t>(size)) != 0 ||
        ::pwrite(file.fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        ::pwrite(file.fd, templ.data(), templ.size(), static_cast<off_t>(size - templ.size())) !=
            static_cast<ssize_t>(templ.size()))
      throw std::runtime_error("cannot write the sparse file");
  }
  residentRun(large, templatePath, "2 GiB + 1 MiB file (sparse)");
}

// A directory of generated inputs, removed with everything in it.
struct TempDir {
  // The process id keeps benchmarks running at the same time out of each other's files.
  fs::path path = fs::temp_directory_path() / ("search_bench_" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code error;
    // The overload with an error code does not throw for file system errors; an exception leaving
    // a destructor would end the program.
    fs::remove_all(path, error);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Under an emulator a step runs many times slower than on the board: an eighth of the data, since
// only the ratios mean anything there.
#ifdef KIT_BENCH_UNDER_EMULATOR
constexpr std::size_t dataMiB = MiB / 8;
#else
constexpr std::size_t dataMiB = MiB;
#endif

std::vector<Input> makeInputs(const fs::path& dir) {
  std::vector<Input> inputs;
  auto add = [&](const std::string& file, const std::string& bytes) {
    const fs::path path = dir / file;
    writeFile(path, bytes);
    return path;
  };
  const std::size_t large = 512 * dataMiB, slice = 16 * dataMiB;
  const fs::path random = add("random.bin", randomBytes(large, 1));
  // Sixteen random bytes from another seed have practically no chance of occurring in the file, so
  // the searches run to its end.
  inputs.push_back({"random bytes", random, randomBytes(16, 2), large, slice});
  const fs::path text = add("text.txt", textBytes(large, 3));
  // No word in textBytes contains a 'z', so neither text template can occur and the whole file is
  // scanned. Both inputs share one file.
  inputs.push_back({"text, template \" the zebra\"", text, " the zebra", large, slice});
  inputs.push_back({"text, template \"ezzz\"", text, "ezzz", large, slice});
  const std::size_t repetitiveSize = 256 * dataMiB;
  const fs::path repetitive = add("repetitive.bin", std::string(repetitiveSize, 'A'));
  // Every position with enough bytes left matches 999 times before the missing 'B' decides. The
  // literal search gets only 128 KiB here instead of the larger slice of the other inputs.
  inputs.push_back({"adversarial: 'A' x " + std::to_string(repetitiveSize / MiB) +
                        " MiB, template 'A' x 999 + 'B'",
                    repetitive, std::string(999, 'A') + "B", repetitiveSize, 128 << 10});
  return inputs;
}

unsigned coreCount() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  // The affinity mask counts the cores this process may use, which can be fewer than the machine
  // has. If it cannot be read, the library's own figure is used.
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return std::thread::hardware_concurrency();
  return static_cast<unsigned>(CPU_COUNT(&cores));
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before anything is printed or created, because the parent reads the child's output
  // from its first character.
  if (argc == 4 && std::string(argv[1]) == "--resident") return residentChild(argv[2], argv[3]);
  try {
    std::printf(
        "template search benchmark: %u cores (nproc), files in the page cache, best of %d runs\n",
        coreCount(), repeats);
    // Inside the try block, so that an exception removes the generated files before the handler
    // reports it.
    const TempDir dir;
    const std::vector<Input> inputs = makeInputs(dir.path);
    for (const Input& input : inputs) benchInput(input, dir.path);
    // The indexes rely on the order in makeInputs: 0 is the random file, 1 the text with the
    // longer template.
    blockSizeSweep(inputs[0]);
    blockSizeSweep(inputs[1]);
    // Frees the disk space of the large inputs before the next files are written. The text file
    // comes up twice, and removing a file that is already gone is not an error.
    for (const Input& input : inputs) fs::remove(input.path);
#ifdef KIT_BENCH_UNDER_EMULATOR
    // The child would need the emulator to start, and its peak would be the emulator's.
    std::printf("\nresident memory: not measured under an emulator\n");
#else
    residentMemory(dir.path);
#endif
  } catch (const std::exception& error) {
    std::fprintf(stderr, "search_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
