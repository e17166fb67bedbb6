#!/usr/bin/env bash
# Installs, only when missing, the Debian packages a job needs, and says what it is doing:
#   setup-debian.sh demo    building the library and the g711 tool, and the demo's sox
#   setup-debian.sh [test]  what scripts/test.sh uses: compilers and emulators of every
#                           preset, and the programs the tests read our files with
#   setup-debian.sh bench   the test set plus Google Benchmark and GNU time
#   setup-debian.sh package the demo set plus what scripts/package.sh runs for the .debs
# Runs apt-get as root (directly, or through sudo for another user).
set -euo pipefail

mode=${1:-test}
packages=(cmake ninja-build g++ pkg-config python3 libasound2-dev libsndfile1-dev libsoxr-dev sox man-db)
# What scripts/package.sh runs for the .debs; the tests run it too, so the test set has all of it.
package_tools=(dpkg-dev file binutils python3-venv python3-dev python3-setuptools python3-wheel)
case "$mode" in
  demo) ;;
  package) packages+=("${package_tools[@]}") ;;
  test|bench)
    packages+=(
      "${package_tools[@]}"
      groff-base googletest                   # the manual page, GoogleTest's sources
      libspandsp-dev                          # G.711's transcoding tables, an oracle (python3: audioop)
      pulseaudio libasound2-plugins ffmpeg    # a private audio server for the recorder; a reader
      python3-build python3-numpy python3-distributed  # the Python module's build and its tests
      g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
      wine wine64 wine32:i386 libasound2-plugins:i386
      libpcap-dev tshark python3-scapy        # g711 rtp's captures, and Wireshark's figures for them
      clang libclang-rt-14-dev                # the capture parser's libFuzzer target
      abigail-tools lintian                   # the ABI check; the packages' lintian
      debootstrap diffoscope-minimal          # the install test's root; the two-build comparison
    )
    [ "$mode" = bench ] && packages+=(libbenchmark-dev time)
    ;;
  *) echo "usage: setup-debian.sh [demo|test|bench|package]" >&2; exit 2 ;;
esac

# dpkg can leave a terminal in raw mode while it runs, where a bare line feed does not
# return to the left margin: end each line with a carriage return too there.
eol=$'\n'
[ -t 1 ] && eol=$'\r\n'
say() { printf 'setup: %s%s' "$*" "$eol"; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  say "every package for '$mode' is installed"
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 package architecture to dpkg for 32-bit wine (this stays on the machine)"
  "${sudo[@]}" dpkg --add-architecture i386
fi
say "installing ${#missing[@]} packages: ${missing[*]}"
say "reading the package lists"
# Another apt-get (an unattended upgrade, say) may hold dpkg's locks: wait up to 5 minutes.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq </dev/null
# apt's status lines give the progress; print one line at each tenth of the way.
last=-1
while IFS=: read -r kind _ percent message; do
  case "$kind" in
    dlstatus|pmstatus) ;;
    *) continue ;;
  esac
  step=${percent%%.*}
  step=$(( step / 10 ))
  [ "$kind" = pmstatus ] && step=$(( step + 100 ))  # downloads first, then installs
  if [ "$step" -gt "$last" ]; then
    last=$step
    say "$(printf '%s %3d%%  %s' "$([ "$kind" = dlstatus ] && echo downloading || echo installing)" \
      "${percent%%.*}" "$message")"
  fi
# apt and dpkg are kept off the terminal: no input from it, their output set aside.
done < <("${sudo[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 -o APT::Status-Fd=3 "${missing[@]}" \
           3>&1 </dev/null >/dev/null 2>/tmp/setup-debian.$$.err || cat /tmp/setup-debian.$$.err >&2)
rm -f /tmp/setup-debian.$$.err
for p in "${missing[@]}"; do
  if ! installed "$p"; then
    say "$p did not install" >&2
    exit 1
  fi
done
say "done"
