#!/usr/bin/env bash
# Makes the kit's archives in build/packages: the Linux .tar.gz for x86-64, 64-bit ARM and 32-bit
# ARM (their programs linked statically and checked to run in an empty root, the ARM ones under
# qemu-user: scripts/setup.sh installs the cross compilers and the emulator, without which this
# fails), when the MinGW-w64 cross compiler is installed (scripts/setup.sh) the Windows .zip, and
# when g++ can make 16-bit code (its 32-bit libraries) the DOS .zip. The builds that
# scripts/test.sh made (build/ci, build/aarch64, build/armhf, build/windows and the DOS programs
# inside build/dos) are packaged as they are; only a missing one is built here.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/missing.sh

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
out="$PWD/build/packages"
mkdir -p "$out"

# Packages the build in DIR when it is there (and, with a cache setting given, has it), else a
# build of PRESET in build/package-PRESET without the test programs. The archives hold only the
# programs, the manual pages, the README and the example. Sets `dir` to the build packaged and
# `archive` to the archive's path without its extension.
#   package DIR PRESET [CACHE-SETTING]
package() {
  local preset=$2 setting=${3:-}
  dir=$1
  if [ ! -f "$dir/CPackConfig.cmake" ] ||
     { [ -n "$setting" ] && ! grep -q "^${setting%%=*}:[A-Z]*=${setting#*=}\$" "$dir/CMakeCache.txt"; }; then
    dir="$PWD/build/package-$preset"
    cmake --preset "$preset" -B "$dir" -D BUILD_TESTING=OFF ${setting:+-D "$setting"} >/dev/null
  fi
  # Up to date after scripts/test.sh: nothing is built again.
  cmake --build "$dir" >/dev/null
  cpack --config "$dir/CPackConfig.cmake" -B "$out" >/dev/null
  archive="$out/$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")"
}

package "$PWD/build/ci" release KIT_STATIC_PROGRAMS=ON
sh packaging/check_static.sh "$archive.tar.gz" packaging/example_report.txt \
  example/patch-arguments.txt
# The ARM archives' example runs in the emulator, as the oldest processor each is for (the
# processors of the ARM presets' tests).
for target in "aarch64 qemu-aarch64-static cortex-a53" "armhf qemu-arm-static cortex-a7"; do
  set -- $target
  emulator=$(command -v "$2") || {
    echo "$2 not found (scripts/setup.sh installs qemu-user-static)" >&2
    exit 1
  }
  package "$PWD/build/$1" "$1"
  sh packaging/check_static.sh "$archive.tar.gz" packaging/example_report.txt \
    example/patch-arguments.txt -- "$emulator" -cpu "$3"
done
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  package "$PWD/build/windows" windows
else
  missing x86_64-w64-mingw32-g++-posix "the Windows archive"
fi
if echo 'int x;' | g++ -m16 -march=i386 -ffreestanding -x c++ -c -o /dev/null - 2>/dev/null; then
  package "$PWD/build/dos/dos-programs" dos-programs
  if command -v dosbox >/dev/null 2>&1; then
    packaging/dos/check_archive.sh "$archive.zip" testing/dos/dosrun.sh \
      "$dir/testing/dos/CAPTURE.EXE" packaging/example_report.txt
  else
    missing dosbox "the run of the DOS archive's example"
  fi
else
  missing "g++ for 16-bit code (its 32-bit libraries)" "the DOS archive"
fi
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/*.tar.gz "$out"/*.zip 2>/dev/null
