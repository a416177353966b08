#!/bin/sh
# The emulator wrapper starts a run again only when it failed without writing anything.
#   retry_silent_start_test.sh WRAPPER
set -u
wrapper=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# expect NAME STATUS OUT ERR_PATTERN COMMAND...: the wrapped run's status, standard output and a
# pattern for standard error ("-": nothing on it).
expect() {
  name=$1 status=$2 out=$3 err=$4
  shift 4
  rm -f "$scratch/started"
  got=0
  sh "$wrapper" "$@" >"$scratch/out" 2>"$scratch/err" || got=$?
  if [ "$err" = - ]; then
    err_ok=$([ ! -s "$scratch/err" ] && echo yes)
  else
    err_ok=$(grep -q -e "$err" "$scratch/err" && echo yes)
  fi
  if [ "$got" -ne "$status" ] || [ "$(cat "$scratch/out")" != "$out" ] || [ -z "$err_ok" ]; then
    echo "$name: status $got, out '$(cat "$scratch/out")', err '$(cat "$scratch/err")'" >&2
    failures=$((failures + 1))
  fi
}

# Fails silently the first time, writes and succeeds the second.
flaky="if [ -e '$scratch/started' ]; then echo second; else touch '$scratch/started'; exit 3; fi"
expect SilentFailureRetried 0 second "starting it once more" sh -c "$flaky"
expect SilentTwiceFails 5 "" "starting it once more" sh -c 'exit 5'
expect OutputFailureStands 5 out "^err$" sh -c 'echo out; echo err >&2; exit 5'
expect ErrorOnlyFailureStands 4 "" "^err$" sh -c 'echo err >&2; exit 4'
expect SilentSuccessStands 0 "" - true
# The failure with output must not have been run twice.
once="if [ -e '$scratch/started' ]; then echo again; fi; touch '$scratch/started'; echo first"
expect OutputFailureRunsOnce 3 "first" - sh -c "$once; exit 3"
exit $failures
