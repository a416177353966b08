#!/usr/bin/env bash
# Builds and runs every test: the release build (warnings as errors) and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cmake --workflow --preset ci
cmake --workflow --preset asan
