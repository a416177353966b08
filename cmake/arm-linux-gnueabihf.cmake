# Cross build for 32-bit ARM Linux, hard float (Debian's armhf: ARMv7 with VFPv3-D16, Thumb-2),
# with Debian's cross compiler, its tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
# The archive is named after the ABI, as Debian and the boards' systems name it.
set(KIT_ARCHIVE_PROCESSOR armhf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# 64-bit off_t and time_t, as on the 64-bit hosts: files past 2 GiB, dates past 2038.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")

set(kit_target_root /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${kit_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The user-mode emulator runs the test programs and (the runner) the kit's programs that the
# end-to-end tests start, on the oldest processor the archive is for (a Pi 2's Cortex-A7);
# -L finds the target's loader and libraries for a build that links them dynamically.
find_program(KIT_QEMU NAMES qemu-arm-static qemu-arm NO_CMAKE_FIND_ROOT_PATH)
if(KIT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_QEMU} -cpu cortex-a7 -L ${kit_target_root})
  set(KIT_PROGRAM_RUNNER ${CMAKE_CROSSCOMPILING_EMULATOR} CACHE STRING
      "Words run before each of the kit's programs that the end-to-end tests start (a list)")
  # An ARMv7 processor without NEON (VFPv3-D16 alone), where the search must not use it.
  set(KIT_EMULATOR_WITHOUT_NEON ${KIT_QEMU} -cpu cortex-r5f -L ${kit_target_root})
endif()
