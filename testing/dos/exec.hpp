// Running a child program, which only the emulator runner's CAPTURE.EXE does.
#pragma once

#include <cstddef>

#include "dos.hpp"

namespace capture {

// Runs a program (4B00h) with the command tail (at most 126 bytes, no CR) and the program's
// environment; the result's value is the child's return code word of 4Dh (AL the code, AH
// how it ended: 0 normal, 1 Ctrl-Break, 2 critical error, 3 resident).
dos::Result execute(const char* program, const char* tail, std::size_t tailLength);

}  // namespace capture
