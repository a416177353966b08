#!/bin/sh
# Makes the kit's archive, unpacks it into an empty directory, checks that it holds what the kit
# promises and runs the programs on the example game directory inside it (run_example.sh).
#   check_archive.sh --cpack CPACK --cmake CMAKE --config CPackConfig.cmake --generator TGZ|ZIP
#     --programs DIR --example DIR [--suffix .exe] --report EXPECTED.txt [--crlf]
#     [--file PATH]... [--patch-arguments FILE] [-- RUNNER...]
# DIRs and PATHs are relative to the archive's top; RUNNER (wine) runs the programs. With
# --patch-arguments, patcher applies that patch in the example, then is refused it again.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

suffix="" crlf="" files="" arguments=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cpack) cpack=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    --config) config=$2; shift 2 ;;
    --generator) generator=$2; shift 2 ;;
    --programs) programs=$2; shift 2 ;;
    --example) example=$2; shift 2 ;;
    --suffix) suffix=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    --crlf) crlf=--crlf; shift ;;
    --file) files="$files $2"; shift 2 ;;
    --patch-arguments) arguments=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "check_archive.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! "$cpack" -G "$generator" --config "$config" -B "$scratch/made" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  exit 1
fi
archive=$(find "$scratch/made" -maxdepth 1 -type f \( -name '*.tar.gz' -o -name '*.zip' \))
echo "archive: $(basename "$archive")"

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && "$cmake" -E tar xf "$archive")
top="$scratch/unpacked"
# A .tar.gz unpacks into one directory named after it; a .zip straight into the directory.
if [ "$generator" = TGZ ]; then
  top=$(find "$top" -mindepth 1 -maxdepth 1 -type d)
fi

status=0
for file in $files; do
  if [ ! -f "$top/$file" ]; then
    echo "missing from the archive: $file" >&2
    status=1
  fi
done
if [ $status -ne 0 ]; then
  (cd "$top" && find . -type f | sort) >&2
  exit 1
fi

if [ -n "$arguments" ]; then
  set -- --patch-arguments "$arguments" -- "$@"
else
  set -- -- "$@"
fi
# shellcheck disable=SC2086 # $crlf is one option or none
(cd "$top/$example" && sh "$here/run_example.sh" --debrief "$top/$programs/debrief$suffix" \
  --patcher "$top/$programs/patcher$suffix" --report "$report" $crlf "$@")
