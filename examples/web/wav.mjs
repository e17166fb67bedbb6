// WAV in and telephony G.711 WAV out, with no DOM: reading a 16-bit PCM WAV, mixing it to
// mono, resampling it to 8000 Hz and writing the A-law or mu-law WAV the g711 tool writes.

export const TELEPHONY_RATE = 8000;

function id(bytes, at) {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

// {rate, channels, frames, samples: Int16Array interleaved} from a WAV file's bytes, or an
// Error saying what is wrong with it. Only 16-bit integer PCM (format tag 1, or 0xFFFE with
// the PCM subformat) is read; a data size past the end of the file (a streaming writer's
// 0xFFFFFFFF) is cut to what is there.
export function parseWav(bytes) {
  if (!(bytes instanceof Uint8Array)) throw new TypeError('parseWav takes a Uint8Array');
  if (bytes.length < 12 || id(bytes, 0) !== 'RIFF' || id(bytes, 8) !== 'WAVE') {
    throw new Error('not a WAV file (no RIFF/WAVE header)');
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let format = null;
  let at = 12;
  while (at + 8 <= bytes.length) {
    const name = id(bytes, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (name === 'fmt ') {
      if (size < 16 || body + 16 > bytes.length) throw new Error('the fmt chunk is cut short');
      let tag = view.getUint16(body, true);
      if (tag === 0xfffe) {
        if (size < 40 || body + 40 > bytes.length) throw new Error('the extensible fmt chunk is cut short');
        tag = view.getUint16(body + 24, true);  // the subformat GUID's first two bytes
      }
      format = {
        tag,
        channels: view.getUint16(body + 2, true),
        rate: view.getUint32(body + 4, true),
        blockAlign: view.getUint16(body + 12, true),
        bits: view.getUint16(body + 14, true),
      };
      if (format.tag !== 1) throw new Error(`format tag ${format.tag}: only PCM WAV is read here`);
      if (format.bits !== 16) throw new Error(`${format.bits}-bit samples: only 16-bit PCM is read here`);
      if (format.channels < 1 || format.channels > 32) throw new Error(`${format.channels} channels`);
      if (format.blockAlign !== 2 * format.channels) throw new Error(`block align ${format.blockAlign} for ${format.channels} channels of 16 bits`);
      if (format.rate < 1 || format.rate > 768000) throw new Error(`sample rate ${format.rate} Hz`);
    } else if (name === 'data') {
      if (!format) throw new Error('the data chunk comes before the fmt chunk');
      const available = Math.min(size, bytes.length - body);
      const frames = Math.floor(available / format.blockAlign);
      const samples = new Int16Array(frames * format.channels);
      for (let i = 0; i < samples.length; i++) samples[i] = view.getInt16(body + 2 * i, true);
      return { rate: format.rate, channels: format.channels, frames, samples };
    }
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  throw new Error(format ? 'no data chunk' : 'no fmt chunk');
}

// The channels' mean as floats, one value a frame.
export function mixToMono({ channels, frames, samples }) {
  const out = new Float64Array(frames);
  for (let f = 0; f < frames; f++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += samples[f * channels + c];
    out[f] = sum / channels;
  }
  return out;
}

function besselI0(x) {
  let sum = 1;
  let term = 1;
  for (let k = 1; k < 50; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

function gcd(a, b) {
  while (b) [a, b] = [b, a % b];
  return a;
}

// Resamples signal from rate to outRate with a Kaiser-windowed sinc low-pass whose edge is
// 0.96 of the lower rate's Nyquist frequency, 48 zero crossings a side. Output sample n
// stands at input time n * rate / outRate, as the tool's resampler aligns it. Where the
// ratio's reduced denominator is small (every common rate to 8000 Hz: 80 phases from
// 44.1 kHz, one from 48 kHz) each phase's taps are computed once; otherwise the kernel is
// tabulated at 1/512 of an input sample and read with linear interpolation.
export function resample(signal, rate, outRate) {
  if (rate === outRate) return Float64Array.from(signal);
  const ratio = rate / outRate;
  const outLength = Math.ceil(signal.length / ratio);
  const fc = 0.96 * Math.min(1, outRate / rate);  // cycles per input sample, times 2
  const zeros = 48;
  const half = zeros / fc;  // half the kernel's width, in input samples
  const beta = 8.6;
  const norm = besselI0(beta);
  const kernel = (x) => {
    const r = x / half;
    if (r <= -1 || r >= 1) return 0;
    const arg = Math.PI * fc * x;
    return (besselI0(beta * Math.sqrt(1 - r * r)) / norm) * (arg === 0 ? fc : (fc * Math.sin(arg)) / arg);
  };
  const out = new Float64Array(outLength);
  const g = gcd(rate, outRate);
  const p = rate / g;
  const q = outRate / g;
  if (q <= 2048) {
    // Output n: t = n * p / q = base + j / q; its taps are those of phase j.
    const reach = Math.ceil(half);
    const width = 2 * reach + 1;
    const taps = new Float64Array(q * width);
    for (let j = 0; j < q; j++) {
      for (let m = 0; m < width; m++) taps[j * width + m] = kernel(m - reach - j / q);
    }
    for (let n = 0; n < outLength; n++) {
      const base = Math.floor((n * p) / q);
      const j = n * p - base * q;
      const row = j * width;
      const from = base - reach;
      let acc = 0;
      if (from >= 0 && from + width <= signal.length) {
        for (let m = 0; m < width; m++) acc += signal[from + m] * taps[row + m];
      } else {
        for (let m = 0; m < width; m++) {
          const k = from + m;
          if (k >= 0 && k < signal.length) acc += signal[k] * taps[row + m];
        }
      }
      out[n] = acc;
    }
    return out;
  }
  const steps = 512;  // table entries an input sample
  const table = new Float64Array(Math.ceil(half * steps) + 2);
  for (let i = 0; i < table.length; i++) table[i] = kernel(i / steps);
  for (let n = 0; n < outLength; n++) {
    const t = n * ratio;
    const first = Math.max(0, Math.ceil(t - half));
    const last = Math.min(signal.length - 1, Math.floor(t + half));
    let acc = 0;
    for (let k = first; k <= last; k++) {
      const at = Math.abs(k - t) * steps;
      const i = Math.floor(at);
      const f = at - i;
      acc += signal[k] * (table[i] + f * (table[i + 1] - table[i]));
    }
    out[n] = acc;
  }
  return out;
}

// Rounds to 16 bits, halves away from zero, and clips at full scale, as the g711 tool
// does; returns the samples and how many were clipped.
export function toInt16(values) {
  const out = new Int16Array(values.length);
  let clipped = 0;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    let r = Math.sign(v) * Math.round(Math.abs(v));
    if (r > 32767) { r = 32767; clipped++; } else if (r < -32768) { r = -32768; clipped++; }
    out[i] = r;
  }
  return { samples: out, clipped };
}

// 8000 Hz mono 16-bit samples from a parsed WAV: unchanged when it already is that,
// else mixed and resampled.
export function telephonySamples(wav) {
  if (wav.rate === TELEPHONY_RATE && wav.channels === 1) return { samples: wav.samples, clipped: 0 };
  const mono = mixToMono(wav);
  return toInt16(resample(mono, wav.rate, TELEPHONY_RATE));
}

// The WAV that `g711 convert --to wav-alaw` (law 'alaw', format tag 6) or `--to wav-ulaw`
// ('ulaw', tag 7) writes for these codes: an 18-byte fmt chunk, a fact chunk with the
// sample count, the data chunk and a pad byte after odd-length data.
export function lawWav(codes, law) {
  const tag = law === 'alaw' ? 6 : law === 'ulaw' ? 7 : 0;
  if (!tag) throw new RangeError(`law must be 'alaw' or 'ulaw', not ${law}`);
  const pad = codes.length & 1;
  const out = new Uint8Array(58 + codes.length + pad);
  const view = new DataView(out.buffer);
  const put = (at, text) => { for (let i = 0; i < 4; i++) out[at + i] = text.charCodeAt(i); };
  put(0, 'RIFF');
  view.setUint32(4, 50 + codes.length + pad, true);
  put(8, 'WAVE');
  put(12, 'fmt ');
  view.setUint32(16, 18, true);
  view.setUint16(20, tag, true);
  view.setUint16(22, 1, true);  // mono
  view.setUint32(24, TELEPHONY_RATE, true);
  view.setUint32(28, TELEPHONY_RATE, true);  // bytes a second: one a sample
  view.setUint16(32, 1, true);  // block align
  view.setUint16(34, 8, true);  // bits a sample
  view.setUint16(36, 0, true);  // no extra format bytes
  put(38, 'fact');
  view.setUint32(42, 4, true);
  view.setUint32(46, codes.length, true);
  put(50, 'data');
  view.setUint32(54, codes.length, true);
  out.set(codes, 58);
  return out;
}
