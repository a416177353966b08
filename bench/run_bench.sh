#!/usr/bin/env bash
# Times a whole patch run over a large generated file against reading the same file with cat,
# the floor that no program reading the file can beat. Both run with the file in the page cache,
# side by side in one run; the figure to watch is the ratio.
#   bench/run_bench.sh [size in MiB, default 1024] [patcher, default build/release/patcher/patcher]
set -euo pipefail
cd "$(dirname "$0")/.."

mib="${1:-1024}"
patcher="${2:-$PWD/build/release/patcher/patcher}"
rounds=5
if [ ! -x "$patcher" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target patcher >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Random data with the template in its last MiB, so the whole file is searched.
head -c "$((mib * 1024 * 1024 - 1024 * 1024))" /dev/urandom > big.img
printf 'TEMPLATE-AT-END!' > tmpl.bin
printf 'REPLACED-AT-END!' > repl.bin
{ head -c 4096 /dev/urandom; cat tmpl.bin; head -c "$((1024 * 1024 - 4096 - 16))" /dev/urandom; } >> big.img
cp big.img target.img

nanoseconds() { date +%s%N; }

# Best of several rounds, in nanoseconds.
best() {
  local best_time=0
  for _ in $(seq "$rounds"); do
    rm -f patch.log
    local start end
    start=$(nanoseconds)
    "$@" >/dev/null 2>&1 </dev/null
    end=$(nanoseconds)
    local took=$((end - start))
    if [ "$best_time" -eq 0 ] || [ "$took" -lt "$best_time" ]; then best_time=$took; fi
  done
  echo "$best_time"
}

cat big.img > /dev/null   # into the page cache
floor=$(best sh -c 'cat big.img > /dev/null')
run=$(best "$patcher" tmpl.bin big.img 16 target.img repl.bin bench)

"$patcher" tmpl.bin big.img 16 target.img repl.bin check >/dev/null
cmp -s <(tail -c $((1024 * 1024 - 4096)) target.img | head -c 16) repl.bin || { echo "patch not applied"; exit 1; }

awk -v mib="$mib" -v floor="$floor" -v run="$run" -v cores="$(nproc)" 'BEGIN {
  printf "file %d MiB, %d cores, best of 5 rounds, page cache warm\n", mib, cores
  printf "  cat FILE > /dev/null   %8.1f ms  %6.2f GB/s\n", floor / 1e6, mib * 1048576 / floor
  printf "  patcher (whole run)    %8.1f ms  %6.2f GB/s\n", run / 1e6, mib * 1048576 / run
  printf "  ratio patcher / cat    %8.2f  (target: 1.5 or less)\n", run / floor
}'
