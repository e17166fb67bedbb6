// Runs the C library's vectors (listed in /vectors/manifest.json) through the package as
// a browser loads it: an ES module from /pkg/, no bundler. window.runVectors(url, variant,
// how) resolves to one {name, ok, detail} a case.

async function fetchBytes(name) {
  const response = await fetch(`/vectors/${name}`);
  if (!response.ok) throw new Error(`/vectors/${name}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

// Little-endian int16 whatever the machine.
function int16s(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = new Int16Array(bytes.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = view.getInt16(2 * i, true);
  return out;
}

// The first index where got and expected differ, with both values; '' when equal.
function difference(got, expected) {
  if (!(got instanceof expected.constructor)) return `got a ${got?.constructor?.name}, expected a ${expected.constructor.name}`;
  if (got.length !== expected.length) return `got ${got.length} values, expected ${expected.length}`;
  let count = 0;
  let first = -1;
  for (let i = 0; i < got.length; i++) {
    if (got[i] !== expected[i]) {
      if (first < 0) first = i;
      count++;
    }
  }
  return first < 0 ? '' : `${count} values differ, the first at ${first}: ${got[first]} for ${expected[first]}`;
}

function fnv1a(samples) {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  let hash = 2166136261;
  for (const b of bytes) hash = Math.imul(hash ^ b, 16777619) >>> 0;
  return hash;
}

function concealFrames(pkg, input, lost) {
  const plc = new pkg.Concealer();
  const frame = plc.frame;
  const out = new Int16Array(input.length);
  try {
    for (let f = 0; f < lost.length; f++) {
      const dst = out.subarray(f * frame, (f + 1) * frame);
      const got = lost[f] ? plc.lostFrame(dst) : plc.goodFrame(input.subarray(f * frame, (f + 1) * frame), dst);
      if (got !== undefined && got !== dst && got.length === frame) dst.set(got);
    }
  } finally {
    plc.close();
  }
  return out;
}

function concealStream(pkg, input, packets) {
  const plc = new pkg.Concealer();
  const out = new Int16Array(input.length + plc.delay);
  let at = 0;
  try {
    for (const [received, n] of packets) {
      const dst = out.subarray(at, at + n);
      const got = received ? plc.receive(input.subarray(at, at + n), dst) : plc.conceal(n, dst);
      if (got !== undefined && got !== dst) dst.set(got);
      at += n;
    }
    const dst = out.subarray(at);
    const got = plc.flush(dst);
    if (got !== undefined && got !== dst) dst.set(got);
  } finally {
    plc.close();
  }
  return out;
}

async function runCase(pkg, c, inputs) {
  const expectedBytes = await fetchBytes(c.expected);
  const wide = c.expected.endsWith('.s16');
  const expected = wide ? int16s(expectedBytes) : expectedBytes;
  const input = inputs[c.input];
  switch (c.fn) {
    case 'encodeALaw':
    case 'encodeMuLaw': {
      const fresh = pkg[c.fn](input, { rules: c.rules });
      const out = new Uint8Array(input.length);
      const given = pkg[c.fn](input, { rules: c.rules, out });
      return difference(fresh, expected) || (given !== out && 'out: not returned') || difference(out, expected);
    }
    case 'decodeALaw':
    case 'decodeMuLaw': {
      const fresh = pkg[c.fn](input);
      const out = new Int16Array(input.length);
      const given = pkg[c.fn](input, { out });
      return difference(fresh, expected) || (given !== out && 'out: not returned') || difference(out, expected);
    }
    case 'aLawToMuLaw':
    case 'muLawToALaw':
      return difference(pkg[c.fn](input), expected);
    case 'concealFrames':
      return difference(concealFrames(pkg, input, c.lost), expected);
    case 'concealStream':
      return difference(concealStream(pkg, input, c.packets), expected);
    default:
      return `unknown case ${c.fn}`;
  }
}

// Bad input in the browser's own typed arrays: [what, call, error type, message].
function errorCases(pkg) {
  const samples = new Int16Array([0, 1000, -1000, 32767]);
  const codes = new Uint8Array([0, 0x55, 0xd5, 0xff]);
  const shared = new ArrayBuffer(16);
  return [
    ['a plain Array of samples', () => pkg.encodeALaw([0, 1, 2]), TypeError, /Int16Array, not a plain Array/],
    ['an Int32Array of samples', () => pkg.encodeMuLaw(new Int32Array(4)), TypeError, /Int16Array, not an Int32Array/],
    ['a plain Array of codes', () => pkg.decodeALaw([1, 2]), TypeError, /Uint8Array, not a plain Array/],
    ['a Uint8ClampedArray of codes', () => pkg.aLawToMuLaw(new Uint8ClampedArray(2)), TypeError, /Uint8Array/],
    ['unknown rules', () => pkg.encodeALaw(samples, { rules: 'G191' }), RangeError, /rules must be/],
    ['an out too small', () => pkg.encodeMuLaw(samples, { out: new Uint8Array(3) }), RangeError, /out holds 3 elements, 4 needed/],
    ['a decode out of bytes', () => pkg.decodeMuLaw(codes, { out: new Uint8Array(8) }), TypeError, /out must be an Int16Array/],
    ['an out over the samples', () => pkg.encodeALaw(new Int16Array(shared, 0, 4), { out: new Uint8Array(shared, 4, 4) }), RangeError, /overlaps/],
    ['a frame of 79 samples', () => new pkg.Concealer().goodFrame(new Int16Array(79)), RangeError, /80 samples, not 79/],
  ];
}

// how: 'loadVariant' runs the cases on loadVariant(variant)'s API after a plain import;
// 'global' sets globalThis.G711_WASM_VARIANT before the import and runs them on the module.
window.runVectors = async (packageUrl, variant, how) => {
  if (how === 'global') globalThis.G711_WASM_VARIANT = variant;
  const loaded = await import(packageUrl);
  const manifest = JSON.parse(new TextDecoder().decode(await fetchBytes('manifest.json')));
  const pkg = how === 'global' ? loaded : await loaded.loadVariant(variant);
  const results = [{ name: 'variant', ok: pkg.variant === variant, detail: `in use: ${pkg.variant}` }];
  if (how !== 'global') {
    // Chromium has SIMD128: the import's own choice.
    results.push({ name: 'default variant', ok: loaded.variant === 'simd', detail: `chosen at import: ${loaded.variant}` });
  }
  const inputs = {};
  for (const c of manifest.cases) {
    if (!(c.input in inputs)) {
      const bytes = await fetchBytes(c.input);
      inputs[c.input] = c.input.endsWith('.s16') ? int16s(bytes) : bytes;
    }
  }
  for (const c of manifest.cases) {
    const name = c.rules ? `${c.fn} rules=${c.rules}` : c.fn;
    try {
      const detail = await runCase(pkg, c, inputs);
      results.push({ name, ok: detail === '', detail });
    } catch (err) {
      results.push({ name, ok: false, detail: `threw ${err}` });
    }
  }
  for (const [what, call, type, message] of errorCases(pkg)) {
    let error = null;
    try {
      call();
    } catch (e) {
      error = e;
    }
    const ok = error !== null && error.constructor === type && message.test(error.message);
    results.push({ name: `refuses ${what}`, ok, detail: error ? `${error.constructor.name}: ${error.message}` : 'no error' });
  }
  const frames = concealFrames(pkg, inputs['voiced.s16'], manifest.cases.find((c) => c.fn === 'concealFrames').lost);
  const digest = fnv1a(frames);
  results.push({ name: 'concealer digest', ok: digest === manifest.concealDigest, detail: `${digest} for ${manifest.concealDigest}` });
  document.getElementById('status').textContent = results.every((r) => r.ok) ? 'pass' : 'fail';
  return results;
};
document.getElementById('status').textContent = 'ready';
