#!/bin/sh
# Checks that the Linux archive's programs run on a system without our C library or C++ runtime:
# they link nothing dynamically, and in an empty root holding only the unpacked archive and a
# copy of the example game, they run the example (run_example.sh). The run in the empty root
# needs root; without it that part is skipped, with a message.
#   check_static.sh ARCHIVE.tar.gz EXPECTED_REPORT.txt PATCH_ARGUMENTS.txt
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# Absolute, for the run inside the root's directory.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
archive=$(absolute "$1") report=$(absolute "$2") arguments=$(absolute "$3")

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
tar -xzf "$archive" -C "$root"
# The archive unpacks into one directory named after it.
kit=$(find "$root" -mindepth 1 -maxdepth 1 -type d)

for program in debrief patcher; do
  if ldd "$kit/bin/$program" >"$root/ldd" 2>&1 || ! grep -q "not a dynamic executable" "$root/ldd"
  then
    echo "bin/$program of $(basename "$archive") links dynamically:" >&2
    cat "$root/ldd" >&2
    exit 1
  fi
done
rm "$root/ldd"
echo "the programs of $(basename "$archive") are static"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the run of $(basename "$archive") in an empty root is skipped"
  exit 0
fi
cp -R "$kit/share/doc/missionkit/example/game/." "$root/"
# Inside the root the game directory is / and the programs are under the archive's directory.
inside="/$(basename "$kit")/bin"
(cd "$root" && sh "$here/run_example.sh" --debrief "$inside/debrief" --patcher "$inside/patcher" \
  --report "$report" --patch-arguments "$arguments" -- chroot "$root")
echo "$(basename "$archive") runs the example in an empty root"
