// The patch run: from the command line to the exit status, over the platform.
#pragma once

#include "platform/system.hpp"

namespace patcher {

// Runs the patcher once: checks the arguments and the journal, finds the template, writes and
// verifies the patch, appends the journal record. Writes every message itself and returns the
// exit status: 0 for a patch on disk, 2 for a failure, 3 for no memory for the journal key or a
// patch the user did not confirm again.
int run(platform::System& system);

}  // namespace patcher
