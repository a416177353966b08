// Report text from mission values, and reading those values from result-file bytes.
#include "report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_system.hpp"

namespace {

using debrief::MissionResult;
using debrief::VehicleStatus;
constexpr auto D = VehicleStatus::Destroyed;
constexpr auto I = VehicleStatus::Intact;

// A newline is added after each line, so an empty report line shows up as a lone newline, as the
// blank line in header expects.
std::string joined(const debrief::Report& report) {
  std::string text;
  for (const auto& line : report.lines()) text += std::string(line.text()) + "\n";
  return text;
}

std::string header(int count) {
  return "Nr of MAZ 543 TEL (SCUD) destroyed: " + std::to_string(count) +
         "\n\nStatus of enemy convoy:\n=======================\n";
}

// The arguments follow the printed order, which is also the order of the statuses in
// MissionResult: truck 1, launcher, truck 2, truck 3.
std::string convoy(const char* t1, const char* tel, const char* t2, const char* t3) {
  return std::string("Truck # 1 (guardsmen/technicians):") + t1 +
         "\nSCUD TEL                         :" + tel +
         "\nTruck # 2 (POWs)                 :" + t2 + "\nTruck # 3 (POWs)                 :" + t3 +
         "\n";
}

// The closing lines come in this order. The first appears once if either POW truck is destroyed,
// the second if the launcher is intact, and either of them turns success into failure.
const std::string killed = "Blue POWs were killed during the attack!\n";
const std::string missed = "You failed to destroy the SCUD in the convoy\n";
const std::string success = "The mission was a success\n";
const std::string failure = "The mission was a failure\n";

struct ReportCase {
  const char* name;
  MissionResult result;
  std::string report;
};

// The count and truck 1 are printed but never decide the outcome: a count of 3 with the convoy's
// launcher intact is still a failure, and truck 1 may be in either state in a success.
const ReportCase reportCases[] = {
    {"WorkedExample",
     {1, D, D, I, I},
     header(1) + convoy("destroyed", "destroyed", "intact", "intact") + success},
    {"CountZero",
     {0, I, D, I, I},
     header(0) + convoy("intact", "destroyed", "intact", "intact") + success},
    {"CountTwoDigits",
     {42, I, D, I, I},
     header(42) + convoy("intact", "destroyed", "intact", "intact") + success},
    {"CountMaximum",
     {255, I, D, I, I},
     header(255) + convoy("intact", "destroyed", "intact", "intact") + success},
    {"CountDoesNotSaveIntactLauncher",
     {3, D, I, I, I},
     header(3) + convoy("destroyed", "intact", "intact", "intact") + missed + failure},
    {"BothPowTrucksDestroyedWarnOnce",
     {1, I, D, D, D},
     header(1) + convoy("intact", "destroyed", "destroyed", "destroyed") + killed + failure},
    {"PowTruck2Destroyed",
     {1, I, D, D, I},
     header(1) + convoy("intact", "destroyed", "destroyed", "intact") + killed + failure},
    {"LauncherDestroyedTruck3Destroyed",
     {1, D, D, I, D},
     header(1) + convoy("destroyed", "destroyed", "intact", "destroyed") + killed + failure},
    {"LauncherIntactTruck3Destroyed",
     {0, I, I, I, D},
     header(0) + convoy("intact", "intact", "intact", "destroyed") + killed + missed + failure},
    {"AllDestroyedLongestReport",
     {100, D, I, D, D},
     header(100) + convoy("destroyed", "intact", "destroyed", "destroyed") + killed + missed +
         failure},
    {"Truck1IntactStillSuccess",
     {1, I, D, I, I},
     header(1) + convoy("intact", "destroyed", "intact", "intact") + success},
    {"Truck1DestroyedStillSuccess",
     {1, D, D, I, I},
     header(1) + convoy("destroyed", "destroyed", "intact", "intact") + success},
    {"EverythingIntact",
     {0, I, I, I, I},
     header(0) + convoy("intact", "intact", "intact", "intact") + missed + failure},
};

void PrintTo(const ReportCase& row, std::ostream* os) { *os << row.name; }

// This fixture takes the bare name Report, so the type under test is written debrief::Report
// throughout.
class Report : public testing::TestWithParam<ReportCase> {};

TEST_P(Report, LinesMatch) {
  EXPECT_EQ(joined(debrief::reportLines(GetParam().result)), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(Cases, Report, testing::ValuesIn(reportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A result file image of the given length with the five bytes set.
std::string resultBytes(std::size_t length, std::uint8_t count, std::uint8_t t1, std::uint8_t tel,
                        std::uint8_t t2, std::uint8_t t3) {
  // The filler is not zero, so a status read from a wrong offset comes out as intact and a count
  // as 90, instead of passing for a real zero.
  std::string bytes(length, '\x5a');
  auto put = [&](std::size_t offset, std::uint8_t value) {
    // A value past the end is dropped, which lets one helper build short images: a length of 770
    // keeps the count and none of the statuses.
    if (offset < length) bytes[offset] = static_cast<char>(value);
  };
  put(769, count);
  // The four status bytes stand 40 apart, and the last one fixes the shortest complete length at
  // 12755.
  put(12634, t1);
  put(12674, tel);
  put(12714, t2);
  put(12754, t3);
  return bytes;
}

// Reads the result from bytes held by the fake system.
std::optional<MissionResult> readFrom(const std::string& bytes) {
  // Declared before the file so that it is destroyed after it; the result is returned by value and
  // needs neither.
  platform::fake::FakeSystem system;
  system.files["result"] = {bytes};
  platform::File file = system.openRead("result").file;
  return debrief::readMissionResult(file);
}

TEST(ReadMissionResult, StatusBytesNormalised) {
  struct Row {
    std::uint8_t byte;
    VehicleStatus status;
  };
  // Just 0 means destroyed; 2 and 255 show that intact is not tied to 1. The values 10, 13 and 26
  // are line feed, carriage return and Ctrl-Z, which a read in text mode could change or take for
  // the end.
  const Row rows[] = {{0, D}, {1, I}, {2, I}, {10, I}, {13, I}, {26, I}, {255, I}};
  for (Row row : rows) {
    SCOPED_TRACE(int{row.byte});
    // The same byte goes into all five places, which shows that the count is kept raw while the
    // statuses are reduced to two values: 255 gives a count of 255 and four intact vehicles.
    auto result = readFrom(resultBytes(12755, row.byte, row.byte, row.byte, row.byte, row.byte));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(debrief::normaliseStatus(row.byte), row.status);
    EXPECT_EQ(result->scudTelsDestroyed, row.byte);
    EXPECT_EQ(result->truck1, row.status);
    EXPECT_EQ(result->scudTel, row.status);
    EXPECT_EQ(result->truck2, row.status);
    EXPECT_EQ(result->truck3, row.status);
  }
}

TEST(ReadMissionResult, EachFieldFromItsOwnOffset) {
  // Neighbouring statuses differ and the count matches none of them, so a field read from the
  // place next to its own is caught.
  auto result = readFrom(resultBytes(12755, 7, 0, 1, 0, 1));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->scudTelsDestroyed, 7);
  EXPECT_EQ(result->truck1, D);
  EXPECT_EQ(result->scudTel, I);
  EXPECT_EQ(result->truck2, D);
  EXPECT_EQ(result->truck3, I);
}

TEST(ReadMissionResult, ShortFilesGiveNothing) {
  // The lengths cut the file at each kind of edge: empty, just before the count at 769, just after
  // it, and one byte short of the last status. A partly readable file must give no result at all,
  // not a partial one.
  for (std::size_t length : {0u, 769u, 770u, 12754u}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(readFrom(resultBytes(length, 1, 1, 1, 1, 1)).has_value());
  }
}

}  // namespace
