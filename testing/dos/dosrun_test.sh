#!/usr/bin/env bash
# Faults of the emulator runner, with a stand-in emulator on the PATH: a start that fails before
# the program runs is retried once, an emulator that hangs is ended at the timeout, and a
# command tail longer than DOS takes is refused.
#   dosrun_test.sh DOSRUN CAPTURE.EXE PROGRAM.EXE
set -uo pipefail
dosrun=$1 capture=$2 program=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
real=$(command -v dosbox)
failures=0

# A stand-in for the emulator: the behaviour named first, then the real one.
standIn() {
  mkdir -p "$scratch/bin"
  printf '#!/usr/bin/env bash\n%s\n' "$1" > "$scratch/bin/dosbox"
  chmod +x "$scratch/bin/dosbox"
}

# expect NAME STATUS TEXT-ON-STDERR COMMAND...: the status and a line of standard error.
expect() {
  local name=$1 status=$2 text=$3 got=0
  shift 3
  (cd "$scratch" && "$@" > "$scratch/out" 2> "$scratch/err") || got=$?
  if [[ $got -ne $status ]] || ! grep -q -- "$text" "$scratch/err"; then
    echo "$name: status $got (expected $status), standard error:" >&2
    cat "$scratch/err" >&2
    failures=$((failures + 1))
  else
    echo "$name: as expected"
  fi
}

standIn "if [ ! -e '$scratch/started' ]; then touch '$scratch/started'; exit 1; fi
exec '$real' \"\$@\""
expect FailedStartRetried 3 "before the program started; once more" \
  env PATH="$scratch/bin:$PATH" "$dosrun" "$capture" "$program"
if ! grep -q "Unable to open file" "$scratch/err"; then
  echo "FailedStartRetried: the second start did not run the program" >&2
  failures=$((failures + 1))
fi

standIn "sleep 30"
expect HangEndsAtTimeout 124 "did not end within 1 s" \
  env PATH="$scratch/bin:$PATH" DOSRUN_TIMEOUT=1 "$dosrun" "$capture" "$program"

expect TailTooLong 125 "longer than DOS takes" \
  "$dosrun" "$capture" "$program" "$(printf 'x%.0s' {1..127})"

exit $((failures > 0))
