#!/usr/bin/env bash
# Unpacks the DOS kit's archive into an empty directory, checks that it holds what the kit
# promises, with README.TXT and EXAMPLE.BAT as DOS text files (check_text.sh), and runs its
# EXAMPLE.BAT (check_example.sh) and README.TXT's session (check_readme_session.sh) on its
# example game in the emulator.
#   check_archive.sh ARCHIVE.zip DOSRUN CAPTURE.EXE REPORT
set -euo pipefail
archive=$1 dosrun=$2 capture=$3 report=$4
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$scratch" && cmake -E tar xf "$archive")
missing=0
for file in PATCHER.EXE DEBRIEF.EXE README.TXT EXAMPLE.BAT example/game/MISSION.EXE \
            example/game/DATAXCHG/GAMEPLAY.OUT example/game/PATCH/EASY.TPL \
            example/game/PATCH/EASY.NEW; do
  if [[ ! -f $scratch/$file ]]; then
    echo "missing from $(basename "$archive"): $file" >&2
    missing=1
  fi
done
if (( missing )); then
  (cd "$scratch" && find . -type f | sort) >&2
  exit 1
fi
"$here/check_text.sh" "$scratch/EXAMPLE.BAT" --readme "$scratch/README.TXT"
"$here/check_example.sh" "$dosrun" "$capture" "$scratch/EXAMPLE.BAT" "$scratch/PATCHER.EXE" \
  "$scratch/DEBRIEF.EXE" "$scratch/example/game" "$report"
"$here/check_readme_session.sh" "$dosrun" "$capture" "$scratch/README.TXT" \
  "$scratch/PATCHER.EXE" "$scratch/DEBRIEF.EXE" "$scratch/example/game"
echo "$(basename "$archive") holds the DOS kit and runs its example"
