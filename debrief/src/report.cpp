// Reading the mission result and wording the debriefing report.
#include "report.hpp"

namespace debrief {
namespace {

// Layout of the bytes used in the result file; everything else in it is ignored.
//   offset   769  count of launchers destroyed (unsigned, as stored)
//   offset 12634  truck 1 status    | one status byte per convoy vehicle,
//   offset 12674  launcher status   | 40 bytes apart; 0 = destroyed,
//   offset 12714  truck 2 status    | any other value = intact
//   offset 12754  truck 3 status    |
constexpr std::streamoff scudTelsDestroyedOffset = 769;
constexpr std::streamoff firstStatusOffset = 12634;
constexpr std::streamoff statusStride = 40;

std::optional<std::uint8_t> byteAt(std::istream& file, std::streamoff offset) {
  if (!file.seekg(offset, std::ios::beg)) return std::nullopt;
  char byte = 0;
  if (!file.get(byte)) return std::nullopt;
  return static_cast<std::uint8_t>(byte);
}

std::string statusLine(std::string_view label, VehicleStatus status) {
  return std::string(label) + std::string(statusWords[static_cast<std::size_t>(status)]);
}

}  // namespace

VehicleStatus normaliseStatus(std::uint8_t statusByte) {
  return statusByte == 0 ? VehicleStatus::Destroyed : VehicleStatus::Intact;
}

std::optional<MissionResult> readMissionResult(std::istream& file) {
  std::array<std::uint8_t, 5> values{};
  const std::array<std::streamoff, 5> offsets{
      scudTelsDestroyedOffset, firstStatusOffset, firstStatusOffset + statusStride,
      firstStatusOffset + 2 * statusStride, firstStatusOffset + 3 * statusStride};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    auto byte = byteAt(file, offsets[i]);
    if (!byte) return std::nullopt;
    values[i] = *byte;
  }
  return MissionResult{values[0], normaliseStatus(values[1]), normaliseStatus(values[2]),
                       normaliseStatus(values[3]), normaliseStatus(values[4])};
}

bool missionSuccess(const MissionResult& result) {
  return result.scudTel == VehicleStatus::Destroyed && result.truck2 == VehicleStatus::Intact &&
         result.truck3 == VehicleStatus::Intact;
}

std::vector<std::string> reportLines(const MissionResult& result) {
  std::vector<std::string> lines{
      "Nr of MAZ 543 TEL (SCUD) destroyed: " + std::to_string(unsigned{result.scudTelsDestroyed}),
      "",
      "Status of enemy convoy:",
      "=======================",
      statusLine("Truck # 1 (guardsmen/technicians):", result.truck1),
      statusLine("SCUD TEL                         :", result.scudTel),
      statusLine("Truck # 2 (POWs)                 :", result.truck2),
      statusLine("Truck # 3 (POWs)                 :", result.truck3),
  };
  if (result.truck2 == VehicleStatus::Destroyed || result.truck3 == VehicleStatus::Destroyed) {
    lines.emplace_back("Blue POWs were killed during the attack!");
  }
  if (result.scudTel == VehicleStatus::Intact) {
    lines.emplace_back("You failed to destroy the SCUD in the convoy");
  }
  lines.push_back(std::string("The mission was a ") + (missionSuccess(result) ? "success" : "failure"));
  return lines;
}

}  // namespace debrief
