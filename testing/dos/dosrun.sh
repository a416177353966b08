#!/usr/bin/env bash
# Runs a DOS program inside the emulator as if it were a program of this host: the current
# directory is drive C:, standard input, output and error are this script's, and the program's
# exit status is the script's. Usage: dosrun.sh CAPTURE.EXE PROGRAM [ARGUMENT...]
# PROGRAM is an .EXE, or a .BAT run by the emulator's command interpreter (whose status is 0).
# The files named in DOSRUN_TOOLS (blank-separated host paths) are on the PATH, beside PROGRAM.
# Statuses of its own: 124 when the emulator did not end in time (DOSRUN_TIMEOUT seconds,
# 60 by default), 125 when it ended without the program's status.
set -uo pipefail

capture=$1 program=$2
shift 2
job=$(mktemp -d "${TMPDIR:-/tmp}/dosrun.XXXXXX") || exit 125
trap 'rm -rf "$job"' EXIT

# The command tail as DOS passes it: arguments with blanks or none at all are quoted.
tail=""
for argument in "$@"; do
  if [[ -z $argument || $argument == *[[:blank:]]* ]]; then argument="\"$argument\""; fi
  tail+="${tail:+ }$argument"
done
if (( ${#tail} > 126 )); then
  echo "dosrun: the command tail is longer than DOS takes (126 bytes)" >&2
  exit 125
fi

# Standard output and error on one pipe or terminal are one console: the program then writes
# both into one file, in the order written.
merged=""
if [[ $(readlink /proc/$$/fd/1) == "$(readlink /proc/$$/fd/2)" ]]; then merged=merged; fi

name=$(basename "$program" | tr '[:lower:]' '[:upper:]')
cp "$capture" "$job/CAPTURE.EXE" && cp "$program" "$job/$name" || exit 125
for tool in ${DOSRUN_TOOLS:-}; do
  cp "$tool" "$job/$(basename "$tool" | tr '[:lower:]' '[:upper:]')" || exit 125
done
# Standard input: a file is copied whole; a pipe or a terminal goes through a FIFO as its bytes
# come, so that a program can be answered after it has asked.
feeder=""
if [[ -p /dev/stdin || -t 0 ]]; then
  mkfifo "$job/IN" || exit 125
  cat <&0 > "$job/IN" &
  feeder=$!
else
  cat > "$job/IN" 2>/dev/null || : > "$job/IN"
fi
# The output files exist before the program starts, so that they can be followed from here.
: > "$job/OUT"
if [[ -z $merged ]]; then : > "$job/ERR"; fi
command="D:\\$name"
if [[ $name == *.BAT ]]; then
  command='Z:\COMMAND.COM'
  tail="/C D:\\$name${tail:+ }$tail"
fi
printf '%s\r\n%s\r\n%s\r\n' "$command" "$tail" "$merged" > "$job/JOB"

{
  printf '[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncycles=fixed 1000000\n'
  printf '[mixer]\nnosound=true\n[sblaster]\nsbtype=none\n[speaker]\npcspeaker=false\n'
  printf '[dos]\nxms=true\nems=true\numb=true\n[autoexec]\n'
  printf 'mount c "%s"\nmount d "%s"\nset PATH=D:\\;Z:\\\n' "$PWD" "$job"
  if [[ -n ${KITMEM:-} ]]; then printf 'set KITMEM=%s\n' "$KITMEM"; fi
  printf 'c:\nd:\\capture.exe d:\\job\nexit\n'
} > "$job/dosbox.conf"

# Runs the emulator, passing on what the program writes while it runs.
emulate() {
  HOME=$job SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout -k 5 "${DOSRUN_TIMEOUT:-60}" dosbox -conf "$job/dosbox.conf" -noconsole \
    > "$job/emulator.log" 2>&1 &
  local emulator=$! followers status=0
  tail -c +1 -s 0.02 -f --pid=$emulator "$job/OUT" &
  followers=$!
  if [[ -z $merged ]]; then
    tail -c +1 -s 0.02 -f --pid=$emulator "$job/ERR" >&2 &
    followers+=" $!"
  fi
  wait $emulator || status=$?
  wait $followers
  return $status
}
emulate
emulator=$?
# An emulator that ended before CAPTURE.EXE got to the program never ran it: start it once
# more, and say so.
if [[ ! -e $job/STARTED ]] && (( emulator != 124 && emulator != 137 )); then
  echo "dosrun: the emulator ended (status $emulator) before the program started; once more" >&2
  emulate
  emulator=$?
fi
if [[ -n $feeder ]]; then kill "$feeder" 2>/dev/null; fi
if (( emulator == 124 || emulator == 137 )); then
  echo "dosrun: the emulator did not end within ${DOSRUN_TIMEOUT:-60} s" >&2
  exit 124
fi
read -r code kind < "$job/STATUS" 2>/dev/null
if [[ ! ${code:-} =~ ^[0-9]+$ ]]; then
  echo "dosrun: no exit status from the emulator (${code:-nothing} ${kind:-})" >&2
  cat "$job/emulator.log" >&2
  exit 125
fi
if (( ${kind:-0} != 0 )); then echo "dosrun: the program ended abnormally (kind $kind)" >&2; fi
exit "$code"
