// The mission result taken from the game's result file, and the debriefing report built from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/system.hpp"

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

// A status byte of 0 means destroyed; every other value means intact.
VehicleStatus normaliseStatus(std::uint8_t statusByte);

// Reads the five bytes from the open result file, one positioned read each. Nothing when a read
// fails or meets the end of the file: no report is built on bytes that were not there.
std::optional<MissionResult> readMissionResult(platform::File& file);

// The launcher destroyed and both trucks with prisoners intact; truck 1 and the count do not count.
bool missionSuccess(const MissionResult& result);

// One line of the report, without its line end, held in place.
class ReportLine {
 public:
  // Longer than the longest line, "You failed to destroy the SCUD in the convoy".
  static constexpr std::size_t capacity = 48;

  // Adds text at the end; what does not fit is dropped.
  ReportLine& append(std::string_view text);
  std::string_view text() const { return {chars_.data(), length_}; }

 private:
  std::array<char, capacity> chars_{};
  std::size_t length_ = 0;
};

// The report's lines in order: eight always, up to two warnings, the verdict.
class Report {
 public:
  static constexpr std::size_t maxLines = 11;

  // A new empty line at the end; the last line again once all are taken.
  ReportLine& addLine();
  std::span<const ReportLine> lines() const { return {lines_.data(), count_}; }

 private:
  std::array<ReportLine, maxLines> lines_{};
  std::size_t count_ = 0;
};

// The report for a result; allocates nothing.
Report reportLines(const MissionResult& result);

}  // namespace debrief
