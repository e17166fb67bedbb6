#!/usr/bin/env bash
# Builds the g711 extension outside pip, from the sources setup.py takes from the library's
# list (sources.txt), for two checks:
#   module_build_check.sh i686 SOURCE_DIR WORK
#     compiles and links it for 32-bit x86 (g++-i686-linux-gnu, libpython3-dev:i386), every
#     symbol resolved against the i386 libpython; exit 77 (skipped) without them
#   module_build_check.sh ubsan SOURCE_DIR WORK [UNITTEST_ARGS...]
#     builds it under UBSan's alignment and undefined-behaviour checks, stopping at the first
#     report, and runs test_alignment.py (with the arguments given, such as -k decode) with
#     Debian's python3 and the runtime preloaded
set -euo pipefail
mode=$1 source_dir=$2 work=$3
shift 3

rm -rf "$work"
mkdir -p "$work/g711"
# The module's sources from the library's list, as setup.py takes them: the lines tagged
# module, for POSIX.
mapfile -t sources < <(awk '$1 !~ /^#/ && NF > 1 { for (i = 2; i <= NF; i++) if ($i == "module") { sub(/\{platform\}/, "posix", $1); print $1 } }' \
  "$source_dir/sources.txt")
if [ "${#sources[@]}" -eq 0 ]; then
  echo "no module sources in sources.txt" >&2
  exit 1
fi
sources=("python/src/g711/_g711.cpp" "python/src/g711/_audioop.cpp" "${sources[@]}")
flags=(-std=c++17 -O1 -g -fPIC -shared -Wall -Wextra -Werror -fvisibility=hidden -fvisibility-inlines-hidden -ffp-contract=off
       -DPy_LIMITED_API=0x030B0000 -DG711_STATIC -D_FILE_OFFSET_BITS=64 -I. -Iinclude)

cd "$source_dir"
case $mode in
  i686)
    cxx=i686-linux-gnu-g++
    if ! command -v "$cxx" >/dev/null; then
      echo "SKIP: no $cxx (apt-get install g++-i686-linux-gnu)"
      exit 77
    fi
    config=$(ls /usr/include/i386-linux-gnu/python3.*/pyconfig.h 2>/dev/null | sort -V | tail -n 1 || true)
    if [ -z "$config" ]; then
      echo "SKIP: no i386 Python headers (apt-get install libpython3-dev:i386)"
      exit 77
    fi
    version=$(basename "$(dirname "$config")")
    library=/usr/lib/i386-linux-gnu/lib$version.so
    "$cxx" "${flags[@]}" -I"/usr/include/i386-linux-gnu/$version" -I"/usr/include/$version" "${sources[@]}" \
      -o "$work/g711/_g711.abi3.so" -Wl,--no-undefined -Wl,--allow-shlib-undefined "$library"
    # readelf, not file(1), whose wording changes between releases ("Intel 80386", "Intel i386").
    header=$(readelf -h "$work/g711/_g711.abi3.so")
    echo "$header" >&2
    grep -Eq '^ *Class: +ELF32$' <<<"$header" && grep -Eq '^ *Type: +DYN ' <<<"$header" &&
      grep -Eq '^ *Machine: +Intel 80386$' <<<"$header" || { echo "not a 32-bit x86 shared object" >&2; exit 1; }
    echo "built $work/g711/_g711.abi3.so against $version"
    ;;
  ubsan)
    python=/usr/bin/python3
    include=$("$python" -c 'import sysconfig; print(sysconfig.get_path("include"))')
    g++ "${flags[@]}" -fsanitize=alignment,undefined -fno-sanitize-recover=all -I"$include" "${sources[@]}" \
      -o "$work/g711/_g711.abi3.so"
    cp python/src/g711/__init__.py "$work/g711/"
    runtime=$(g++ -print-file-name=libubsan.so.1)
    cd "$source_dir/python/tests"
    LD_PRELOAD=$runtime UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 PYTHONPATH=$work \
      "$python" -c 'import g711, sys; sys.exit(0 if g711.__file__.startswith(sys.argv[1]) else 1)' "$work"
    LD_PRELOAD=$runtime UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 PYTHONPATH=$work \
      "$python" -m unittest -v "$@" test_alignment
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
