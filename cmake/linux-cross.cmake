# What the ARM toolchain files share: Debian's cross compiler for TRIPLE and its target root,
# and qemu-user (QEMU, as Debian names it) as the emulator that runs the test programs and (the
# runner) the kit's programs that the end-to-end tests start, as the processor CPU; -L finds the
# target's loader and libraries for a build that links them dynamically.
#   kit_linux_cross(TRIPLE QEMU CPU)
macro(kit_linux_cross triple qemu cpu)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_C_COMPILER ${triple}-gcc)
  set(CMAKE_CXX_COMPILER ${triple}-g++)

  set(kit_target_root /usr/${triple})
  set(CMAKE_FIND_ROOT_PATH ${kit_target_root})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

  find_program(KIT_QEMU NAMES ${qemu}-static ${qemu} NO_CMAKE_FIND_ROOT_PATH)
  if(KIT_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_QEMU} -cpu ${cpu} -L ${kit_target_root})
    set(KIT_PROGRAM_RUNNER ${CMAKE_CROSSCOMPILING_EMULATOR} CACHE STRING
        "Words run before each of the kit's programs that the end-to-end tests start (a list)")
  endif()
endmacro()
