#!/usr/bin/env bash
# Run as root by test_install_root.py: makes a clean Debian root (bookworm or trixie) with
# debootstrap from Debian's mirror, installs the packages there with apt (which brings
# their dependencies), uses them as a user would, removes them and lists any file they
# left behind. The root is removed at the end, whatever happens.
#   install_root.sh SUITE ROOT DEBS_DIR WORK_DIR
# WORK_DIR holds in.raw, the consumer sources and root_python_check.py; the outputs come
# back into it.
set -euo pipefail
suite=$1 root=$2 debs=$3 work=$4
# debootstrap, chroot and mount are in the system folders, which a user's PATH lacks.
export PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" -eq 0 ] || { echo "install_root.sh: needs root" >&2; exit 1; }
case $suite in bookworm|trixie) ;; *) echo "install_root.sh: unknown suite $suite" >&2; exit 1 ;; esac
case $root in */build/*) ;; *) echo "install_root.sh: $root is not under a build folder" >&2; exit 1 ;; esac

cleanup() { rm -rf --one-file-system "$root"; }
trap cleanup EXIT
cleanup
# The machine's configured mirror, in either of apt's formats (a root made by debootstrap
# has only the one-line sources.list); a missing file is no failure.
mirror=$( { sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true
            sed -n 's/^deb  *\(\[[^]]*\]  *\)\{0,1\}\([^ ]*\).*/\2/p' /etc/apt/sources.list 2>/dev/null || true; } | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
echo "debootstrap: $suite from $mirror"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 20 "$root.debootstrap.log"; exit 1; }

mkdir -p "$root/tmp/debs" "$root/tmp/work"
cp "$debs"/*.deb "$root/tmp/debs/"
cp -r "$work"/. "$root/tmp/work/"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# What runs inside the root.
cat >"$root/tmp/inside.sh" <<'INSIDE'
set -eu
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin
# The caller's home and temporary folders (inside its build folder) do not exist in here.
unset TMPDIR XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME; export HOME=/root
cd /tmp/work
for f in $(cd /tmp/debs && ls); do
  dpkg-deb -c /tmp/debs/$f | awk '{print $6}' | sed 's|^\.||' | grep -v '/$' >>/tmp/files
done
for f in $(cat /tmp/files); do
  [ ! -e "$f" ] || { echo "before install, already there: $f"; exit 1; }
done
apt-get update -qq
apt-get install -y -qq --no-install-recommends /tmp/debs/*.deb >/tmp/apt-install.log 2>&1 ||
  { tail -n 20 /tmp/apt-install.log; exit 1; }
names=$(for f in /tmp/debs/*.deb; do dpkg-deb -f "$f" Package; done | sort | tr '\n' ' ')
echo "installed: $(dpkg-query -W -f='${Package} ' $names)"
echo "which: $(command -v g711)"
g711 --version | sed 's/^/version: /'
# The library's progress lines go to a standard output that is not a terminal.
g711 -q encode in.raw out.alaw >/dev/null
g711 -q decode out.alaw out.wav >/dev/null
g711 -q convert --to ulaw out.wav out.ul
echo "converted: encode decode convert"
# man, and the builders for the two consumer programs, from Debian.
apt-get install -y -qq --no-install-recommends man-db gcc libc6-dev pkg-config cmake make >/tmp/apt-tools.log 2>&1 ||
  { tail -n 20 /tmp/apt-tools.log; exit 1; }
# The Python module, where it was packaged, imported by the root's python3 as a user's
# program would, with numpy from Debian, writing its bytecode (which purge must remove too).
case " $names " in *" python3-g711 "*)
  apt-get install -y -qq --no-install-recommends python3-numpy >/tmp/apt-numpy.log 2>&1 ||
    { tail -n 20 /tmp/apt-numpy.log; exit 1; }
  env -u PYTHONDONTWRITEBYTECODE python3 root_python_check.py ;;
esac
man -P cat g711 >/tmp/man.txt 2>/tmp/man.err || { cat /tmp/man.err; exit 1; }
grep -q 'encode, decode and record' /tmp/man.txt || { echo "man g711: not the page"; exit 1; }
echo "man: $(grep -c . /tmp/man.txt) lines of g711(1)"
cc consumer.c $(pkg-config --cflags --libs kestrom-audio-g711) -o pc-consumer
echo "pkg-config consumer: $(./pc-consumer)"
cmake -S . -B cmake-build >/tmp/cmake.log 2>&1 && cmake --build cmake-build >>/tmp/cmake.log 2>&1 ||
  { tail -n 20 /tmp/cmake.log; exit 1; }
echo "cmake consumer: $(cmake-build/consumer)"
apt-get purge -y -qq $names >/tmp/apt-purge.log 2>&1 ||
  { tail -n 20 /tmp/apt-purge.log; exit 1; }
left=0
for f in $(cat /tmp/files); do
  if [ -e "$f" ] || [ -L "$f" ]; then echo "left behind: $f"; left=1; fi
done
for d in /usr/share/doc/g711-tools /usr/share/doc/libkestromaudiog711evc1 \
         /usr/share/doc/libkestromaudiog711evc-dev /usr/lib/x86_64-linux-gnu/cmake/KestromAudioG711EVC \
         /usr/share/doc/python3-g711 /usr/lib/python3/dist-packages/g711; do
  if [ -e "$d" ]; then echo "left behind: $d"; left=1; fi
done
[ "$left" = 0 ] && echo "removed: no file left behind"
[ "$left" = 0 ]
INSIDE

# /proc and /dev for apt and the compilers, mounted in a namespace of this run's own so
# that nothing stays mounted after it.
unshare -m --propagation private sh -c '
  mount --bind /proc "$1/proc" && mount --bind /dev "$1/dev" && chroot "$1" sh /tmp/inside.sh' sh "$root"
cp "$root/tmp/work/out.alaw" "$root/tmp/work/out.wav" "$root/tmp/work/out.ul" "$work/"
