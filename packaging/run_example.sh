#!/bin/sh
# Runs the kit's programs on the example game directory that is the current directory, as a new
# user would: debrief reports on the example, patcher applies the example's patch, then is refused
# the same patch a second time, leaving every file as it was.
#   run_example.sh --debrief PROGRAM --patcher PROGRAM --report EXPECTED.txt [--crlf]
#     [--patch-arguments FILE] [-- RUNNER...]
# RUNNER (wine, chroot DIR) runs the programs, whose names are as the runner sees them. FILE
# holds the patch's six arguments, one a line; without it only debrief runs.
set -eu

crlf=no arguments=""
while [ $# -gt 0 ]; do
  case "$1" in
    --debrief) debrief=$2; shift 2 ;;
    --patcher) patcher=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    --crlf) crlf=yes; shift ;;
    --patch-arguments) arguments=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "run_example.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

expected="$scratch/expected"
if [ $crlf = yes ]; then
  sed 's/$/\r/' "$report" >"$expected"
else
  cp "$report" "$expected"
fi
"$@" "$debrief" >"$scratch/out" 2>"$scratch/err" || {
  echo "debrief failed with status $? in the example" >&2
  cat "$scratch/err" >&2
  exit 1
}
if ! cmp -s "$expected" "$scratch/out" || [ -s "$scratch/err" ]; then
  echo "debrief on the example wrote, on standard output:" >&2
  od -c "$scratch/out" >&2
  echo "expected:" >&2
  od -c "$expected" >&2
  echo "standard error:" >&2
  cat "$scratch/err" >&2
  exit 1
fi
echo "debrief reports on the example"

[ -n "$arguments" ] || exit 0
# One argument a line: split on line ends only, without globbing.
set -f
old_ifs=$IFS
IFS='
'
# shellcheck disable=SC2046 # split on purpose
set -- "$@" "$patcher" $(cat "$arguments")
IFS=$old_ifs
target=$(sed -n 4p "$arguments")
name=$(sed -n 6p "$arguments")

cp "$target" "$scratch/before"
if ! "$@" </dev/null >"$scratch/out" 2>"$scratch/err"; then
  echo "patcher failed on the example:" >&2
  cat "$scratch/out" "$scratch/err" >&2
  exit 1
fi
if cmp -s "$target" "$scratch/before" || ! grep -q "Patch completed" "$scratch/out" ||
   ! grep -q "^\[$name=YES\]" patch.log; then
  echo "patcher on the example did not patch $target and record it:" >&2
  cat "$scratch/out" "$scratch/err" >&2
  exit 1
fi
cp "$target" "$scratch/after"
cp patch.log "$scratch/journal"
status=0
echo n | "$@" >"$scratch/out" 2>&1 || status=$?
if [ $status -ne 3 ] || ! cmp -s "$target" "$scratch/after" ||
   ! cmp -s patch.log "$scratch/journal"; then
  echo "patcher did not refuse the patch a second time (status $status):" >&2
  cat "$scratch/out" >&2
  exit 1
fi
echo "patcher applies the example's patch once"
