#!/usr/bin/env bash
# Installs, quietly and only when missing, the Debian packages that the build needs:
#   setup-debian.sh demo   building the library and the g711 tool, and describing a WAV
#   setup-debian.sh        everything the tests and benchmarks use as well
# Runs apt-get as root (directly, or through sudo for another user).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config python3 libasound2-dev libsndfile1-dev libsoxr-dev sox)
if [ "${1:-all}" != demo ]; then
  packages+=(
    binutils googletest libgtest-dev libbenchmark-dev time
    libasound2-plugins alsa-utils pulseaudio pulseaudio-utils ffmpeg
    g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 wine wine64
  )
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
