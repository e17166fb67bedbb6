#!/usr/bin/env bash
# Every test of every preset: the optimised build, AddressSanitizer + UBSan, ThreadSanitizer
# on the threaded tests, 32-bit ARM and big-endian s390x under qemu, and the Windows DLL and
# g711.exe, 64-bit and 32-bit, under wine. Each build's output is kept in build/logs and
# shown only when something fails; the run ends on a table of every preset's tests and the
# line "tests: N passed, M failed".
#   G711_BUILD_PREFIX=NAME- scripts/test.sh   builds in build/NAME-PRESET instead of build/PRESET
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=${G711_BUILD_PREFIX:-}
started=$SECONDS

scripts/setup-debian.sh test || { echo "tests: 0 passed, 0 failed (set-up failed)"; exit 1; }

# Nothing outside build/: Python writes no cache into the source tree, and audio clients
# keep their cookie here instead of in the runner's home.
export PYTHONDONTWRITEBYTECODE=1 PULSE_COOKIE=$root/build/${prefix}pulse-cookie
logs=build/${prefix}logs
mkdir -p "$logs"

presets=()
declare -A passed failed note
failed_presets=()

# Configures, builds and tests one preset, with its output in $logs/PRESET.*.
run_preset() {
  local preset=$1; shift
  local dir=build/$prefix$preset log=$logs/$preset t0=$SECONDS
  presets+=("$preset")
  passed[$preset]=0; failed[$preset]=0; note[$preset]=""
  printf '== %-12s configuring and building in %s\n' "$preset" "$dir"
  if ! cmake --preset "$preset" -B "$dir" "$@" >"$log.configure.txt" 2>&1; then
    tail -n 30 "$log.configure.txt"
    note[$preset]="configure failed"; failed_presets+=("$preset"); return
  fi
  if ! cmake --build "$dir" >"$log.build.txt" 2>&1; then
    grep -E -A3 'error|FAILED:' "$log.build.txt" | head -n 60
    note[$preset]="build failed"; failed_presets+=("$preset"); return
  fi
  local steps warnings
  steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$log.build.txt")
  warnings=$(grep -c 'warning:' "$log.build.txt")
  printf '   built: %d steps, %d warnings\n' "$steps" "$warnings"
  [ "$warnings" -gt 0 ] && grep 'warning:' "$log.build.txt" | head -n 10
  ctest --preset "$preset" --test-dir "$dir" >"$log.test.txt" 2>&1
  local line total bad
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log.test.txt" | tail -n 1)
  if [ -z "$line" ]; then
    tail -n 20 "$log.test.txt"
    note[$preset]="no tests ran"; failed_presets+=("$preset"); return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed[$preset]=$((total - bad)); failed[$preset]=$bad
  # A test that cannot run here says why (the package install test without root).
  local skipped
  skipped=$(grep -h '^skipped: ' "$dir"/Testing/Temporary/LastTest*.log 2>/dev/null | sort -u)
  [ -n "$skipped" ] && { note[$preset]="some skipped"; sed 's/^/   /' <<<"$skipped"; }
  printf '   tests: %d passed, %d failed (%d s)\n' "$((total - bad))" "$bad" "$((SECONDS - t0))"
  if [ "$bad" -gt 0 ]; then
    failed_presets+=("$preset")
    sed -n '/The following tests FAILED/,$p' "$log.test.txt"
    # Why, in brief: the first failure lines of the tests' own output.
    grep -E -m 12 'FAIL:|ERROR:|Error:|Failure|Expected|Traceback|Assertion|: error' "$log.test.txt" | cut -c 1-200 | sed 's/^/   | /'
    echo "   (full output: $log.test.txt)"
  fi
}

for preset in default asan tsan linux-armhf linux-s390x; do
  run_preset "$preset"
done

# The Windows presets run under wine, in a prefix of our own inside build/. A warm wine
# server keeps each test (and test discovery at build time) from waiting for wine's helpers.
export WINEPREFIX=$root/build/${prefix}wine WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
stop_wine() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  exec 9>&-
  rm -f "$WINEPREFIX/desktop-hold"
  # The server's folder is server-DEVICE-INODE of the prefix, under the temporary folder
  # that the prefix's "wineserver" file names (Debian's wine), or /tmp/.wine-UID: remove
  # ours, and no other.
  local id top
  id=$(stat -c 'server-%D-' "$WINEPREFIX")$(printf '%x' "$(stat -c %i "$WINEPREFIX")")
  for top in "${TMPDIR:-/tmp}/$(cat "$WINEPREFIX/wineserver" 2>/dev/null)" "/tmp/.wine-$(id -u)"; do
    [ -d "$top/$id" ] || continue
    rm -rf "${top:?}/$id"
    rmdir "$top" 2>/dev/null
  done
  return 0
}
trap stop_wine EXIT
# wine stores Windows names as Unix names in the locale's charset, which must be UTF-8.
# wine's desktop process starts for the first window (winmm makes one for a recording) and
# ends soon after the last process that used the desktop: on a busy machine a test that
# makes its window while the desktop starts or ends gets none, and no audio device. A cmd
# that waits on a FIFO only this script holds open keeps the desktop for the whole run.
echo "== wine: starting a server for the prefix $WINEPREFIX"
desktop_hold=$WINEPREFIX/desktop-hold
rm -f "$desktop_hold" && mkfifo "$desktop_hold" && exec 9<>"$desktop_hold"
( export LANG=C.UTF-8 LC_ALL=C.UTF-8
  wineserver -p && { wine cmd /k <"$desktop_hold" 9>&- & } && wine cmd /c exit ) </dev/null >/dev/null 2>&1
for preset in windows-x64 windows-x86; do
  LANG=C.UTF-8 LC_ALL=C.UTF-8 run_preset "$preset" -DG711_LINUX_TOOL="$root/build/${prefix}default/tools/g711"
done
stop_wine
trap - EXIT

echo
printf '%-14s %7s %7s  %s\n' preset passed failed ""
total_passed=0; total_failed=0
for preset in "${presets[@]}"; do
  printf '%-14s %7d %7d  %s\n' "$preset" "${passed[$preset]}" "${failed[$preset]}" "${note[$preset]}"
  total_passed=$((total_passed + passed[$preset])); total_failed=$((total_failed + failed[$preset]))
done
echo "(took $((SECONDS - started)) s; logs in $logs)"
if [ ${#failed_presets[@]} -gt 0 ]; then
  echo "failed: ${failed_presets[*]}"
  # A preset that did not build counts as one failure.
  for preset in "${failed_presets[@]}"; do
    [ -n "${note[$preset]}" ] && total_failed=$((total_failed + 1))
  done
fi
echo "tests: $total_passed passed, $total_failed failed"
[ ${#failed_presets[@]} -eq 0 ]
