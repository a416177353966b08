#!/usr/bin/env bash
# Makes the kit's archives in build/packages: the Linux .tar.gz (its programs linked statically
# and checked to run in an empty root), when the MinGW-w64 cross compiler is installed
# (scripts/setup.sh) the Windows .zip, and when g++ can make 16-bit code (its 32-bit libraries) the DOS
# .zip.
set -euo pipefail
cd "$(dirname "$0")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
out="$PWD/build/packages"
mkdir -p "$out"

# The archives hold only the programs, the manual pages, the README and the example: the test
# programs are not built. Sets `archive` to the archive's path.
package() {
  local preset=$1 dir="$PWD/build/package-$1"
  shift
  cmake --preset "$preset" -B "$dir" -D BUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$dir" >/dev/null
  cpack --config "$dir/CPackConfig.cmake" -B "$out" >/dev/null
  archive="$out/$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$dir/CPackConfig.cmake")"
}

package release -D KIT_STATIC_PROGRAMS=ON
sh packaging/check_static.sh "$archive.tar.gz" packaging/example_report.txt \
  example/patch-arguments.txt
if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  package windows
else
  echo "x86_64-w64-mingw32-g++-posix not found: Windows archive skipped" >&2
fi
if echo 'int x;' | g++ -m16 -march=i386 -ffreestanding -x c++ -c -o /dev/null - 2>/dev/null; then
  package dos-programs
  if command -v dosbox >/dev/null 2>&1; then
    packaging/dos/check_archive.sh "$archive.zip" testing/dos/dosrun.sh \
      build/package-dos-programs/testing/dos/CAPTURE.EXE packaging/example_report.txt
  else
    echo "dosbox not found: the DOS archive's example not run" >&2
  fi
else
  echo "g++ cannot make 16-bit code (its 32-bit libraries): DOS archive skipped" >&2
fi
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/*.tar.gz "$out"/*.zip 2>/dev/null
