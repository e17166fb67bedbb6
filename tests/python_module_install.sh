#!/usr/bin/env bash
# Builds the g711 Python module from a copy of its sources and installs it into a virtual
# environment, everything under WORK (in the build tree): pip builds in the source folder
# it is given (build/), and keeps no cache and no files in the runner's home.
#   python_module_install.sh SOURCE_DIR WORK PYTHON
set -euo pipefail
source_dir=$1 work=$2 python=$3

rm -rf "$work/src" "$work/venv"
mkdir -p "$work/src" "$work/home" "$work/tmp"
# The module compiles the library's codec and file conversions in, from beside python/, as
# the library's list of sources (sources.txt) names them.
for dir in python codec fileconv platform include sources.txt; do
  cp -R "$source_dir/$dir" "$work/src/$dir"
done
rm -rf "$work/src/python/build" "$work/src/python/src/"*.egg-info

export HOME=$work/home TMPDIR=$work/tmp XDG_CACHE_HOME=$work/home/.cache
export PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-cache-dir --no-build-isolation --no-index "$work/src/python"
"$work/venv/bin/python" -c 'import g711; print("installed", g711.__file__)'
