#!/usr/bin/env bash
# A Python user's offline route, in plain virtual environments (no system packages) under
# WORK: pip builds the module with the setuptools (and, for a setuptools before 70.1, the
# wheel) that Debian ships as wheels, from a checkout's python/ and from the sdist unpacked
# away from any checkout. Making the sdist must leave python/ as it was. Exits 77 (skipped)
# when those wheels are absent.
#   python_offline_install.sh SOURCE_DIR WORK PYTHON
set -euo pipefail
source_dir=$1 work=$2 python=$3
wheels=/usr/share/python-wheels

setuptools_wheel=$(compgen -G "$wheels/setuptools-*.whl" | head -n 1) || true
if [ -z "$setuptools_wheel" ]; then
  echo "skipped: no setuptools wheel in $wheels (Debian's python3-setuptools-whl)"
  exit 77
fi
# A setuptools without its own bdist_wheel (before 70.1, as Debian 12's) needs wheel's.
if ! "$python" -m zipfile -l "$setuptools_wheel" | grep -q 'setuptools/command/bdist_wheel.py' &&
   ! compgen -G "$wheels/wheel-*.whl" >/dev/null; then
  echo "skipped: no wheel wheel in $wheels (Debian's python3-wheel-whl), which $(basename "$setuptools_wheel") needs"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/src" "$work/home" "$work/tmp" "$work/sdist" "$work/unpacked"
for part in python codec fileconv platform include sources.txt LICENSE; do
  cp -R "$source_dir/$part" "$work/src/$part"
done
rm -rf "$work/src/python/build" "$work/src/python/src/"*.egg-info "$work/src/python/library"

export HOME=$work/home TMPDIR=$work/tmp XDG_CACHE_HOME=$work/home/.cache
export PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
offline=(--no-index --find-links "$wheels")

fail() { echo "FAIL: $*"; exit 1; }

# Encodes 0, -8, 32767 and -32768 with the venv's own module: audioop's A-law codes.
check_module() {
  local venv=$1
  grep -qx 'include-system-site-packages = false' "$venv/pyvenv.cfg" || fail "$venv sees system packages"
  local got
  got=$("$venv/bin/python" -c '
import array, os, sys, g711
assert os.path.realpath(g711.__file__).startswith(os.path.realpath(sys.prefix)), g711.__file__
print(g711.lin2alaw(array.array("h", [0, -8, 32767, -32768]).tobytes(), 2).hex())')
  [ "$got" = d555aa2a ] || fail "$venv: codes $got, not d555aa2a"
  echo "ok: $venv imports g711 and encodes"
}

listing() { (cd "$work/src/python" && find . | LC_ALL=C sort); }

# The sdist, by setuptools' own build hook in a plain venv that has setuptools.
before=$(listing)
"$python" -m venv "$work/build-venv"
"$work/build-venv/bin/pip" install -q "${offline[@]}" setuptools
(cd "$work/src/python" && "$work/build-venv/bin/python" -c \
  'import sys; from setuptools import build_meta; print("sdist:", build_meta.build_sdist(sys.argv[1]))' \
  "$work/sdist") >"$work/sdist.log" 2>&1 || { cat "$work/sdist.log"; fail "no sdist"; }
after=$(listing)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") || true
  fail "making the sdist changed python/"
fi
echo "ok: making the sdist left python/ as it was"
sdist=$(compgen -G "$work/sdist/g711-*.tar.gz")
tar -xzf "$sdist" -C "$work/unpacked"
tree=$(compgen -G "$work/unpacked/g711-*")
# The sdist carries the library's list of sources and every source it names.
[ -f "$tree/library/sources.txt" ] || fail "the sdist has no library/sources.txt"
while read -r source _; do
  case $source in ''|'#'*) continue ;; esac
  for platform in posix win32; do
    [ -f "$tree/library/${source//\{platform\}/$platform}" ] || fail "the sdist lacks ${source//\{platform\}/$platform}"
  done
done <"$tree/library/sources.txt"
echo "ok: the sdist carries sources.txt and every source it names"

# From the checkout's python/, then from the unpacked sdist, which has no checkout around it.
"$python" -m venv "$work/checkout-venv"
"$work/checkout-venv/bin/pip" install -q "${offline[@]}" "$work/src/python"
check_module "$work/checkout-venv"
"$python" -m venv "$work/sdist-venv"
"$work/sdist-venv/bin/pip" install -q "${offline[@]}" "$tree"
check_module "$work/sdist-venv"

leftover=$(find "$work/tmp" -mindepth 1 -maxdepth 1)
[ -z "$leftover" ] || fail "left in the temporary folder: $leftover"
