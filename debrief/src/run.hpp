// The debriefing from start to end: every message and exit status of the program.
#pragma once

#include "host/host.hpp"

namespace debrief {

// Reads the result file through the host, writes the report, and returns the exit status: 0 once
// the report is written, 3 when the result file cannot be opened or is incomplete.
int run(host::Host& host);

}  // namespace debrief
