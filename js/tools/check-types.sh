#!/usr/bin/env bash
# Type-checks the consumers in js/test/types against the package's declarations, with
# the TypeScript compiler that install-peers.sh put in PEERS:
#   check-types.sh PEERS PACKAGE
# Without it, says "SKIP: ..." and succeeds, which ctest counts as a skip.
set -euo pipefail
peers=$1
package=$2
tsc=$peers/node_modules/typescript/bin/tsc
if [ ! -f "$tsc" ]; then
  echo "SKIP: no TypeScript compiler in $peers (no npm registry?)"
  exit 0
fi
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/node_modules/@kestrom"
ln -s "$package" "$work/node_modules/@kestrom/g711"
cp "$here"/test/types/*.mts "$here"/test/types/*.cts "$work/"
cd "$work"
node "$tsc" --noEmit --strict --module nodenext --moduleResolution nodenext --target es2022 ./*.mts ./*.cts
echo "the declarations type-check"
