#!/usr/bin/env bash
# Builds and packages a release, reproducibly:
#   OUT/*.deb                        the library (named after its SONAME), its -dev package
#                                    and the tools, from CPack; python3-g711, the Python
#                                    module, from its wheel
#   OUT/kestrom-g711-V.tgz           the JavaScript package (npm pack), where the wasm32
#                                    toolchain, node and npm are present
#   OUT/KestromAudioG711EVC-V-windows.zip   the DLL, import library and .def (x64 and x86),
#                                    the header, g711.exe, the README, docs/ and the licences
#   scripts/package.sh [--work DIR] [--no-windows] [OUT]
# It installs what the .debs need first (scripts/setup-debian.sh package); the zip needs
# MinGW-w64 (scripts/setup-debian.sh test installs it) and is left out without it.
# OUT is build/packages by default, DIR (the build folders) build/package-work. Two runs
# of one commit, in any folders, give the same bytes: the time is the commit's, paths in
# the binaries are relative, there is no RUNPATH, and the zip's entries are in a fixed
# order with fixed times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/package-work
out=$root/build/packages
windows=1
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --no-windows) windows=0; shift ;;
    -*) echo "usage: package.sh [--work DIR] [--no-windows] [OUT]" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
mkdir -p "$work" "$out"
work=$(cd "$work" && pwd)
out=$(cd "$out" && pwd)
say() { printf 'package: %s\n' "$*"; }
# The tools' temporary files (the compilers', cpack's, dpkg-deb's) stay in the work folder.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
"$root/scripts/setup-debian.sh" package
if [ "$windows" = 1 ] && ! { command -v x86_64-w64-mingw32-g++-posix && command -v i686-w64-mingw32-g++-posix; } >/dev/null; then
  say "no MinGW-w64 (g++-mingw-w64-x86-64-posix, g++-mingw-w64-i686-posix): the Windows zip is skipped" >&2
  windows=0
fi

# The commit's time stands for the build's everywhere a time is recorded.
if SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then :; else
  say "not a git checkout: the files get the time 1980-01-01" >&2
  SOURCE_DATE_EPOCH=315532800
fi
export SOURCE_DATE_EPOCH
# A fixed locale and umask: messages, sort orders and file modes do not depend on the user.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022
jobs=${G711_PACKAGE_JOBS:-8}
version=$(sed -nE 's/^project\([A-Za-z0-9]+ VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")

# Paths in the binaries as seen from the source and build folders. GCC tries the last
# map first, so the build folder (inside the source folder) is named after it.
prefix_maps() { echo "-ffile-prefix-map=$root=. -ffile-prefix-map=$1=."; }

# --- Debian packages ---
linux=$work/linux
say "building the Debian packages in $linux"
# Debian's hardening flags, with relro and bindnow, as Debian's own packages get them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS) $(prefix_maps "$linux")"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) $(prefix_maps "$linux")"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DG711_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_RPATH=ON \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >"$work/linux.configure.txt"
# cpack refuses a g711-tools without all its commands; say so before the build, not after.
cmake -P "$linux/packaging/check.cmake"
cmake --build "$linux" -j"$jobs" >"$work/linux.build.txt"
# Nothing from an earlier run stays in OUT to be taken for this run's.
rm -f "$out"/*.deb "$out"/KestromAudioG711EVC-*-windows.zip
(cd "$linux" && cpack -G DEB -B "$out" >"$work/linux.cpack.txt") || { cat "$work/linux.cpack.txt"; exit 1; }
rm -rf "$out/_CPack_Packages"

# The Python module's package: its wheel, built by Debian's python3 from a copy of the
# sources, linked to the library built above for the codec (the file conversions are
# compiled in), unpacked where Debian's python3 looks, and packed by dpkg-deb with the
# same fixed time, owners, modes and dependencies from dpkg-shlibdeps.
if [ -f "$root/python/setup.py" ]; then
  py=$work/python
  say "building the Python module's package in $py"
  rm -rf "$py"
  mkdir -p "$py/src" "$py/wheel" "$py/home" "$py/tmp"
  for part in python codec fileconv platform include sources.txt; do cp -R "$root/$part" "$py/src/$part"; done
  rm -rf "$py/src/python/build" "$py/src/python/src/"*.egg-info
  /usr/bin/python3 -m venv --system-site-packages "$py/venv"
  # setuptools 66 (Debian 12) compiles C++ with CFLAGS added to Python's own flags;
  # setuptools 78 (Debian 13) with CXXFLAGS instead of Python's flags, and without them
  # with Python's alone: no prefix maps, so the build folder would be in the debug
  # information and the build ID. CXXFLAGS is therefore Python's flags and ours.
  python_cflags=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("CFLAGS") or "")')
  HOME=$py/home TMPDIR=$py/tmp PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1 \
    CFLAGS="$(dpkg-buildflags --get CFLAGS) $(prefix_maps "$py/src")" \
    CXXFLAGS="$python_cflags $(dpkg-buildflags --get CXXFLAGS) $(prefix_maps "$py/src")" \
    CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)" LDFLAGS="$ldflags" \
    G711_EXTERNAL_CODEC=1 G711_CODEC_INCLUDE_DIR="$py/src/include" G711_CODEC_LIB_DIR="$linux/module" \
    "$py/venv/bin/pip" -v wheel --no-deps --no-build-isolation --no-index -w "$py/wheel" \
    "$py/src/python" >"$work/python.build.txt" 2>&1 || { tail -n 30 "$work/python.build.txt"; exit 1; }
  pkg=python3-g711
  stage=$py/stage
  site=$stage/usr/lib/python3/dist-packages
  mkdir -p "$site" "$stage/DEBIAN" "$stage/usr/share/doc/$pkg"
  (cd "$site" && python3 -m zipfile -e "$py"/wheel/*.whl .)
  # pip's RECORD would list the unstripped file's hash; apt, not pip, owns these files.
  rm -f "$site"/*.dist-info/RECORD
  find "$site" -name '*.so' -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
  cp "$root/packaging/copyright" "$stage/usr/share/doc/$pkg/"
  cp "$linux/packaging/changelog.gz" "$stage/usr/share/doc/$pkg/"
  mkdir -p "$py/shlibs/debian"
  : >"$py/shlibs/debian/control"
  # The library built above, which is not installed here: its package, exactly this
  # release, as the other packages of the run name it.
  echo "libKestromAudioG711EVC 1 libkestromaudiog711evc1 (= $version)" >"$py/shlibs/debian/shlibs.local"
  depends=$(cd "$py/shlibs" && dpkg-shlibdeps -l"$linux/module" -O $(find "$site" -name '*.so') 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')
  cat >"$stage/DEBIAN/control" <<CONTROL
Package: $pkg
Version: $version
Architecture: $(dpkg --print-architecture)
Maintainer: The KestromAudioG711EVC authors <g711@kestrom-audio.example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: python3 (>= 3.11), $depends
Suggests: python3-numpy
Section: python
Priority: optional
Description: G.711 A-law and mu-law codec for Python 3
 The g711 module encodes and decodes G.711 A-law and mu-law audio, with the
 G.711 and rate functions of the audioop module, numpy buffers without copies,
 the codec of libkestromaudiog711evc1 and the library's file conversions.
CONTROL
  # Byte-compiled when installed, and the compiled files removed before removal, as
  # Debian's Python packages do: otherwise an import leaves __pycache__ behind at purge.
  cat >"$stage/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = configure ] && command -v py3compile >/dev/null 2>&1; then
  py3compile -p python3-g711
fi
SCRIPT
  cat >"$stage/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
  py3clean -p python3-g711
else
  rm -rf /usr/lib/python3/dist-packages/g711/__pycache__
fi
SCRIPT
  (cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage/DEBIAN/postinst" "$stage/DEBIAN/prerm"
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/${pkg}_${version}_$(dpkg --print-architecture).deb" >/dev/null
fi

# --- the JavaScript package ---
# The Linux build above laid it out (js/) where the wasm32 toolchain and Node are present;
# npm pack gives its tarball fixed times and owners of its own.
rm -f "$out"/kestrom-g711-*.tgz
if [ -f "$linux/js/package/index.mjs" ] && command -v npm >/dev/null; then
  say "packing the JavaScript package"
  npm_config_cache=$work/npm-cache npm_config_update_notifier=false \
    npm pack --pack-destination "$out" "$linux/js/package" >"$work/npm-pack.txt" 2>&1 || { cat "$work/npm-pack.txt"; exit 1; }
else
  say "no JavaScript package: no wasm32 toolchain, node or npm (see $work/linux.configure.txt)" >&2
fi

# --- the Windows zip ---
if [ "$windows" = 1 ]; then
  name=KestromAudioG711EVC-$version-windows
  stage=$work/zip/$name
  rm -rf "$work/zip"
  mkdir -p "$stage/include" "$stage/licenses"
  for arch in x64 x86; do
    case $arch in x64) toolchain=mingw-w64-x86_64 ;; x86) toolchain=mingw-w64-i686 ;; esac
    dir=$work/windows-$arch
    say "building the Windows $arch DLL and g711.exe in $dir"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DG711_BUILD_TESTS=OFF \
      -DCMAKE_C_FLAGS="$(prefix_maps "$dir")" -DCMAKE_CXX_FLAGS="$(prefix_maps "$dir")" >"$work/windows-$arch.configure.txt"
    cmake --build "$dir" -j"$jobs" >"$work/windows-$arch.build.txt"
    mkdir -p "$stage/$arch"
    cp "$dir/bin/KestromAudioG711EVC.dll" "$dir/bin/g711.exe" "$dir/module/KestromAudioG711EVC.def" "$stage/$arch/"
    cp "$dir/module/libKestromAudioG711EVC.dll.a" "$stage/$arch/"
  done
  cp "$root/include/KestromAudioG711EVC.h" "$stage/include/"
  cp "$root/README.md" "$root/LICENSE" "$stage/"
  cp -R "$root/docs" "$stage/docs"
  # The binaries carry MinGW's libgcc, libstdc++ and winpthreads: their licences as
  # Debian's MinGW packages state them, copied whole.
  cp /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime-libraries.txt"
  cp /usr/share/doc/mingw-w64-common/copyright "$stage/licenses/mingw-w64-and-winpthreads.txt"
  cat >"$stage/licenses/README.txt" <<TEXT
The DLLs and g711.exe are under the MIT licence (../LICENSE). MinGW-w64 links parts of
its runtime into each of them:
  libgcc and libstdc++   GPL-3 (GPL-3) with the GCC Runtime Library Exception 3.1, whose
                         text is in gcc-runtime-libraries.txt
  winpthreads            the MIT (expat) and BSD-3-clause licences in
                         mingw-w64-and-winpthreads.txt
TEXT
  python3 - "$work/zip" "$name" "$out/$name.zip" <<'PY'
import os, sys, time, zipfile
top, name, target = sys.argv[1:]
when = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
paths = []
for folder, dirs, files in os.walk(os.path.join(top, name)):
    paths += [os.path.join(folder, f) for f in files]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for path in sorted(paths):
        info = zipfile.ZipInfo(os.path.relpath(path, top).replace(os.sep, "/"), date_time=when)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        info.external_attr = (0o100755 if path.endswith((".exe", ".dll")) else 0o100644) << 16
        with open(path, "rb") as f:
            z.writestr(info, f.read())
PY
fi
say "made:"
# Only what this run made: with no MinGW there is no zip, and that is no failure.
for made in "$out"/*.deb "$out"/kestrom-g711-*.tgz "$out"/KestromAudioG711EVC-*-windows.zip; do
  [ -e "$made" ] && printf '  %s\n' "${made##*/}"
done
exit 0
