#!/bin/sh
# Makes the kit's archive, unpacks it into an empty directory and runs debrief on the example
# game directory inside it, as a new user would; checks the archive holds what the kit promises.
#   check_archive.sh --cpack CPACK --cmake CMAKE --config CPackConfig.cmake --generator TGZ|ZIP
#     --programs DIR --example DIR [--suffix .exe] --report EXPECTED.txt [--crlf]
#     [--file PATH]... [--patch "TEMPLATE SEARCHED SIZE TARGET REPLACEMENT NAME"] [-- RUNNER...]
# DIRs and PATHs are relative to the archive's top; RUNNER (wine) runs the programs. With
# --patch, patcher applies that patch in the example, then is refused the same patch again.
set -eu

suffix="" crlf=no files="" patch=""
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
    --crlf) crlf=yes; shift ;;
    --file) files="$files $2"; shift 2 ;;
    --patch) patch=$2; shift 2 ;;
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

expected="$scratch/expected"
if [ $crlf = yes ]; then
  sed 's/$/\r/' "$report" >"$expected"
else
  cp "$report" "$expected"
fi
(cd "$top/$example" && "$@" "$top/$programs/debrief$suffix" >"$scratch/out" 2>"$scratch/err") || {
  echo "debrief failed with status $? in the unpacked example" >&2
  cat "$scratch/err" >&2
  exit 1
}
if ! cmp -s "$expected" "$scratch/out" || [ -s "$scratch/err" ]; then
  echo "debrief on the unpacked example wrote, on standard output:" >&2
  od -c "$scratch/out" >&2
  echo "expected:" >&2
  od -c "$expected" >&2
  echo "standard error:" >&2
  cat "$scratch/err" >&2
  exit 1
fi
echo "debrief runs on the unpacked example"

[ -n "$patch" ] || exit 0
# shellcheck disable=SC2086 # the patch's six arguments are split on purpose
set -- "$@" "$top/$programs/patcher$suffix" $patch
target=$(echo "$patch" | cut -d' ' -f4)
cd "$top/$example"
cp "$target" "$scratch/before"
if ! "$@" </dev/null >"$scratch/out" 2>"$scratch/err"; then
  echo "patcher failed on the unpacked example:" >&2
  cat "$scratch/out" "$scratch/err" >&2
  exit 1
fi
if cmp -s "$target" "$scratch/before" || ! grep -q "Patch completed" "$scratch/out" ||
   ! grep -q "^\[$(echo "$patch" | cut -d' ' -f6)=YES\]" patch.log; then
  echo "patcher on the unpacked example did not patch $target and record it:" >&2
  cat "$scratch/out" "$scratch/err" >&2
  exit 1
fi
cp "$target" "$scratch/after"
status=0
echo n | "$@" >"$scratch/out" 2>&1 || status=$?
if [ $status -ne 3 ] || ! cmp -s "$target" "$scratch/after"; then
  echo "patcher did not refuse the patch a second time (status $status):" >&2
  cat "$scratch/out" >&2
  exit 1
fi
echo "patcher applies the example's patch once"
