// The drop-in against alawmulaw itself, installed from the registry into the build tree:
// every sample -32768..32767 and every code 0..255, through each of its four calls, from
// typed arrays and plain Arrays; and what it refuses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { allCodes, allSamples, firstDifference, packageUrl, root, readVectors } from './support.mjs';

const peers = resolve(process.env.G711_JS_PEERS || join(root, 'build', 'default', 'js', 'peers'));
const installed = existsSync(join(peers, 'node_modules', 'alawmulaw', 'package.json'));
const skip = installed ? false : `SKIP: alawmulaw is not installed in ${peers} (no npm registry?)`;
if (skip) console.log(skip);
const theirs = installed ? createRequire(join(peers, 'x.js'))('alawmulaw') : null;
const ours = await import(packageUrl('alawmulaw.mjs'));
const oursCjs = createRequire(import.meta.url)(new URL(packageUrl('alawmulaw.cjs')).pathname);
const vectors = readVectors();

function same(a, b, what) {
  const at = firstDifference(a, b);
  assert.equal(at, -1, `${what}: first difference at ${at}: ${a[at]} instead of ${b[at]}`);
}

for (const [name, dropin] of [['ESM', ours], ['CommonJS', oursCjs]]) {
  test(`${name}: alaw and mulaw equal alawmulaw on all samples and codes`, { skip }, () => {
    for (const law of ['alaw', 'mulaw']) {
      same(dropin[law].encode(allSamples), theirs[law].encode(allSamples), `${law}.encode`);
      same(dropin[law].encode(Array.from(allSamples)), theirs[law].encode(allSamples), `${law}.encode of an Array`);
      same(dropin[law].decode(allCodes), theirs[law].decode(allCodes), `${law}.decode`);
      same(dropin[law].decode(Array.from(allCodes)), theirs[law].decode(allCodes), `${law}.decode of an Array`);
      for (let x = -32768; x <= 32767; x++) {
        const got = dropin[law].encodeSample(x), want = theirs[law].encodeSample(x);
        if (got !== want) assert.fail(`${law}.encodeSample(${x}) is ${got}, alawmulaw's ${want}`);
      }
      for (let c = 0; c < 256; c++) {
        assert.equal(dropin[law].decodeSample(c), theirs[law].decodeSample(c), `${law}.decodeSample(${c})`);
      }
      assert.ok(dropin[law].encode(allSamples) instanceof Uint8Array);
      assert.ok(dropin[law].decode(allCodes) instanceof Int16Array);
    }
  });
}

test('alawmulaw equals the C library\'s alawmulaw rules, and parts from G.191 on 127 A-law inputs', { skip }, () => {
  same(theirs.alaw.encode(allSamples), vectors['encode-alaw-3'], 'A-law');
  same(theirs.mulaw.encode(allSamples), vectors['encode-mulaw-3'], 'mu-law');
  same(theirs.mulaw.encode(allSamples), vectors['encode-mulaw-0'], 'mu-law is the library\'s');
  const g191 = vectors['encode-alaw-1'], codes = theirs.alaw.encode(allSamples);
  const parted = [];
  for (let i = 0; i < 65536; i++) if (codes[i] !== g191[i]) parted.push(i - 32768);
  assert.equal(parted.length, 127);
  assert.deepEqual(parted.slice(0, 3), [-31744, -30720, -29696]);
  assert.deepEqual(parted.slice(-3), [-48, -32, -16]);
  same(theirs.alaw.decode(allCodes), vectors['decode-alaw'], 'A-law decode');
  same(theirs.mulaw.decode(allCodes), vectors['decode-mulaw'], 'mu-law decode');
});

test('the drop-in refuses what is not an integer sample or code with a RangeError', () => {
  const bad = [
    ['alaw', 'encodeSample', 32768], ['alaw', 'encodeSample', -32769], ['mulaw', 'encodeSample', 0.5],
    ['mulaw', 'encodeSample', NaN], ['alaw', 'encodeSample', '12'], ['alaw', 'decodeSample', 256],
    ['mulaw', 'decodeSample', -1], ['mulaw', 'decodeSample', 1.25],
    ['alaw', 'encode', [0, 1, 40000]], ['mulaw', 'encode', [0, undefined]], ['alaw', 'decode', [0, 300]],
    ['mulaw', 'decode', [0.5]],
  ];
  for (const [law, call, value] of bad) {
    assert.throws(() => ours[law][call](value), RangeError, `${law}.${call}(${String(value)})`);
  }
  assert.throws(() => ours.alaw.encode(42), TypeError);
  // Other typed arrays are read element by element, as alawmulaw does.
  assert.deepEqual([...ours.alaw.encode(new Int32Array([-16, 16]))], [...ours.alaw.encode(new Int16Array([-16, 16]))]);
});
