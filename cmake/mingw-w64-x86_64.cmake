# Cross build for 64-bit Windows with Debian's MinGW-w64, its tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix compilers: the default alternative uses the win32 thread model, without std::thread.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Each .exe carries its C++ and thread runtime, so it runs without any DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian ships the 64-bit loader as /usr/lib/wine/wine64, and wine as a wrapper that picks it
# when no 32-bit wine is installed; either runs a 64-bit .exe.
find_program(KIT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(KIT_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine
             NO_CMAKE_FIND_ROOT_PATH)
if(KIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_WINE})
endif()
