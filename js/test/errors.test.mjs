// Bad input is refused with a TypeError or RangeError that says what is wrong, and the
// output is left untouched; never a silent wrong result.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { packageUrl } from './support.mjs';

const g711 = await import(packageUrl('index.mjs'));
const { encodeALaw, encodeMuLaw, decodeALaw, decodeMuLaw, aLawToMuLaw, muLawToALaw, Concealer } = g711;

const samples = new Int16Array([0, 1000, -1000, 32767]);
const codes = new Uint8Array([0, 0x55, 0xd5, 0xff]);
const shared = new ArrayBuffer(16);

// [what, call, error type, words the message holds]
const cases = [
  ['a plain Array of samples', () => encodeALaw([0, 1, 2]), TypeError, /samples must be an Int16Array, not a plain Array/],
  ['an Int32Array of samples', () => encodeMuLaw(new Int32Array(4)), TypeError, /Int16Array, not an Int32Array/],
  ['a Uint16Array of samples', () => encodeALaw(new Uint16Array(4)), TypeError, /Int16Array/],
  ['an ArrayBuffer of samples', () => encodeALaw(new ArrayBuffer(8)), TypeError, /samples must be an Int16Array/],
  ['no samples', () => encodeMuLaw(), TypeError, /samples must be an Int16Array, not undefined/],
  ['a plain Array of codes', () => decodeALaw([1, 2]), TypeError, /codes must be a Uint8Array, not a plain Array/],
  ['an Int8Array of codes', () => decodeMuLaw(new Int8Array(2)), TypeError, /Uint8Array, not an Int8Array/],
  ['a Uint8ClampedArray of codes', () => aLawToMuLaw(new Uint8ClampedArray(2)), TypeError, /Uint8Array/],
  ['a string of codes', () => muLawToALaw('abc'), TypeError, /codes must be a Uint8Array/],
  ['unknown rules', () => encodeALaw(samples, { rules: 'G191' }), RangeError, /rules must be "library", "g191", "audioop" or "alawmulaw", not "G191"/],
  ['rules as a number', () => encodeMuLaw(samples, { rules: 1 }), TypeError, /rules must be a string/],
  ['options not an object', () => encodeALaw(samples, 'g191'), TypeError, /options must be an object/],
  ['an out too small', () => encodeALaw(samples, { out: new Uint8Array(3) }), RangeError, /out holds 3 elements, 4 needed/],
  ['an out of the wrong type', () => encodeMuLaw(samples, { out: new Int16Array(4) }), TypeError, /out must be a Uint8Array/],
  ['a decode out too small', () => decodeALaw(codes, { out: new Int16Array(2) }), RangeError, /out holds 2 elements, 4 needed/],
  ['a decode out of bytes', () => decodeMuLaw(codes, { out: new Uint8Array(8) }), TypeError, /out must be an Int16Array/],
  ['a plain Array as out', () => aLawToMuLaw(codes, { out: [0, 0, 0, 0] }), TypeError, /out must be a Uint8Array, not a plain Array/],
  ['an out over the samples', () => encodeALaw(new Int16Array(shared, 0, 4), { out: new Uint8Array(shared, 4, 4) }),
    RangeError, /out overlaps the input/],
  ['an out over the codes', () => decodeALaw(new Uint8Array(shared, 8, 4), { out: new Int16Array(shared, 4, 4) }),
    RangeError, /out overlaps the input/],
  ['a transcoder out shifted by one', () => muLawToALaw(new Uint8Array(shared, 0, 8), { out: new Uint8Array(shared, 1, 8) }),
    RangeError, /only the very same array/],
  ['a frame of 79 samples', () => new Concealer().goodFrame(new Int16Array(79)), RangeError, /a frame is 80 samples, not 79/],
  ['a frame as a plain Array', () => new Concealer().goodFrame(new Array(80).fill(0)), TypeError, /Int16Array, not a plain Array/],
  ['a lost frame into 79', () => new Concealer().lostFrame(new Int16Array(79)), RangeError, /out holds 79 elements, 80 needed/],
  ['received bytes', () => new Concealer().receive(new Uint8Array(10)), TypeError, /samples must be an Int16Array/],
  ['a receive out too small', () => new Concealer().receive(new Int16Array(10), new Int16Array(9)), RangeError, /out holds 9/],
  ['a negative count to conceal', () => new Concealer().conceal(-1), RangeError, /count must be a whole number/],
  ['a fractional count to conceal', () => new Concealer().conceal(1.5), RangeError, /count must be a whole number/],
  ['a flush into 29', () => new Concealer().flush(new Int16Array(29)), RangeError, /out holds 29 elements, 30 needed/],
  ['a closed concealer', () => { const c = new Concealer(); c.close(); c.lostFrame(); }, TypeError, /closed/],
  ['an unknown build', () => g711.loadVariant('avx'), RangeError, /variant must be "simd" or "scalar", not "avx"/],
];

test('bad input raises the listed error with a clear message', async () => {
  for (const [what, call, type, message] of cases) {
    let error = null;
    try {
      await call();
    } catch (e) {
      error = e;
    }
    assert.ok(error, `${what}: no error`);
    assert.equal(error.constructor, type, `${what}: ${error}`);
    assert.match(error.message, message, what);
  }
});

test('a refused call leaves its out untouched', () => {
  const out = new Uint8Array(8).fill(0x77);
  assert.throws(() => encodeALaw(samples, { rules: 'none', out }), RangeError);
  assert.throws(() => muLawToALaw(new Uint8Array(out.buffer, 1, 6), { out }), RangeError);
  assert.deepEqual([...out], new Array(8).fill(0x77));
});

test('empty input gives empty output, and the very same array may be transcoded in place', () => {
  assert.equal(encodeALaw(new Int16Array(0)).length, 0);
  assert.equal(decodeMuLaw(new Uint8Array(0), { out: new Int16Array(0) }).length, 0);
  assert.equal(new Concealer().conceal(0).length, 0);
  const c = Uint8Array.from(codes);
  assert.equal(muLawToALaw(c, { out: c }), c);
});
