#!/usr/bin/env bash
# Builds the kit and runs it on a copy of the bundled example game directory: a patch applied,
# the journal shown, the same patch refused a second time, then the mission debriefing.
set -euo pipefail
cd "$(dirname "$0")/.."

export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

bin="$PWD/build/release"
work="$PWD/build/demo"
# The example's patch: its six arguments, one a line.
mapfile -t patch <example/patch-arguments.txt
rm -rf "$work"
cp -R example/game "$work"
cd "$work"
export PATH="$bin/patcher:$bin/debrief:$PATH"

# Prints a command like a prompt would, runs it, and shows its exit status.
show() {
  echo "\$ $*"
  local status=0
  "$@" || status=$?
  echo "(exit status $status)"
  echo
}

show patcher "${patch[@]}"
show cat patch.log
echo "\$ echo n | patcher ${patch[*]}"
status=0
echo n | patcher "${patch[@]}" || status=$?
echo
echo "(exit status $status)"
echo
show debrief
