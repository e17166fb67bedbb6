// The package against the C library: every function on all 65536 samples and 256 codes,
// in both builds of the codec, forced; the concealer's digest and stream; the modules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { allCodes, allSamples, digest, firstDifference, packageUrl, readVectors, voiced } from './support.mjs';

const g711 = await import(packageUrl('index.mjs'));
const { wasm } = await import(packageUrl('wasm.mjs'));
const { decodeBase64 } = await import(packageUrl('core.mjs'));
const vectors = readVectors();
const RULES = ['library', 'g191', 'audioop', 'alawmulaw'];
const variants = { simd: await g711.loadVariant('simd'), scalar: await g711.loadVariant('scalar') };

function same(actual, expected, what) {
  const at = firstDifference(actual, expected);
  assert.equal(at, -1, `${what}: first difference at ${at}: ${actual[at]} instead of ${expected[at]}`);
}

// The input repeated to reach count elements, starting at offset into the table: long
// calls cross the package's chunks, and odd offsets start anywhere in them.
function spread(table, count, offset) {
  const out = new table.constructor(count);
  for (let i = 0; i < count; i++) out[i] = table[(i + offset) % table.length];
  return out;
}

test('each module imports nothing and exports the codec', () => {
  for (const name of ['simd', 'scalar']) {
    const module = new WebAssembly.Module(decodeBase64(wasm[name]));
    assert.deepEqual(WebAssembly.Module.imports(module), [], name);
    const exports = WebAssembly.Module.exports(module).map((e) => e.name);
    for (const f of ['G711ALawEncode', 'G711MuLawDecode', 'G711ALawToMuLaw', 'G711PlcReceive', 'malloc', 'free']) {
      assert.ok(exports.includes(f), `${name} exports ${f}`);
    }
  }
  // The scalar build must run where SIMD is missing: it holds no SIMD instruction.
  assert.ok(WebAssembly.validate(decodeBase64(wasm.scalar)));
});

test('the default build is SIMD here, and each forced build says which it is', () => {
  assert.equal(g711.variant, 'simd');
  assert.equal(variants.simd.variant, 'simd');
  assert.equal(variants.scalar.variant, 'scalar');
  assert.notEqual(wasm.simd, wasm.scalar);
});

for (const [name, api] of Object.entries(variants)) {
  test(`${name}: the encoders give the C library's codes for all 65536 samples, every rules value`, () => {
    for (let r = 0; r < RULES.length; r++) {
      same(api.encodeALaw(allSamples, { rules: RULES[r] }), vectors[`encode-alaw-${r}`], `A-law ${RULES[r]}`);
      same(api.encodeMuLaw(allSamples, { rules: RULES[r] }), vectors[`encode-mulaw-${r}`], `mu-law ${RULES[r]}`);
    }
    same(api.encodeALaw(allSamples), vectors['encode-alaw-0'], 'A-law default rules');
    same(api.encodeMuLaw(allSamples, {}), vectors['encode-mulaw-0'], 'mu-law default rules');
  });

  test(`${name}: the decoders and transcoders give the C library's output for all 256 codes`, () => {
    same(api.decodeALaw(allCodes), vectors['decode-alaw'], 'A-law decode');
    same(api.decodeMuLaw(allCodes), vectors['decode-mulaw'], 'mu-law decode');
    same(api.aLawToMuLaw(allCodes), vectors['alaw-to-mulaw'], 'A-law to mu-law');
    same(api.muLawToALaw(allCodes), vectors['mulaw-to-alaw'], 'mu-law to A-law');
  });

  test(`${name}: long calls, odd offsets and out arrays give the same elements`, () => {
    // Counts around the chunk size and beyond it; each at offsets 0 and 7 of the tables.
    for (const count of [0, 1, 15, 16, 17, 160, 32767, 32768, 32769, 100003]) {
      for (const offset of [0, 7]) {
        const what = `${count} from ${offset}`;
        const samples = spread(allSamples, count, 32768 + offset);
        const codes = spread(allCodes, count, offset);
        const alaw = spread(vectors['encode-alaw-1'], count, 32768 + offset);
        same(api.encodeALaw(samples, { rules: 'g191' }), alaw, `A-law ${what}`);
        same(api.encodeMuLaw(samples), spread(vectors['encode-mulaw-0'], count, 32768 + offset), `mu-law ${what}`);
        same(api.decodeALaw(codes), spread(vectors['decode-alaw'], count, offset), `A-law decode ${what}`);
        same(api.decodeMuLaw(codes), spread(vectors['decode-mulaw'], count, offset), `mu-law decode ${what}`);
        same(api.aLawToMuLaw(codes), spread(vectors['alaw-to-mulaw'], count, offset), `A to mu ${what}`);
        same(api.muLawToALaw(codes), spread(vectors['mulaw-to-alaw'], count, offset), `mu to A ${what}`);
        // Into a larger out, which is filled to count and returned as count elements; the
        // rest of it is untouched.
        const out = new Uint8Array(count + 3).fill(0x33);
        const got = api.encodeALaw(samples, { rules: 'g191', out });
        assert.equal(got.length, count);
        assert.equal(got.buffer, out.buffer);
        same(out.subarray(0, count), alaw, `A-law into out ${what}`);
        assert.deepEqual([...out.subarray(count)], [0x33, 0x33, 0x33]);
        const back = new Int16Array(count);
        assert.equal(api.decodeMuLaw(codes, { out: back }), back);
        same(back, spread(vectors['decode-mulaw'], count, offset), `mu-law decode into out ${what}`);
      }
    }
  });

  test(`${name}: inputs that are views into larger buffers, and transcoding in place`, () => {
    const backing = new Int16Array(65536 + 5);
    backing.set(allSamples, 3);
    const view = backing.subarray(3, 3 + 65536);
    same(api.encodeMuLaw(view, { rules: 'audioop' }), vectors['encode-mulaw-2'], 'mu-law of a view');
    const codes = Uint8Array.from(allCodes);
    assert.equal(api.aLawToMuLaw(codes, { out: codes }), codes);
    same(codes, vectors['alaw-to-mulaw'], 'A to mu in place');
    const buffer = Buffer.from(allCodes);  // Node's Buffer is a Uint8Array
    same(api.decodeALaw(buffer), vectors['decode-alaw'], 'A-law decode of a Buffer');
  });

  test(`${name}: the concealer's frame calls give the C digest`, () => {
    const input = voiced(73, 60);
    const lost = [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,
      1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    const plc = new api.Concealer();
    assert.equal(plc.frame, 80);
    assert.equal(plc.delay, 30);
    assert.equal(api.Concealer.frame, 80);
    const output = new Int16Array(input.length);
    for (let f = 0; f < 60; f++) {
      const out = output.subarray(f * 80, (f + 1) * 80);
      const got = lost[f] ? plc.lostFrame(out) : plc.goodFrame(input.subarray(f * 80, (f + 1) * 80), out);
      assert.equal(got, out);
    }
    plc.close();
    assert.equal(digest(output), 2957059518);
    // A frame may be concealed in place, as the C call allows.
    const again = new api.Concealer();
    const frame = input.slice(0, 80);
    const fresh = new api.Concealer().goodFrame(frame);
    assert.equal(again.goodFrame(frame, frame), frame);
    same(frame, fresh, 'a frame in place');
  });

  test(`${name}: the streaming concealer gives the C stream, packet by packet`, () => {
    const input = vectors['plc-input'];
    const expected = vectors['plc-stream'];
    const sizes = [37, 80, 13, 160, 1];
    const plc = new api.Concealer();
    const parts = [];
    let at = 0;
    for (let packet = 0; at < input.length; packet++) {
      const n = Math.min(sizes[packet % 5], input.length - at);
      const lost = packet % 5 === 4 || (packet >= 11 && packet <= 14);
      parts.push(lost ? plc.conceal(n) : plc.receive(input.subarray(at, at + n)));
      at += n;
    }
    const tail = plc.flush();
    assert.equal(tail.length, 30);
    parts.push(tail);
    const stream = new Int16Array(expected.length);
    let p = 0;
    for (const part of parts) {
      stream.set(part, p);
      p += part.length;
    }
    assert.equal(p, expected.length);
    same(stream, expected, 'the stream');
    plc.close();
  });
}

test('the two builds agree on a long call of every rules value', () => {
  const samples = spread(allSamples, 1 << 20, 12345);
  for (const rules of RULES) {
    same(variants.simd.encodeALaw(samples, { rules }), variants.scalar.encodeALaw(samples, { rules }), rules);
  }
});
