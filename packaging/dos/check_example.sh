#!/usr/bin/env bash
# Runs the DOS kit's EXAMPLE.BAT twice in a copy of the example game, inside the emulator, as a
# DOS user would: the first run applies the patch and debriefs, the second is asked, answers n,
# and the batch file tells that from IF ERRORLEVEL; both print the debriefing.
#   check_example.sh DOSRUN CAPTURE.EXE EXAMPLE.BAT PATCHER.EXE DEBRIEF.EXE EXAMPLE_DIR REPORT
set -euo pipefail
mapfile -t paths < <(realpath -- "$@")
dosrun=${paths[0]} capture=${paths[1]} batch=${paths[2]} patcher=${paths[3]}
debrief=${paths[4]} example=${paths[5]} report=${paths[6]}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -R "$example" "$scratch/game"
export DOSRUN_TOOLS="$patcher $debrief"

crlf() { sed 's/$/\r/'; }
banner="Corvane patching program V1.0
Writes replacement bytes where a byte template first occurs in a file

"
first="$banner
Loading template PATCH\\EASY.TPL

Looking for template PATCH\\EASY.TPL inside file MISSION.EXE
.....
Found template PATCH\\EASY.TPL at offset 41234

Replacement: PATCH\\EASY.NEW
.

Patch completed
The example patch is applied."
second="$banner"$'\a'"Warning! This patch has already been executed.
Proceed? (Y/N) The example patch was applied before and is left as it is."

# Runs the batch file with the given answer and compares both streams with the expected text.
check() {
  local name=$1 answer=$2 expected=$3 status=0
  (cd "$scratch/game" && printf '%s' "$answer" | "$dosrun" "$capture" "$batch" \
     >"$scratch/out" 2>"$scratch/err") || status=$?
  { printf '%s\n' "$expected" | crlf; crlf <"$report"; } >"$scratch/expected"
  if [[ $status -ne 0 ]] || ! cmp -s "$scratch/expected" "$scratch/out" ||
     [[ -s $scratch/err ]]; then
    echo "$name run of EXAMPLE.BAT: status $status, standard output:" >&2
    od -c "$scratch/out" >&2
    echo "expected:" >&2
    od -c "$scratch/expected" >&2
    echo "standard error:" >&2
    cat "$scratch/err" >&2
    exit 1
  fi
  echo "$name run of EXAMPLE.BAT as expected"
}

cp "$scratch/game/MISSION.EXE" "$scratch/unpatched"
check first "" "$first"
if cmp -s "$scratch/game/MISSION.EXE" "$scratch/unpatched"; then
  echo "EXAMPLE.BAT left MISSION.EXE unpatched" >&2
  exit 1
fi
cp "$scratch/game/MISSION.EXE" "$scratch/patched"
check second $'n\r\n' "$second"
cmp "$scratch/game/MISSION.EXE" "$scratch/patched"
records=$(grep -c '^\[easy=YES\]' "$scratch/game/PATCH.LOG")
if [[ $records -ne 1 ]]; then
  echo "PATCH.LOG holds $records records of the patch, expected 1" >&2
  exit 1
fi
