#!/bin/bash
# The package as users get it, in Chromium: npm pack of the built package, installed
# offline into an empty folder, and the browser test run on what npm put in node_modules.
# usage: packed_browser_test.sh NODE PACKAGE_DIR VECTORS_DIR WORK_DIR
set -euo pipefail
if [[ $# -ne 4 ]]; then
  echo "usage: packed_browser_test.sh NODE PACKAGE_DIR VECTORS_DIR WORK_DIR" >&2
  exit 2
fi
node=$1 package=$(realpath -m "$2") vectors=$(realpath -m "$3") work=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
npm=${G711_NPM:-$(command -v npm || true)}
if [[ -z "$npm" ]]; then
  echo "SKIP: no npm (Debian: npm, or the one that comes with Node)"
  exit 77
fi
if [[ ! -f "$package/index.mjs" ]]; then
  echo "SKIP: no built package in $package (the WebAssembly build was skipped)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/app"
export npm_config_cache="$work/npm-cache" npm_config_update_notifier=false npm_config_audit=false npm_config_fund=false
tarball=$(cd "$work" && "$npm" pack --loglevel=error "$package" | tail -n 1)
cd "$work/app"
echo '{"name": "packed-browser-test", "version": "1.0.0", "private": true}' > package.json
"$npm" install --offline --loglevel=error "$work/$tarball"
installed="$work/app/node_modules/@kestrom/g711"
if [[ -L "$installed" || ! -f "$installed/index.mjs" ]]; then
  echo "npm did not install a copy of the package into $installed" >&2
  exit 1
fi
exec "$node" "$here/codec_browser_test.mjs" "$installed" "$vectors"
