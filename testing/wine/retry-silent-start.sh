#!/bin/sh
# Runs a test program through an emulator (wine, a DOS emulator's runner) and starts it once more
# when the emulator itself failed to start it: the run failed without a byte on either stream.
# A GoogleTest program writes its banner before its first test begins, so such a run tested and
# changed nothing. Every other result stands as it came, the first time.
#   retry-silent-start.sh COMMAND [ARGUMENT]...
set -u
scratch=$(mktemp -d) || exit 125
trap 'rm -rf "$scratch"' EXIT

status=0
"$@" >"$scratch/out" 2>"$scratch/err" || status=$?
if [ "$status" -ne 0 ] && [ ! -s "$scratch/out" ] && [ ! -s "$scratch/err" ]; then
  echo "retry-silent-start.sh: '$*' failed with status $status before writing anything:" \
       "the emulator did not start it; starting it once more" >&2
  status=0
  "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
fi
cat "$scratch/out"
cat "$scratch/err" >&2
exit "$status"
