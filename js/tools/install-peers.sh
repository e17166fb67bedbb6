#!/usr/bin/env bash
# Installs what the tests and the benchmark compare with (alawmulaw, g711), and the
# TypeScript compiler that checks the declarations, from the npm registry into
# DIR/node_modules, never into the source tree:
#   install-peers.sh DIR
# Offline, or without npm, it says so and leaves DIR without them: the tests that need
# them skip. An earlier install is kept.
set -euo pipefail
dir=$1
peers=(alawmulaw@6 g711@1 typescript@5)
if [ -f "$dir/node_modules/alawmulaw/package.json" ] && [ -f "$dir/node_modules/g711/package.json" ] &&
  [ -f "$dir/node_modules/typescript/package.json" ]; then
  echo "peers: already in $dir"
  exit 0
fi
if ! command -v npm >/dev/null; then
  echo "peers: no npm: alawmulaw and g711 are not installed"
  exit 0
fi
mkdir -p "$dir"
# No package.json or lock of ours: the folder is only a place for node_modules.
if timeout 180 npm install --prefix "$dir" --no-save --no-package-lock --no-audit --no-fund \
  --ignore-scripts "${peers[@]}" >"$dir/npm-install.log" 2>&1; then
  echo "peers: installed ${peers[*]} into $dir"
else
  echo "peers: npm could not install ${peers[*]} (offline?), see $dir/npm-install.log"
  tail -3 "$dir/npm-install.log" || true
fi
exit 0
