// What the tests share: where the package and the C library's vectors are, and their reading.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '..', '..');
export const packageDir = resolve(process.env.G711_JS_PACKAGE || join(root, 'build', 'default', 'js', 'package'));
export const vectorsPath = resolve(process.env.G711_JS_VECTORS || join(root, 'build', 'default', 'js', 'vectors.bin'));

export function packageUrl(file) {
  return pathToFileURL(join(packageDir, file)).href;
}

// The blocks the vectors helper wrote, by name, as Uint8Array or (samples) Int16Array.
export function readVectors() {
  const bytes = readFileSync(vectorsPath);
  const blocks = {};
  let at = 0;
  while (at < bytes.length) {
    const n = bytes[at];
    const name = bytes.subarray(at + 1, at + 1 + n).toString('latin1');
    at += 1 + n;
    const size = bytes.readUInt32LE(at);
    at += 4;
    const data = new Uint8Array(bytes.subarray(at, at + size));
    at += size;
    const samples = name.startsWith('decode-') || name.startsWith('plc-');
    blocks[name] = samples ? Int16Array.from({ length: size / 2 }, (_, i) => data[2 * i] | (data[2 * i + 1] << 24 >> 16)) : data;
  }
  return blocks;
}

export const allSamples = Int16Array.from({ length: 65536 }, (_, i) => i - 32768);
export const allCodes = Uint8Array.from({ length: 256 }, (_, i) => i);

// The concealer's fixture of the C tests: a voiced-like signal of exactly period samples,
// one period of smoothed pseudo-random samples repeated, in integers only.
export function voiced(period, frames) {
  let shape = new Array(period);
  let state = (711 * period) >>> 0;
  for (let i = 0; i < period; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    shape[i] = (state >>> 20) - 2048;
  }
  for (let pass = 0; pass < 3; pass++) {
    const next = new Array(period);
    for (let i = 0; i < period; i++) {
      let sum = 0;
      for (let k = -2; k <= 2; k++) sum += shape[(i + k + period) % period];
      next[i] = Math.trunc(sum / 5);
    }
    shape = next;
  }
  let peak = 1;
  for (const v of shape) peak = Math.max(peak, Math.abs(v));
  const out = new Int16Array(frames * 80);
  for (let n = 0; n < out.length; n++) out[n] = Math.trunc((shape[n % period] * 12000) / peak);
  return out;
}

// FNV-1a over samples' bytes, little-endian: the C tests' digest.
export function digest(samples) {
  let hash = 2166136261;
  for (const v of samples) {
    const u = v & 0xffff;
    hash = Math.imul(hash ^ (u & 0xff), 16777619) >>> 0;
    hash = Math.imul(hash ^ (u >> 8), 16777619) >>> 0;
  }
  return hash >>> 0;
}

// The first index where two arrays differ, or -1.
export function firstDifference(a, b) {
  if (a.length !== b.length) return Math.min(a.length, b.length);
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return i;
  return -1;
}
