# Cross build for 64-bit ARM Linux with Debian's cross compiler, its tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(kit_target_root /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${kit_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The user-mode emulator runs the test programs and (the runner) the kit's programs that the
# end-to-end tests start, on the oldest processor the archive is for (a Pi 3's Cortex-A53);
# -L finds the target's loader and libraries for a build that links them dynamically.
find_program(KIT_QEMU NAMES qemu-aarch64-static qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(KIT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_QEMU} -cpu cortex-a53 -L ${kit_target_root})
  set(KIT_PROGRAM_RUNNER ${CMAKE_CROSSCOMPILING_EMULATOR} CACHE STRING
      "Words run before each of the kit's programs that the end-to-end tests start (a list)")
endif()
