# Cross build for 32-bit ARM Linux, hard float (Debian's armhf: ARMv7 with VFPv3-D16, Thumb-2),
# with Debian's cross compiler, its tests run under qemu-user on the oldest processor the archive
# is for (a Pi 2's Cortex-A7).
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_SYSTEM_PROCESSOR arm)
# The archive is named after the ABI, as Debian and the boards' systems name it.
set(KIT_ARCHIVE_PROCESSOR armhf)
kit_linux_cross(arm-linux-gnueabihf qemu-arm cortex-a7)

# 64-bit off_t and time_t, as on the 64-bit hosts: files past 2 GiB, dates past 2038.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")

if(KIT_QEMU)
  # An ARMv7 processor without NEON (VFPv3-D16 alone), where the search must not use it.
  set(KIT_EMULATOR_WITHOUT_NEON ${KIT_QEMU} -cpu cortex-r5f -L ${kit_target_root})
endif()
