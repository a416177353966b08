#!/bin/sh
# Checks that a Linux archive's programs run on a system without our C library or C++ runtime:
# they are static executables (not static-pie) for the processor the archive is named after, and
# in an empty root holding only the unpacked archive and a copy of the example game, they run
# the example (run_example.sh). The run in the empty root needs root; without it that part is
# skipped, with a message.
#   check_static.sh ARCHIVE.tar.gz EXPECTED_REPORT.txt PATCH_ARGUMENTS.txt [-- EMULATOR WORD...]
# EMULATOR (a static qemu-user, for an archive of another processor) is copied into the root,
# where it runs the programs, with the WORDs (its options) before them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# Absolute, for the run inside the root's directory.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
archive=$(absolute "$1") report=$(absolute "$2") arguments=$(absolute "$3")
shift 3
emulator=""
if [ $# -gt 0 ]; then
  if [ "$1" != -- ] || [ $# -lt 2 ]; then
    echo "check_static.sh: expected -- EMULATOR [WORD]... after the three files" >&2
    exit 2
  fi
  shift
  emulator=$1
  shift
  if [ ! -x "$emulator" ]; then
    echo "check_static.sh: no emulator $emulator (scripts/setup.sh installs qemu-user-static)" >&2
    exit 1
  fi
fi
case "$(basename "$archive")" in
  *-linux-x86_64.tar.gz) machine="Advanced Micro Devices X86-64" ;;
  *-linux-aarch64.tar.gz) machine="AArch64" ;;
  *-linux-armhf.tar.gz) machine="ARM" ;;
  *) echo "check_static.sh: no processor known for $(basename "$archive")" >&2; exit 2 ;;
esac

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
tar -xzf "$archive" -C "$root"
# The archive unpacks into one directory named after it.
kit=$(find "$root" -mindepth 1 -maxdepth 1 -type d)

# From the ELF headers, which read alike for every processor: an executable (a static-pie is a
# shared object) without a loader or a dynamic section, for the archive's machine (and on 32-bit
# ARM for the hard-float ABI).
for program in debrief patcher; do
  readelf -h -l "$kit/bin/$program" >"$root/elf" 2>&1 || true
  if ! grep -q "^ *Type: *EXEC " "$root/elf" || grep -q "^ *INTERP\|^ *DYNAMIC" "$root/elf" ||
     ! grep -q "^ *Machine: *$machine\$" "$root/elf" ||
     { [ "$machine" = ARM ] && ! grep -q "^ *Flags:.*hard-float ABI" "$root/elf"; }; then
    echo "bin/$program of $(basename "$archive") is not a static $machine executable:" >&2
    cat "$root/elf" >&2
    exit 1
  fi
done
rm "$root/elf"
echo "the programs of $(basename "$archive") are static $machine executables"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the run of $(basename "$archive") in an empty root is skipped"
  exit 0
fi
cp -R "$kit/share/doc/missionkit/example/game/." "$root/"
# Inside the root the game directory is / and the programs are under the archive's directory.
inside="/$(basename "$kit")/bin"
# "$@" holds the emulator's words.
if [ -n "$emulator" ]; then
  cp "$emulator" "$root/"
  set -- chroot "$root" "/$(basename "$emulator")" "$@"
else
  set -- chroot "$root"
fi
(cd "$root" && sh "$here/run_example.sh" --debrief "$inside/debrief" --patcher "$inside/patcher" \
  --report "$report" --patch-arguments "$arguments" -- "$@")
echo "$(basename "$archive") runs the example in an empty root"
