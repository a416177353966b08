// Reading the mission result and wording the debriefing report.
#include "report.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace debrief {
namespace {

// Layout of the bytes used in the result file; everything else in it is ignored.
//   offset   769  count of launchers destroyed (unsigned, as stored)
//   offset 12634  truck 1 status    | one status byte per convoy vehicle,
//   offset 12674  launcher status   | 40 bytes apart; 0 = destroyed,
//   offset 12714  truck 2 status    | any other value = intact
//   offset 12754  truck 3 status    |
constexpr std::int64_t scudTelsDestroyedOffset = 769;
constexpr std::int64_t firstStatusOffset = 12634;
constexpr std::int64_t statusStride = 40;

// The order is what readMissionResult relies on when it picks values by index: count, truck 1,
// launcher, truck 2, truck 3. The last offset is 12634 + 3 * 40 = 12754, so a complete file has at
// least 12755 bytes.
constexpr std::array<std::int64_t, 5> resultOffsets{
    scudTelsDestroyedOffset, firstStatusOffset, firstStatusOffset + statusStride,
    firstStatusOffset + 2 * statusStride, firstStatusOffset + 3 * statusStride};

std::optional<std::uint8_t> byteAt(platform::File& file, std::int64_t offset) {
  std::uint8_t byte = 0;
  if (file.readAt(offset, &byte, 1) != 1) return std::nullopt;
  return byte;
}

// Indexes statusWords by the enumerator's value, so the words must stay in the order of the enum.
// There is no range check; normaliseStatus yields only 0 or 1.
std::string_view statusWord(VehicleStatus status) {
  return statusWords[static_cast<std::size_t>(status)];
}

}  // namespace

VehicleStatus normaliseStatus(std::uint8_t statusByte) {
  return statusByte == 0 ? VehicleStatus::Destroyed : VehicleStatus::Intact;
}

std::optional<MissionResult> readMissionResult(platform::File& file) {
  std::array<std::uint8_t, resultOffsets.size()> values{};
  for (std::size_t i = 0; i < resultOffsets.size(); ++i) {
    auto byte = byteAt(file, resultOffsets[i]);
    if (!byte) return std::nullopt;
    values[i] = *byte;
  }
  // Filled by position: the launcher's byte lies between those of truck 1 and truck 2, and the
  // members of MissionResult are declared in that same order.
  return MissionResult{values[0], normaliseStatus(values[1]), normaliseStatus(values[2]),
                       normaliseStatus(values[3]), normaliseStatus(values[4])};
}

bool missionSuccess(const MissionResult& result) {
  return result.scudTel == VehicleStatus::Destroyed && result.truck2 == VehicleStatus::Intact &&
         result.truck3 == VehicleStatus::Intact;
}

ReportLine& ReportLine::append(std::string_view text) {
  // length_ never passes capacity, so the subtraction cannot wrap. With 45 characters held, a text
  // of 9 is cut to min(9, 48 - 45) = 3.
  const std::size_t count = std::min(text.size(), capacity - length_);
  std::copy_n(text.data(), count, chars_.data() + length_);
  length_ += count;
  return *this;
}

ReportLine& Report::addLine() {
  // Counting up before indexing keeps count_ - 1 valid on the first call. At 11 lines the count
  // stays, and further text runs on in lines_[10].
  if (count_ < maxLines) ++count_;
  return lines_[count_ - 1];
}

Report reportLines(const MissionResult& result) {
  Report report;
  report.addLine()
      .append("Nr of MAZ 543 TEL (SCUD) destroyed: ")
      .append(platform::Decimal(result.scudTelsDestroyed).view());
  report.addLine();
  report.addLine().append("Status of enemy convoy:");
  report.addLine().append("=======================");
  report.addLine().append("Truck # 1 (guardsmen/technicians):").append(statusWord(result.truck1));
  report.addLine().append("SCUD TEL                         :").append(statusWord(result.scudTel));
  report.addLine().append("Truck # 2 (POWs)                 :").append(statusWord(result.truck2));
  report.addLine().append("Truck # 3 (POWs)                 :").append(statusWord(result.truck3));
  // One line covers the loss of either truck or both. This condition and the launcher's below
  // together negate missionSuccess, so a failure verdict has at least one warning above it and a
  // success has none.
  if (result.truck2 == VehicleStatus::Destroyed || result.truck3 == VehicleStatus::Destroyed) {
    report.addLine().append("Blue POWs were killed during the attack!");
  }
  if (result.scudTel == VehicleStatus::Intact) {
    report.addLine().append("You failed to destroy the SCUD in the convoy");
  }
  report.addLine()
      .append("The mission was a ")
      .append(missionSuccess(result) ? "success" : "failure");
  return report;
}

}  // namespace debrief
