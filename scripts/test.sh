#!/usr/bin/env bash
# Every test of every preset: the optimised build, AddressSanitizer + UBSan, ThreadSanitizer
# on the threaded tests, 32-bit ARM and big-endian s390x under qemu, and the Windows DLL and
# g711.exe, 64-bit and 32-bit, under wine. Each build's output is kept in build/logs and
# shown only when something fails; the run ends on a table of every preset's tests and the
# line "tests: N passed, M failed".
#   scripts/test.sh PRESET...                 only the presets named (the Windows ones build
#                                             the default preset's g711 to compare with)
#   G711_BUILD_PREFIX=NAME- scripts/test.sh   builds in build/NAME-PRESET instead of build/PRESET
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
root=$PWD
prefix=${G711_BUILD_PREFIX:-}
# The prefix names folders inside build/ that each run empties: a plain name only.
case $prefix in */*|.|..) echo "test.sh: G711_BUILD_PREFIX must be a plain name, not '$prefix'" >&2; exit 2 ;; esac
started=$SECONDS

linux_presets=(default asan tsan linux-armhf linux-s390x)
windows_presets=(windows-x64 windows-x86)
all_presets=("${linux_presets[@]}" "${windows_presets[@]}")
declare -A wanted
for preset in "$@"; do
  if ! printf '%s\n' "${all_presets[@]}" | grep -qxF -- "$preset"; then
    echo "test.sh: no preset '$preset'; the presets: ${all_presets[*]}" >&2
    exit 2
  fi
  wanted[$preset]=1
done
if [ $# -eq 0 ]; then
  for preset in "${all_presets[@]}"; do wanted[$preset]=1; done
fi

scripts/setup-debian.sh test || { echo "tests: 0 passed, 0 failed (set-up failed)"; exit 1; }

# Nothing outside build/: Python writes no cache into the source tree, and every program the
# tests run (wine, fontconfig, lintian, audio clients) has its home, its XDG folders and its
# temporary folder here, emptied at each run.
home=$root/build/${prefix}home
export PYTHONDONTWRITEBYTECODE=1 PULSE_COOKIE=$root/build/${prefix}pulse-cookie \
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_STATE_HOME=$home/.local/state XDG_CACHE_HOME=$home/.cache \
  XDG_RUNTIME_DIR=$root/build/${prefix}run TMPDIR=$root/build/${prefix}tmp
rm -rf "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
mkdir -p "$HOME" "$TMPDIR" && mkdir -m 700 "$XDG_RUNTIME_DIR"
logs=build/${prefix}logs
mkdir -p "$logs"
# ctest --preset reads the preset's build folder, whatever --test-dir says: with a prefix,
# ctest runs from a copy of the presets whose build folders carry it.
test_presets=$root
if [ -n "$prefix" ]; then
  test_presets=$root/build/${prefix}presets
  mkdir -p "$test_presets"
  python3 - "$root" "$prefix" "$test_presets/CMakePresets.json" <<'PYTHON' || exit 2
import json, sys
root, prefix, out = sys.argv[1:]
with open(root + "/CMakePresets.json") as f:
    presets = json.load(f)
for p in presets["configurePresets"]:
    p["binaryDir"] = "%s/build/%s%s" % (root, prefix, p["name"])
with open(out, "w") as f:
    f.write(json.dumps(presets, indent=2).replace("${sourceDir}", root))
PYTHON
fi

presets=()
declare -A passed failed note
failed_presets=()

# Each failing test's name, ctest's reason, and the first lines of its own output that say
# why, read from ctest's JUnit file (the reasons from its text output).
failure_lines() {
  python3 - "$1" "$2" <<'PYTHON'
import re, sys
import xml.etree.ElementTree as ET

junit, text = sys.argv[1], sys.argv[2]
reasons = {}
with open(text, errors="replace") as f:
    for line in f:
        m = re.match(r"\s*\d+ - (.+) \(([^()]+)\)\s*$", line)
        if m:
            reasons[m.group(1)] = m.group(2)
try:
    cases = ET.parse(junit).getroot().iter("testcase")
except (OSError, ET.ParseError) as e:
    sys.exit("   (no JUnit results: %s)" % e)
why = re.compile(r"^(FAIL|ERROR): |: Failure$|^Expected|^  Actual|Which is:|^\w*(Error|Exception)\b|"
                 r"Assertion|: error|^error:|^skipped: |^E: ")
noise = re.compile(r"^-+$|^=+$|^Traceback|^\s+File \"|^\s*$")
shown = 0
for case in cases:
    name = case.get("name", "?")
    skipped = case.find("skipped")
    real_skip = skipped is not None and re.match(r"SKIP_|Disabled", skipped.get("message", ""))
    if case.get("status") == "fail" or (case.get("status") == "notrun" and not real_skip):
        shown += 1
        if shown > 20:
            print("   (more failing tests in the full output)")
            break
        print("   FAILED %s (%s)" % (name, reasons.get(name, case.get("status"))))
        out = (case.findtext("system-out") or "").splitlines()
        first = next((i for i, line in enumerate(out) if why.search(line)), None)
        if first is None:
            picked = [line for line in out if not noise.search(line)][-3:]
        else:
            picked = [line for line in out[first:] if not noise.search(line)][:5]
        for line in picked:
            print("   | " + line[:200])
PYTHON
}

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
  rm -f "$log.junit.xml"
  (cd "$test_presets" && ctest --preset "$preset" --output-junit "$root/$log.junit.xml") >"$log.test.txt" 2>&1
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
    failure_lines "$log.junit.xml" "$log.test.txt"
    echo "   (full output: $log.test.txt)"
  fi
}

for preset in "${linux_presets[@]}"; do
  [ -n "${wanted[$preset]:-}" ] && run_preset "$preset"
done

# The Windows tests compare with the default preset's Linux g711: without the default preset
# in this run, its tool alone is built (or the one already built is used).
linux_tool=$root/build/${prefix}default/tools/g711
windows=no
for preset in "${windows_presets[@]}"; do
  [ -n "${wanted[$preset]:-}" ] && windows=yes
done
if [ "$windows" = yes ] && [ -z "${wanted[default]:-}" ] && [ ! -x "$linux_tool" ]; then
  echo "== default      building its g711 for the Windows tests to compare with"
  if ! { cmake --preset default -B "build/${prefix}default" && cmake --build "build/${prefix}default" --target g711; } \
       >"$logs/default-tool.txt" 2>&1; then
    tail -n 30 "$logs/default-tool.txt"
    echo "   the Windows presets need the default preset's tools/g711 (see $logs/default-tool.txt)"
  fi
fi

if [ "$windows" = yes ]; then
  # The Windows presets run under wine, in a prefix of our own inside build/. A warm wine
  # server keeps each test (and test discovery at build time) from waiting for wine's helpers.
  export WINEPREFIX=$root/build/${prefix}wine WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  # Debian 13's wineserver (wine 10) aborts with "free(): invalid pointer" whenever TMPDIR
  # is set, and wine keeps its server folder under /tmp whatever TMPDIR says: wine and the
  # tests that start it get TMP instead, which Python's tempfile reads as well, and
  # stop_wine removes the server folder.
  export TMP=$TMPDIR
  unset TMPDIR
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
  for preset in "${windows_presets[@]}"; do
    [ -n "${wanted[$preset]:-}" ] && LANG=C.UTF-8 LC_ALL=C.UTF-8 run_preset "$preset" -DG711_LINUX_TOOL="$linux_tool"
  done
  stop_wine
  trap - EXIT
  export TMPDIR=$TMP
  unset TMP
fi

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
