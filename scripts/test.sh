#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test: the release build (warnings as
# errors), the sanitizer build, the fuzz targets, the Windows build under wine, the 64-bit and
# 32-bit ARM builds under qemu-user, the DOS build in the DOS emulator and the archives.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/missing.sh

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

scripts/check-format.sh

cmake --workflow --preset ci
cmake --workflow --preset asan
# The search's unit tests once more without its vector skip-ahead, the path of hosts without it.
cmake --workflow --preset scalar

# The fuzz targets need clang's libFuzzer.
if command -v clang++ >/dev/null 2>&1; then
  cmake --workflow --preset fuzz
else
  missing clang++ "the fuzz targets"
fi

# The Windows build needs the MinGW-w64 cross compiler and wine (scripts/setup.sh installs both).
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 && command -v wine >/dev/null 2>&1; then
  cmake --workflow --preset windows
else
  missing "x86_64-w64-mingw32-g++-posix or wine" "the Windows build"
fi

# The ARM builds, 64-bit and 32-bit (ARMv7, hard float), their tests under qemu-user. In CI they
# are never skipped: without the cross compiler or the emulator (scripts/setup.sh installs them)
# the configure step fails.
if [ "${CI:-}" = true ] ||
   { command -v aarch64-linux-gnu-g++ && command -v arm-linux-gnueabihf-g++ &&
     command -v qemu-aarch64-static && command -v qemu-arm-static; } >/dev/null 2>&1; then
  cmake --workflow --preset aarch64
  cmake --workflow --preset armhf
else
  missing "ARM cross compilers or qemu-user-static" "the ARM builds"
fi

# The DOS build needs g++'s 32-bit libraries and dosbox (scripts/setup.sh installs them); its
# end-to-end tests boot the emulator once per program run, as many at once as CTEST_PARALLEL_LEVEL
# says.
if dpkg-query -W -f='${Status}' lib32stdc++-12-dev 2>/dev/null | grep -q 'install ok installed' &&
   command -v dosbox >/dev/null 2>&1; then
  cmake --workflow --preset dos
else
  missing "lib32stdc++-12-dev or dosbox" "the DOS build"
fi

# The kit's archives, as users get them (build/packages), made from the builds above, and the
# check of the Linux one in an empty root.
scripts/package.sh
