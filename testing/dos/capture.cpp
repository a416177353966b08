// CAPTURE.EXE: runs one program with its standard handles on files and records how it ended,
// for a host that drives the emulator. The job file (first argument) holds three lines: the
// program, its command tail, and "merged" when both output handles share one file.
#include <cstring>

#include "dos.hpp"
#include "exec.hpp"

extern "C" {
// The int 21h handler that the hook passes every call on to: offset, then segment.
std::uint32_t __capture_old21;
void __capture_hook();
}

// While the program runs, a read from its standard input first seeks its output handles where
// they are: the emulator holds a file's writes back until the handle is moved, and the host
// must see the prompt before it sends the answer.
asm(R"(
  .text
__capture_hook:
  cmpb $0x3f, %ah
  jne 2f
  cmpw $0, %bx
  jne 2f
  pushw %ax
  pushw %bx
  pushw %cx
  pushw %dx
  movw $1, %bx
1:
  movw $0x4201, %ax
  xorw %cx, %cx
  xorw %dx, %dx
  pushfw
  lcallw *%cs:__capture_old21
  incw %bx
  cmpw $3, %bx
  jne 1b
  popw %dx
  popw %cx
  popw %bx
  popw %ax
2:
  ljmpw *%cs:__capture_old21
)");

namespace {

std::uint32_t vector21() {
  std::uint32_t ax = 0x3521, bx = 0, segment = 0;
  asm volatile("pushl %%es\n\tint $0x21\n\tmovw %%es, %%dx\n\tpopl %%es"
               : "+a"(ax), "=b"(bx), "=d"(segment)
               :
               : "memory", "cc");
  return (segment << 16) | (bx & 0xFFFF);
}

// Points int 21h at a far handler: segment in the upper half, offset in the lower.
void setVector21(std::uint32_t handler) {
  std::uint32_t ax = 0x2521, dx = handler & 0xFFFF, segment = handler >> 16;
  asm volatile("pushl %%ds\n\tmovw %%cx, %%ds\n\tint $0x21\n\tpopl %%ds"
               : "+a"(ax)
               : "d"(dx), "c"(segment)
               : "memory", "cc");
}

// Everything a job names; the files sit beside the job file.
struct Job {
  char program[dos::pathCapacity];
  char tail[128];
  std::size_t tailLength;
  bool merged;
};

char jobText[512];

// The next line of text from at, without its line end; at moves past it.
std::size_t takeLine(const char*& at, const char* end, char* out, std::size_t capacity) {
  std::size_t length = 0;
  while (at < end && *at != '\n') {
    if (*at != '\r' && length + 1 < capacity) out[length++] = *at;
    ++at;
  }
  if (at < end) ++at;
  out[length] = '\0';
  return length;
}

bool readJob(const char* name, Job& job) {
  const dos::Result file = dos::open(name, dos::accessRead);
  if (!file.ok) return false;
  const std::int64_t length = dos::read(file.value, jobText, sizeof jobText);
  dos::close(file.value);
  if (length <= 0) return false;
  const char* at = jobText;
  const char* end = jobText + length;
  char flag[16];
  takeLine(at, end, job.program, sizeof job.program);
  job.tailLength = takeLine(at, end, job.tail, sizeof job.tail);
  takeLine(at, end, flag, sizeof flag);
  job.merged = std::strcmp(flag, "merged") == 0;
  return job.program[0] != '\0';
}

// The job's directory with a file name after it.
void besideJob(const char* jobName, const char* file, char* out) {
  std::size_t directory = 0;
  for (std::size_t i = 0; jobName[i] != '\0'; ++i) {
    if (jobName[i] == '\\' || jobName[i] == '/' || jobName[i] == ':') directory = i + 1;
  }
  std::memcpy(out, jobName, directory);
  std::strcpy(out + directory, file);
}

void writeStatus(const char* name, const char* text) {
  const dos::Result file = dos::createOrTruncate(name);
  if (!file.ok) return;
  dos::write(file.value, text, std::strlen(text));
  dos::close(file.value);
}

// "code kind" as 4Dh gives them, in decimal.
void statusText(std::uint16_t word, char* out) {
  const unsigned values[2] = {word & 0xFFu, static_cast<unsigned>(word >> 8)};
  std::size_t length = 0;
  for (unsigned value : values) {
    char digits[4];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) out[length++] = digits[--count];
    out[length++] = ' ';
  }
  out[length - 1] = '\0';
}

// Output files are made by the host, so that it can follow them while the program runs; they
// are created here when it did not.
bool redirect(const char* name, std::uint16_t handle, bool output) {
  dos::Result file = dos::open(name, output ? dos::accessWrite : dos::accessRead);
  if (!file.ok && output) file = dos::createOrTruncate(name);
  if (!file.ok) return false;
  const bool forced = dos::forceDuplicate(file.value, handle).ok;
  dos::close(file.value);
  return forced;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  Job job{};
  char in[dos::pathCapacity], out[dos::pathCapacity], err[dos::pathCapacity];
  char status[dos::pathCapacity];
  besideJob(argv[1], "IN", in);
  besideJob(argv[1], "OUT", out);
  besideJob(argv[1], "ERR", err);
  besideJob(argv[1], "STATUS", status);
  if (!readJob(argv[1], job)) {
    writeStatus(status, "no job");
    return 1;
  }
  if (!redirect(in, dos::standardInput, false) || !redirect(out, dos::standardOutput, true) ||
      !(job.merged ? dos::forceDuplicate(dos::standardOutput, dos::standardError).ok
                   : redirect(err, dos::standardError, true))) {
    writeStatus(status, "no redirection");
    return 1;
  }
  char started[dos::pathCapacity];
  besideJob(argv[1], "STARTED", started);
  writeStatus(started, "");
  __capture_old21 = vector21();
  setVector21((std::uint32_t{dos::programSegment()} << 16) |
              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&__capture_hook)));
  const dos::Result ran = capture::execute(job.program, job.tail, job.tailLength);
  setVector21(__capture_old21);
  char text[16];
  if (ran.ok)
    statusText(ran.value, text);
  else
    std::strcpy(text, "exec failed");
  writeStatus(status, text);
  return 0;
}
