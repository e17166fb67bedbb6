#!/usr/bin/env bash
# Every test: the optimised build, an AddressSanitizer + UBSan build, a ThreadSanitizer
# build of the threaded tests, 32-bit ARM and big-endian s390x builds under qemu, and the
# Windows DLL (64-bit under wine; 32-bit built and its module checked).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

for preset in default asan tsan linux-armhf linux-s390x; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "== windows-x86 (module check)"
cmake --preset windows-x86 -DG711_BUILD_TESTS=OFF >/dev/null
cmake --build --preset windows-x86
(cd tests && G711_WINDOWS_DLL="$PWD/../build/windows-x86/bin/KestromAudioG711EVC.dll" \
  G711_OBJDUMP=i686-w64-mingw32-objdump python3 -m unittest test_windows.Module)

echo "== windows-x64 (under wine)"
WINEPREFIX=$(mktemp -d /tmp/g711-wine.XXXXXX)
# wine stores Windows names as Unix names in the locale's charset, which must be UTF-8.
export WINEPREFIX WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
stop_wine() { wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"; }
trap stop_wine EXIT
# A warm wine server keeps each test from waiting seconds for wine's helpers.
( wineserver -p && wine cmd /c exit ) </dev/null >/dev/null 2>&1
cmake --preset windows-x64 -DG711_LINUX_TOOL="$PWD/build/default/tools/g711" >/dev/null
cmake --build --preset windows-x64
ctest --preset windows-x64

