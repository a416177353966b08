// The mission result taken from the game's result file, and the debriefing report built from it.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace debrief {

enum class VehicleStatus : std::uint8_t { Destroyed = 0, Intact = 1 };

inline constexpr std::array<std::string_view, 2> statusWords{"destroyed", "intact"};

struct MissionResult {
  std::uint8_t scudTelsDestroyed = 0;
  VehicleStatus truck1 = VehicleStatus::Intact;
  VehicleStatus scudTel = VehicleStatus::Intact;
  VehicleStatus truck2 = VehicleStatus::Intact;
  VehicleStatus truck3 = VehicleStatus::Intact;
};

// The size the result file must have at least: one past the last byte that is read.
inline constexpr std::streamoff resultFileMinimumSize = 12755;

// A status byte of 0 means destroyed; every other value means intact.
VehicleStatus normaliseStatus(std::uint8_t statusByte);

// Reads the five bytes from a binary stream positioned anywhere. Nothing when the stream is too
// short or a read fails: no report is built on bytes that were not there.
std::optional<MissionResult> readMissionResult(std::istream& file);

// The launcher destroyed and both trucks with prisoners intact; truck 1 and the count do not count.
bool missionSuccess(const MissionResult& result);

// The report, one string per line, without line ends.
std::vector<std::string> reportLines(const MissionResult& result);

}  // namespace debrief
