// DOS names on a case-sensitive file system: each part of a fixed path found in any letter case.
#pragma once

#include <string_view>

#include "platform/system.hpp"

namespace platform::posix {

// See ReadSystem::findFixedName: path's parts separated by backslashes, found as "/"-separated
// parts of the current directory.
bool findFixedName(std::string_view path, FoundName& found);

}  // namespace platform::posix
