#!/usr/bin/env bash
# Installs, only when missing, the Debian packages a job needs, and says what it is doing:
#   setup-debian.sh demo    building the library and the g711 tool, and the demo's sox
#   setup-debian.sh [test]  what scripts/test.sh uses: compilers and emulators of every
#                           preset, and the programs the tests read our files with
#   setup-debian.sh bench   the test set plus Google Benchmark and GNU time
#   setup-debian.sh package the demo set plus what scripts/package.sh runs for the .debs
# The names hold on Debian 12 and 13. Runs apt-get as root (directly, or through sudo for
# another user), and changes nothing before apt has said that every package can be installed.
set -euo pipefail

mode=${1:-test}
packages=(cmake ninja-build g++ pkg-config python3 libasound2-dev libsndfile1-dev libsoxr-dev sox man-db)
# What scripts/package.sh runs for the .debs, and the build dependency of every optional part
# of the tool (record: ALSA; convert: libsndfile and soxr; rtp: libpcap), so that a packaged
# tool has them all. The tests run package.sh too, so the test set has all of it.
package_tools=(dpkg-dev file binutils python3-venv python3-dev python3-setuptools python3-wheel libpcap-dev
               nettle-dev)
optional=()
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
      python3-setuptools-whl python3-wheel-whl mypy    # the module in a plain offline venv; its types
      g++-i686-linux-gnu libpython3-dev:i386  # the module built 32-bit (not gcc-multilib: it
                                              # would remove the other cross compilers)
      g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
      g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
      wine wine64 wine32:i386 libasound2-plugins:i386
      tshark python3-scapy                    # Wireshark's figures for g711 rtp's captures
      clang                                   # the capture parser's libFuzzer target (and below)
      abigail-tools lintian                   # the ABI check; the packages' lintian
      debootstrap diffoscope-minimal          # the install test's root; the two-build comparison
      nodejs                                  # pyright, which checks the Python stubs, and the
                                              # JavaScript package's tests run on it
      wasi-libc lld chromium                  # the codec built to WebAssembly; a real browser
      python3-aiortc                          # a client of audioop, run against the module
    )
    # Clients that not every release has (Debian 13 dropped pydub with audioop): installed
    # where the archive has them, their tests skipped with the reason elsewhere.
    optional+=(python3-pydub)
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

# libFuzzer's runtime and the WebAssembly C++ libraries must be those of the clang that
# Debian's "clang" brings (clang-N: 14 on Debian 12, 19 on Debian 13). Prints their names,
# or nothing when N is unknown yet (clang not installed and no package lists read).
clang_libraries() {
  local depends n
  if installed clang; then
    depends=$(dpkg-query -W -f='${Depends}' clang)
  else
    depends=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: //p')
  fi
  n=$(grep -oE '(^|[ ,])clang-[0-9]+' <<<"$depends" | grep -oE '[0-9]+' | head -n 1) || true
  [ -z "$n" ] || echo "libclang-rt-$n-dev libclang-rt-$n-dev-wasm32 libc++-$n-dev-wasm32"
}

# Whether the package lists read so far offer the package.
available() { apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [^(]'; }

# The packages apt names as the trouble in its output: unknown names, names without a
# candidate, unmet dependencies, and packages dpkg failed on.
apt_failures() {
  sed -nE \
    -e 's/^E: Unable to locate package ([^ ]+).*/\1/p' \
    -e "s/^E: Package '([^']+)' has no installation candidate.*/\1/p" \
    -e "s/^E: Couldn't find any package by [a-z]+ '([^']+)'.*/\1/p" \
    -e "s/^E: Version '[^']*' for '([^']+)' was not found.*/\1/p" \
    -e 's/^ ([^ ]+) : (Pre-)?Depends: .*/\1/p' \
    -e 's/^ ([^ ]+) : (Conflicts|Breaks): .*/\1/p' \
    -e 's/^dpkg: error processing (package|archive) ([^ ]+).*/\2/p' \
    "$1" | sort -u | tr '\n' ' ' | sed 's/ $//'
}

# clang's libraries once its version is known; npm only where no npm command is (Node from
# another source brings its own, and conflicts with Debian's npm package).
versioned=
if [ "$mode" = test ] || [ "$mode" = bench ]; then
  versioned=$(clang_libraries)
  # shellcheck disable=SC2206  # package names, split on purpose
  [ -z "$versioned" ] || packages+=($versioned)
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# An optional package counts as missing only where the archive has it; the lists are read
# again below only when something else is missing.
optional_pending=()
for p in "${optional[@]}"; do
  installed "$p" && continue
  if available "$p"; then missing+=("$p"); else optional_pending+=("$p"); fi
done
if [ ${#missing[@]} -eq 0 ]; then
  say "every package for '$mode' is installed"
  exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# sudo passes no environment: the variable goes on the command line.
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
apt=("${sudo[@]}" "${apt_get[@]}")
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-debian.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 32-bit wine needs dpkg's i386 architecture. Until apt has said that everything installs,
# it is only named to apt for this run, so that a set-up that cannot succeed leaves none.
add_i386=no
arch_options=()
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=yes
  arch_options=(-o "APT::Architectures::=$(dpkg --print-architecture)" -o APT::Architectures::=i386)
fi

say "reading the package lists"
# Another apt-get (an unattended upgrade, say) may hold dpkg's locks: wait up to 5 minutes.
"${apt[@]}" "${arch_options[@]}" update -qq </dev/null ||
  { say "could not read the package lists (apt-get update): nothing was installed" >&2; exit 1; }
if [ "$mode" = test ] || [ "$mode" = bench ]; then
  if [ -z "$versioned" ]; then
    versioned=$(clang_libraries)
    if [ -z "$versioned" ]; then
      say "cannot tell which clang the 'clang' package installs (apt-cache depends clang)" >&2
      exit 1
    fi
    for p in $versioned; do
      installed "$p" || missing+=("$p")
    done
  fi
fi
for p in "${optional_pending[@]}"; do
  if available "$p"; then missing+=("$p"); else say "$p is not in this release's archive: its tests will be skipped"; fi
done

# apt's dry run checks every name and dependency before anything is changed.
if ! apt-get -s "${arch_options[@]}" install --no-install-recommends "${missing[@]}" \
     </dev/null >"$work/check.txt" 2>&1; then
  grep -E '^(E|W): |^ [^ ]+ : |^ +(Pre-)?Depends: ' "$work/check.txt" | head -n 40 >&2
  failures=$(apt_failures "$work/check.txt")
  # Read the lists again without i386's, as if it had never been named.
  [ "$add_i386" = no ] || "${apt[@]}" update -qq </dev/null || true
  say "cannot install for '$mode': ${failures:-see the messages above}; nothing was installed" >&2
  exit 1
fi

# Nor does set-up remove anything (gcc-multilib, say, would take the cross compilers away).
removed=$(sed -n 's/^Remv \([^ ]*\).*/\1/p' "$work/check.txt" | tr '\n' ' ' | sed 's/ $//')
if [ -n "$removed" ]; then
  [ "$add_i386" = no ] || "${apt[@]}" update -qq </dev/null || true
  say "installing ${missing[*]} would remove $removed: nothing was installed" >&2
  exit 1
fi

if [ "$add_i386" = yes ]; then
  say "adding the i386 package architecture to dpkg for 32-bit wine (this stays on the machine)"
  "${sudo[@]}" dpkg --add-architecture i386
  "${apt[@]}" update -qq </dev/null
fi

say "installing ${#missing[@]} packages: ${missing[*]}"
# apt writes its status lines to descriptor 3. sudo closes every descriptor above 2, so the
# shell it starts opens 3 onto the pipe we read (its standard output) and sends apt's and
# dpkg's own output to the file of standard error, shown only when something fails.
# Nothing reads the terminal.
# The status lines give the progress: one line at each tenth of the way.
last=-1
dpkg_failed=()
while IFS=: read -r kind package percent message; do
  case "$kind" in
    dlstatus|pmstatus) ;;
    pmerror) dpkg_failed+=("$package"); continue ;;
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
done < <("${sudo[@]}" sh -c 'exec "$@" 3>&1 1>&2' apt-install \
           "${apt_get[@]}" install -y -q --no-install-recommends -o APT::Status-Fd=3 "${missing[@]}" \
           </dev/null 2>"$work/install.txt")

not_installed=()
for p in "${missing[@]}"; do
  installed "$p" || not_installed+=("$p")
done
if [ ${#not_installed[@]} -gt 0 ]; then
  grep -E '^(E|W): |^dpkg: |^ [^ ]+ : ' "$work/install.txt" | head -n 40 >&2
  failures=$(apt_failures "$work/install.txt")
  [ ${#dpkg_failed[@]} -eq 0 ] || failures="$failures ${dpkg_failed[*]}"
  say "did not install: ${not_installed[*]}${failures:+ (apt failed on: $failures)}" >&2
  exit 1
fi
say "done"
