#!/usr/bin/env bash
# Times PATCHER.EXE's whole run inside the DOS emulator at a fixed instruction budget against
# READER.EXE, which reads the same file in 32 KiB blocks and scans it with REPNE SCASB: the
# least any search of the file does there. Each figure is a session of five runs minus an empty
# session, the best of a few rounds, so that neither the emulator's start nor the host's load
# counts; the figure to watch is the ratio.
#   bench/dos_bench.sh [DOS programs' build dir [PATCHER.EXE to time instead of the build's]]
# The build dir defaults to build/dos/dos-programs (what `cmake --build --preset dos` makes), else
# build/dos-programs, which is then built. DOS_BENCH_ROUNDS sets the rounds (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

programs=${1:-}
if [[ -z $programs ]]; then
  programs=$PWD/build/dos/dos-programs
  if [[ ! -f $programs/bench/READER.EXE ]]; then
    programs=$PWD/build/dos-programs
    cmake --preset dos-programs >/dev/null
    cmake --build --preset dos-programs >/dev/null
  fi
fi
patcher=$(realpath "${2:-$programs/patcher/PATCHER.EXE}")
reader=$(realpath "$programs/bench/READER.EXE")
rounds=${DOS_BENCH_ROUNDS:-3}
runs=5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$patcher" "$work/PATCHER.EXE"
cp "$reader" "$work/READER.EXE"

# 4 MiB of random bytes with the 16-byte template 1000 bytes before the end; the replacement is
# the template itself, so that every run finds it again.
mib=$((1024 * 1024))
size=$((4 * mib))
offset=$((size - 1000))
printf 'TEMPLATE-AT-END!' > "$work/TPL.BIN"
{ head -c "$offset" /dev/urandom; cat "$work/TPL.BIN"; head -c $((1000 - 16)) /dev/urandom; } \
  > "$work/RANDOM.BIN"
first=$(printf '%d' "'T")
hits=$(tr -cd 'T' < "$work/RANDOM.BIN" | wc -c)
# 'A' bytes ending in "AB", against 'A' x 15 then 'B': the automaton's worst case, in two sizes.
{ head -c 15 /dev/zero | tr '\0' 'A'; printf 'B'; } > "$work/ATPL.BIN"
for n in 1 2; do
  { head -c $((n * mib - 1)) /dev/zero | tr '\0' 'A'; printf 'B'; } > "$work/A$n.BIN"
done

# One emulator session running the DOS command lines given; prints its time in nanoseconds.
session() {
  local kitmem=$1 line
  shift
  rm -f "$work/PATCH.LOG"
  {
    printf '[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=normal\ncycles=fixed 10000\n'
    printf '[mixer]\nnosound=true\n[sblaster]\nsbtype=none\n[speaker]\npcspeaker=false\n'
    printf '[dos]\nxms=true\nems=true\numb=true\n[autoexec]\nmount c "%s"\nc:\n' "$work"
    if [[ -n $kitmem ]]; then printf 'set KITMEM=%s\n' "$kitmem"; fi
    for line in "$@"; do printf '%s\n' "$line"; done
    printf 'exit\n'
  } > "$work/dosbox.conf"
  local start end
  start=$(date +%s%N)
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 900 dosbox -conf "$work/dosbox.conf" -noconsole > "$work/emulator.log" 2>&1
  end=$(date +%s%N)
  echo $((end - start))
}

# Five runs of a PATCHER command line (P1 to P5 as the patch names), each one's output checked.
patcherRuns() {
  local kitmem=$1 args=$2 expect=$3 i lines=()
  for i in $(seq $runs); do lines+=("PATCHER $args P$i > OUT$i.TXT"); done
  session "$kitmem" "${lines[@]}"
  for i in $(seq $runs); do
    if ! grep -q "$expect" "$work/OUT$i.TXT" || ! grep -q 'Patch completed' "$work/OUT$i.TXT"; then
      echo "PATCHER $args (KITMEM=${kitmem:-}) did not end as expected:" >&2
      cat "$work/OUT$i.TXT" >&2
      exit 1
    fi
  done
}

readerRuns() {
  local i lines=()
  for i in $(seq $runs); do lines+=("READER RANDOM.BIN $first > OUT$i.TXT"); done
  session "" "${lines[@]}"
  for i in $(seq $runs); do
    if [[ $(tr -d '\r' < "$work/OUT$i.TXT") != "$hits" ]]; then
      echo "READER counted $(cat "$work/OUT$i.TXT") bytes $first, the host $hits" >&2
      exit 1
    fi
  done
}

declare -A best
keep() {
  local name=$1 took=$2
  if [[ -z ${best[$name]:-} ]] || ((took < best[$name])); then best[$name]=$took; fi
}

found="Found template TPL.BIN at offset $offset"
random="TPL.BIN RANDOM.BIN 16 RANDOM.BIN TPL.BIN"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds" >&2
  took=$(session "")
  keep empty "$took"
  took=$(readerRuns)
  keep reader "$took"
  for memory in xms near; do
    kitmem=""
    if [[ $memory == near ]]; then kitmem=NEAR; fi
    took=$(patcherRuns "$kitmem" "$random" "$found")
    keep "random-$memory" "$took"
    for n in 1 2; do
      took=$(patcherRuns "$kitmem" "ATPL.BIN A$n.BIN 16 A$n.BIN ATPL.BIN" \
        "Found template ATPL.BIN at offset $((n * mib - 16))")
      keep "a$n-$memory" "$took"
    done
  done
done

# Milliseconds per run, the empty session taken off.
perRun() { echo $(((best[$1] - best[empty]) / runs / 1000000)); }
echo "dosbox core=normal cycles=fixed 10000 memsize=16; $runs runs a session, best of $rounds"
echo "rounds; ms per run, the empty session ($((best[empty] / 1000000)) ms) taken off"
printf '  READER, 4 MiB random             %6d ms\n' "$(perRun reader)"
for memory in xms near; do
  label=$([[ $memory == xms ]] && echo "XMS" || echo "KITMEM=NEAR")
  awk -v p="$(perRun "random-$memory")" -v r="$(perRun reader)" -v a1="$(perRun "a1-$memory")" \
    -v a2="$(perRun "a2-$memory")" -v label="$label" 'BEGIN {
    printf "  PATCHER, %-11s 4 MiB random  %6d ms   ratio to READER %.1f  (target 1.5)\n", \
      label, p, p / r
    printf "  PATCHER, %-11s 1 MiB of A    %6d ms\n", label, a1
    printf "  PATCHER, %-11s 2 MiB of A    %6d ms   ratio 2 MiB / 1 MiB %.2f  (target 2.2)\n", \
      label, a2, a2 / a1
  }'
done
