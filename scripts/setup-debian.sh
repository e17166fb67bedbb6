#!/usr/bin/env bash
# Installs, quietly and only when missing, the Debian packages that building and testing
# need. Runs apt-get as root (directly, or through sudo for another user).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3 binutils
  googletest libgtest-dev libbenchmark-dev
  libasound2-dev libasound2-plugins alsa-utils pulseaudio pulseaudio-utils
  sox ffmpeg time
  g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
)
if [ "${G711_WINDOWS:-1}" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
