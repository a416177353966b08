#!/usr/bin/env bash
# Builds and runs every test: the release build (warnings as errors) and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cmake --workflow --preset ci
cmake --workflow --preset asan

# The fuzz targets need clang's libFuzzer; without it they are skipped, not failed.
if command -v clang++ >/dev/null 2>&1; then
  cmake --workflow --preset fuzz
else
  echo "clang++ not found: fuzz targets skipped"
fi
