#!/usr/bin/env bash
# Builds the kit and runs it on a copy of the bundled example game directory.
set -euo pipefail
cd "$(dirname "$0")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

bin="$PWD/build/release"
work="$PWD/build/demo"
rm -rf "$work"
cp -R example/game "$work"
cd "$work"

echo "\$ debrief"
status=0
"$bin/debrief/debrief" || status=$?
echo "(exit status $status)"
