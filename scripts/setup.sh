#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and is not yet on this machine.
set -euo pipefail

packages=(cmake make g++ googletest libgtest-dev clang libclang-rt-14-dev clang-format)
# The Windows build: the cross compiler with POSIX threads (std::thread), wine to run its tests,
# scdoc for the man pages.
packages+=(g++-mingw-w64-x86-64-posix wine wine64 scdoc)
# The DOS build: the 32-bit headers and libgcc that g++ -m16 compiles against, and the emulator
# that runs its tests. Not g++-multilib itself: Debian's ARM cross compilers conflict with it.
packages+=(lib32gcc-12-dev lib32stdc++-12-dev libc6-dev-i386 dosbox)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
