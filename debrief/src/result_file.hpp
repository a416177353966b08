// Where the game's result file is on this host.
#pragma once

#include <filesystem>
#include <optional>

namespace debrief {

// The result file, relative to the given directory. On Windows the file system ignores case and
// the literal path is used; elsewhere, where the exact path does not exist, each component is
// matched without regard to ASCII case, as a DOS emulator does. Nothing when no file matches.
std::optional<std::filesystem::path> locateResultFile(const std::filesystem::path& base = ".");

}  // namespace debrief
