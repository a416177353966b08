# Cross build for 64-bit ARM Linux with Debian's cross compiler, its tests run under qemu-user
# on the oldest processor the archive is for (a Pi 3's Cortex-A53).
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
kit_linux_cross(aarch64-linux-gnu qemu-aarch64 cortex-a53)
