// The JavaScript package beside the registry's pure-JavaScript codecs, in one Node process
// on the same data: 1 Mi samples and one 160-sample frame, each direction, A-law and
// mu-law, with a fresh output and (this package only) with `out` given.
//   node --expose-gc bench/js_bench.mjs [--package DIR] [--peers DIR] [--seconds S] [--only TEXT]
// DIR defaults: build/default/js/package, and build/default/js/peers (where the tests'
// set-up installs alawmulaw and g711; a missing peer is left out of the table). Prints
// millions of samples per second (best of five rounds) and the ratio to alawmulaw.
// --only keeps the rows whose operation contains TEXT ("mu-law encode, 1 Mi"), to measure
// one change quickly.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
function option(name, fallback) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}
const packageDir = resolve(option('--package', join(root, 'build', 'default', 'js', 'package')));
const peersDir = resolve(option('--peers', join(root, 'build', 'default', 'js', 'peers')));
const seconds = Number(option('--seconds', '0.25'));
const only = option('--only', '');

const g711 = await import(pathToFileURL(join(packageDir, 'index.mjs')).href);
const builds = { simd: await g711.loadVariant('simd'), scalar: await g711.loadVariant('scalar') };
const requirePeer = createRequire(join(peersDir, 'x.js'));
function peer(name) {
  if (!existsSync(join(peersDir, 'node_modules', name, 'package.json'))) {
    console.log(`(${name} is not installed in ${peersDir}: left out)`);
    return null;
  }
  return requirePeer(name);
}
const alawmulaw = peer('alawmulaw');
const npmG711 = peer('g711');

// Speech-like data: a few tones and noise at telephone levels, the same for everyone.
function makeSamples(count) {
  const s = new Int16Array(count);
  let state = 1;
  for (let i = 0; i < count; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const v = 6000 * Math.sin(i * 0.07) + 2500 * Math.sin(i * 0.31) + ((state >>> 16) - 32768) / 16;
    s[i] = Math.max(-32768, Math.min(32767, Math.round(v)));
  }
  return s;
}

// Millions of elements per second: best of five rounds of about `seconds` each.
let sink = 0;
function measure(count, call) {
  // Each row starts from a collected heap where the caller allows it (--expose-gc): the
  // garbage of the row before does not land on this one's rounds.
  if (typeof globalThis.gc === 'function') globalThis.gc();
  let reps = 1;
  for (;;) {
    const t0 = process.hrtime.bigint();
    for (let r = 0; r < reps; r++) sink ^= call()[0];
    const dt = Number(process.hrtime.bigint() - t0) / 1e9;
    if (dt > seconds / 4) {
      reps = Math.max(1, Math.round((reps * seconds) / dt));
      break;
    }
    reps *= 2;
  }
  let best = Infinity;
  for (let round = 0; round < 5; round++) {
    const t0 = process.hrtime.bigint();
    for (let r = 0; r < reps; r++) sink ^= call()[0];
    best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9 / reps);
  }
  return count / best / 1e6;
}

const rows = [];
for (const count of [1 << 20, 160]) {
  const samples = makeSamples(count);
  const alawCodes = builds.simd.encodeALaw(samples);
  const mulawCodes = builds.simd.encodeMuLaw(samples);
  const codesOut = new Uint8Array(count);
  const samplesOut = new Int16Array(count);
  const size = count === 160 ? '160' : '1 Mi';
  const cases = [
    ['A-law encode', 'alaw', 'encode', samples],
    ['A-law decode', 'alaw', 'decode', alawCodes],
    ['mu-law encode', 'mulaw', 'encode', samples],
    ['mu-law decode', 'mulaw', 'decode', mulawCodes],
  ];
  for (const [what, law, direction, input] of cases) {
    if (!`${what}, ${size}`.includes(only)) continue;
    const calls = [];
    for (const [name, api] of Object.entries(builds)) {
      const f = {
        'alaw encode': api.encodeALaw, 'alaw decode': api.decodeALaw,
        'mulaw encode': api.encodeMuLaw, 'mulaw decode': api.decodeMuLaw,
      }[`${law} ${direction}`];
      const out = { out: direction === 'encode' ? codesOut : samplesOut };
      calls.push([`${name}`, () => f(input)]);
      calls.push([`${name} +out`, () => f(input, out)]);
    }
    if (alawmulaw) calls.push(['alawmulaw', () => alawmulaw[law][direction](input)]);
    if (npmG711) {
      const f = {
        'alaw encode': npmG711.alawFromPCM, 'alaw decode': npmG711.alawToPCM,
        'mulaw encode': npmG711.ulawFromPCM, 'mulaw decode': npmG711.ulawToPCM,
      }[`${law} ${direction}`];
      calls.push(['g711 (npm)', () => f(input)]);
    }
    const speeds = calls.map(([name, call]) => [name, measure(count, call)]);
    const base = speeds.find(([name]) => name === 'alawmulaw');
    for (const [name, speed] of speeds) {
      rows.push([`${what}, ${size}`, name, speed.toFixed(1), base ? `${(speed / base[1]).toFixed(2)}x` : '-']);
    }
  }
}

const header = ['operation', 'implementation', 'M samples/s', 'vs alawmulaw'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (r) => `| ${r.map((c, i) => (i >= 2 ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join(' | ')} |`;
console.log(`Node ${process.version}, ${seconds} s rounds, best of 5`);
console.log(line(header));
console.log(`|${widths.map((w, i) => (i >= 2 ? `${'-'.repeat(w + 1)}:` : '-'.repeat(w + 2))).join('|')}|`);
for (const r of rows) console.log(line(r));
if (sink === 0.5) console.log(sink);
