// debrief with closed or broken standard streams: the documented status, the result file only read.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kittest::console;
using kittest::Stream;

// The whole error stream is compared with this text, so the leading bell character and the
// backslash in the path are part of what is tested, although the test itself creates the file
// under a forward slash.
const std::string unableToOpen = "\aUnable to open file dataxchg\\gameplay.out\n";
const std::string incomplete = "\aIncomplete result file dataxchg\\gameplay.out\n";
// What a result file of zero bytes gives: the count is 0 and a status byte of 0 reads as
// destroyed, so all four vehicles are lost. The launcher counts as hit, but the two POW trucks
// make the mission a failure.
const std::string report =
    "Nr of MAZ 543 TEL (SCUD) destroyed: 0\n"
    "\n"
    "Status of enemy convoy:\n"
    "=======================\n"
    "Truck # 1 (guardsmen/technicians):destroyed\n"
    "SCUD TEL                         :destroyed\n"
    "Truck # 2 (POWs)                 :destroyed\n"
    "Truck # 3 (POWs)                 :destroyed\n"
    "Blue POWs were killed during the attack!\n"
    "The mission was a failure\n";

// Whole is 12755 zero bytes, Short is one byte less, and Missing leaves the file unwritten.
enum class Result { Whole, Missing, Short };

struct StreamCase {
  const char* name;
  Stream input, output, error;
  Result result;
  int status;
  std::string out;  // what the test sees of each stream
  std::string err;
};

constexpr Stream file = Stream::File;
constexpr Stream closed = Stream::Closed;
constexpr Stream pipe = Stream::Pipe;  // on an output: its reader has gone before the first byte

// The status depends on the result file alone, 0 when it is whole and 3 otherwise, whatever
// happens to the streams. A closed or broken stream is expected to show nothing: ErrorClosedNoFile
// still ends with 3, but its message is lost.
const StreamCase streamCases[] = {
    {"InputClosed", closed, file, file, Result::Whole, 0, report, ""},
    {"OutputClosed", file, closed, file, Result::Whole, 0, "", ""},
    {"ErrorClosed", file, file, closed, Result::Whole, 0, report, ""},
    {"AllClosed", closed, closed, closed, Result::Whole, 0, "", ""},
    {"OutputClosedNoFile", file, closed, file, Result::Missing, 3, "", unableToOpen},
    {"ErrorClosedNoFile", file, file, closed, Result::Missing, 3, "", ""},
    {"InputClosedShortFile", closed, file, file, Result::Short, 3, "", incomplete},
    {"ErrorClosedShortFile", file, file, closed, Result::Short, 3, "", ""},
    {"OutputReaderGone", file, pipe, file, Result::Whole, 0, "", ""},
    {"ErrorReaderGoneNoFile", file, file, pipe, Result::Missing, 3, "", ""},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in failures; without
// it the struct would be printed as raw bytes.
void PrintTo(const StreamCase& row, std::ostream* os) { *os << row.name; }

// TempDirTest already brings the testing::Test base, so only the parameter interface is added;
// TestWithParam would bring that base a second time.
class DebriefStreams : public kittest::TempDirTest,
                       public testing::WithParamInterface<StreamCase> {};

TEST_P(DebriefStreams, DocumentedStatusResultFileOnlyRead) {
  if (kittest::dosHost)
    GTEST_SKIP() << "the DOS runner gives every program its three standard handles";
  const StreamCase& row = GetParam();
  // The last byte the program needs is at offset 12754, so 12755 bytes is the shortest complete
  // file and 12754 lacks just the status of truck 3.
  const std::string bytes(row.result == Result::Short ? 12754 : 12755, '\0');
  if (row.result != Result::Missing) writeFile("dataxchg/gameplay.out", bytes);
  kittest::RunRequest request = this->request(DEBRIEF_PROGRAM, {});
  request.inputMode = row.input;
  request.outputMode = row.output;
  request.errorMode = row.error;
  request.timeout = std::chrono::seconds(30);
  EXPECT_TRUE(sameRun(run(request), row.status, console(row.out), console(row.err)));
  // Nothing is written anywhere in the directory: the result file keeps its bytes, and no other
  // file appears.
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir())) {
    // Directories are passed over because dataxchg is itself an entry of the walk.
    if (entry.is_regular_file()) files.insert(entry.path());
  }
  if (row.result == Result::Missing) {
    EXPECT_TRUE(files.empty()) << listing();
  } else {
    EXPECT_EQ(files.size(), 1u) << listing();
    // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of zero bytes.
    EXPECT_TRUE(readFile("dataxchg/gameplay.out") == bytes) << "the result file changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DebriefStreams, testing::ValuesIn(streamCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
