// The debriefing run: from the result file to the report and the exit status.
#pragma once

#include "platform/system.hpp"

namespace debrief {

// Reads the result file through the platform, writes the report, and returns the exit status:
// 0 once the report is written, 3 when the result file cannot be opened or is incomplete.
int run(platform::ReadSystem& system);

}  // namespace debrief
