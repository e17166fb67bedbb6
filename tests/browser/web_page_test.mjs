// examples/web in headless Chromium: the WAV it offers against `g711 convert`'s for the
// same input, byte for byte at 8000 Hz, within a stated SNR where it resamples; its
// refusals; and the file input and download link a person uses.
// usage: node web_page_test.mjs PACKAGE_DIR G711_TOOL WORK_DIR [--screenshot PNG]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumAndPackage, serve, withBrowser } from './chromium.mjs';

const args = process.argv.slice(2);
const shotAt = args.indexOf('--screenshot');
const screenshot = shotAt >= 0 ? resolve(args.splice(shotAt, 2)[1]) : null;
const [packageDir, tool, work] = args.map((a) => resolve(a));
if (!packageDir || !tool || !work) {
  console.error('usage: node web_page_test.mjs PACKAGE_DIR G711_TOOL WORK_DIR [--screenshot PNG]');
  process.exit(2);
}
const chromium = chromiumAndPackage(packageDir);

// The page's promise where it resamples: the decoded output within this SNR (dB) of
// convert's, for content in the telephone band.
const kResampledSnrDb = 38;
// And before G.711, the page's 16-bit samples within this SNR of `convert --to s16`'s.
const kResampledPcmSnrDb = 50;

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });

// Deterministic test signals: a few tones, a slow envelope and some noise, at about
// -6 dBFS, so that every G.711 segment is used.
function signal(rate, frames, channels, seed) {
  let state = seed >>> 0;
  const noise = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32 - 0.5;
  };
  // The highest tone stays inside the band both the input and 8000 Hz carry; above 11 kHz
  // one more lies beyond 4 kHz, for the resampler to remove rather than fold into the band.
  const top = Math.min(3100, 0.4 * rate);
  const high = rate >= 11025 ? 0.42 * Math.min(rate, 13000) : 0;
  const out = new Int16Array(frames * channels);
  for (let f = 0; f < frames; f++) {
    const t = f / rate;
    const envelope = 0.55 + 0.45 * Math.sin(2 * Math.PI * 1.3 * t);
    for (let c = 0; c < channels; c++) {
      const v = envelope * (0.3 * Math.sin(2 * Math.PI * (440 + 110 * c) * t) +
        0.15 * Math.sin(2 * Math.PI * 1250 * t + c) + 0.08 * Math.sin(2 * Math.PI * top * t) + 0.1 * Math.sin(2 * Math.PI * high * t)) + 0.02 * noise();
      out[f * channels + c] = Math.max(-32768, Math.min(32767, Math.round(v * 32767)));
    }
  }
  return out;
}

// For the picture: syllables of a voice-like harmonic series (a gliding pitch, a few
// harmonics weighted like formants) with pauses between, stereo at 44.1 kHz.
function speechLike(rate, seconds) {
  let state = 2024;
  const random = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
  const out = new Int16Array(Math.round(rate * seconds) * 2);
  let at = Math.round(0.15 * rate);
  while (at < out.length / 2) {
    const length = Math.round((0.12 + 0.25 * random()) * rate);
    const pitch = 100 + 120 * random();
    const level = 0.25 + 0.6 * random();
    for (let n = 0; n < length && at + n < out.length / 2; n++) {
      const t = n / rate;
      const envelope = level * Math.sin((Math.PI * n) / length) ** 2;
      let v = 0;
      for (let h = 1; h <= 12; h++) v += Math.sin(2 * Math.PI * h * pitch * (1 + 0.15 * t) * t) / (1 + Math.abs(h - 4));
      const sample = Math.round(0.3 * envelope * v * 32767);
      out[2 * (at + n)] = sample;
      out[2 * (at + n) + 1] = Math.round(sample * 0.8);
    }
    at += length + Math.round((random() < 0.3 ? 0.25 : 0.04) * rate);
  }
  return out;
}

// A RIFF WAV of 16-bit samples; extra chunks go before the data chunk, and extensible
// writes the 40-byte WAVE_FORMAT_EXTENSIBLE fmt chunk.
function pcmWav(samples, rate, channels, { extra = [], extensible = false, dataSize = null } = {}) {
  const fmtSize = extensible ? 40 : 16;
  const chunks = [];
  const fmt = new DataView(new ArrayBuffer(fmtSize));
  fmt.setUint16(0, extensible ? 0xfffe : 1, true);
  fmt.setUint16(2, channels, true);
  fmt.setUint32(4, rate, true);
  fmt.setUint32(8, rate * channels * 2, true);
  fmt.setUint16(12, channels * 2, true);
  fmt.setUint16(14, 16, true);
  if (extensible) {
    fmt.setUint16(16, 22, true);
    fmt.setUint16(18, 16, true);
    fmt.setUint32(20, channels === 1 ? 4 : 3, true);
    // KSDATAFORMAT_SUBTYPE_PCM: 00000001-0000-0010-8000-00aa00389b71
    const guid = [1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71];
    guid.forEach((b, i) => fmt.setUint8(24 + i, b));
  }
  chunks.push(['fmt ', new Uint8Array(fmt.buffer)]);
  chunks.push(...extra);
  const data = new Uint8Array(samples.length * 2);
  const dv = new DataView(data.buffer);
  samples.forEach((s, i) => dv.setInt16(2 * i, s, true));
  chunks.push(['data', data]);
  const parts = [];
  for (const [id, body] of chunks) {
    const head = new Uint8Array(8);
    head.set([...id].map((ch) => ch.charCodeAt(0)));
    new DataView(head.buffer).setUint32(4, id === 'data' && dataSize !== null ? dataSize : body.length, true);
    parts.push(head, body);
    if (body.length & 1) parts.push(new Uint8Array(1));
  }
  const bodyLength = parts.reduce((n, p) => n + p.length, 0);
  const head = new Uint8Array(12);
  head.set([...'RIFF'].map((ch) => ch.charCodeAt(0)));
  new DataView(head.buffer).setUint32(4, bodyLength + 4, true);
  head.set([...'WAVE'].map((ch) => ch.charCodeAt(0)), 8);
  return Buffer.concat([head, ...parts]);
}

function text(s) {
  return new Uint8Array([...s].map((ch) => ch.charCodeAt(0)));
}

// Every sample value once, and the extremes at the edges.
const everyValue = Int16Array.from({ length: 65536 }, (_, i) => i - 32768);

const exact = [
  { name: '8000 Hz mono, odd length', wav: pcmWav(signal(8000, 12001, 1, 1), 8000, 1) },
  { name: '8000 Hz mono, every sample value', wav: pcmWav(everyValue, 8000, 1) },
  { name: '8000 Hz mono, no samples', wav: pcmWav(new Int16Array(0), 8000, 1) },
  { name: '8000 Hz mono, LIST and odd-sized chunks before the data', wav: pcmWav(signal(8000, 4000, 1, 2), 8000, 1,
    { extra: [['LIST', text('INFOISFT\x05\x00\x00\x00test\x00')], ['junk', text('abc')]] }) },
  { name: '8000 Hz mono, extensible fmt', wav: pcmWav(signal(8000, 3000, 1, 3), 8000, 1, { extensible: true }) },
  { name: '8000 Hz mono, streaming data size', wav: pcmWav(signal(8000, 2500, 1, 4), 8000, 1, { dataSize: 0xffffffff }) },
  { name: '8000 Hz stereo (mixed to mono)', wav: pcmWav(signal(8000, 8000, 2, 5), 8000, 2) },
  { name: '8000 Hz, 3 channels (mixed to mono)', wav: pcmWav(signal(8000, 3000, 3, 17), 8000, 3) },
];
const resampled = [
  { name: '44100 Hz stereo', wav: pcmWav(signal(44100, 44100 * 2, 2, 6), 44100, 2) },
  { name: '48000 Hz mono', wav: pcmWav(signal(48000, 48000 * 2, 1, 7), 48000, 1) },
  { name: '16000 Hz mono', wav: pcmWav(signal(16000, 16000 * 2, 1, 8), 16000, 1) },
  { name: '22050 Hz stereo', wav: pcmWav(signal(22050, 22050 * 2, 2, 9), 22050, 2) },
  { name: '11025 Hz mono', wav: pcmWav(signal(11025, 11025 * 2, 1, 10), 11025, 1) },
  { name: '6000 Hz mono (upsampled)', wav: pcmWav(signal(6000, 6000 * 2, 1, 11), 6000, 1) },
  { name: '44101 Hz mono (a ratio with no small terms)', wav: pcmWav(signal(44101, 44101, 1, 15), 44101, 1) },
  { name: '48000 Hz mono, 300 samples (shorter than the filter)', wav: pcmWav(signal(48000, 300, 1, 16), 48000, 1) },
];
const refused = [
  { name: 'not a RIFF file', wav: Buffer.from('OggS not a wave at all'), message: /not a WAV file/ },
  { name: '24-bit PCM', wav: (() => { const w = pcmWav(signal(8000, 100, 1, 12), 8000, 1); w.writeUInt16LE(24, 34); return w; })(), message: /24-bit/ },
  { name: 'A-law WAV', wav: (() => { const w = pcmWav(signal(8000, 100, 1, 13), 8000, 1); w.writeUInt16LE(6, 20); return w; })(), message: /format tag 6/ },
  { name: 'no data chunk', wav: pcmWav(new Int16Array(0), 8000, 1).subarray(0, 36), message: /no data chunk/ },
  { name: 'fmt cut short', wav: pcmWav(signal(8000, 10, 1, 14), 8000, 1).subarray(0, 30), message: /cut short/ },
];

function convertWithTool(input, law) {
  const inPath = join(work, 'in.wav');
  const outPath = join(work, law === 's16' ? 'out.raw' : 'out.wav');
  writeFileSync(inPath, input);
  execFileSync(tool, ['convert', '-q', '--to', law === 's16' ? 's16' : `wav-${law}`, inPath, outPath], { stdio: ['ignore', 'ignore', 'pipe'] });
  return readFileSync(outPath);
}

// The codes of a law WAV as the package decodes them.
function decodedCodes(codec, file, law) {
  const codes = new Uint8Array(file.buffer, file.byteOffset + 58, file.readUInt32LE(54));
  return law === 'alaw' ? codec.decodeALaw(codes) : codec.decodeMuLaw(codes);
}

function snrDb(reference, test) {
  const n = Math.min(reference.length, test.length);
  let signalPower = 0;
  let noisePower = 0;
  for (let i = 0; i < n; i++) {
    signalPower += reference[i] * reference[i];
    noisePower += (reference[i] - test[i]) ** 2;
  }
  return noisePower === 0 ? Infinity : 10 * Math.log10(signalPower / noisePower);
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `${a.length} bytes, convert wrote ${b.length}`;
  const i = a.findIndex((v, k) => v !== b[k]);
  return i < 0 ? '' : `byte ${i}: ${a[i]}, convert wrote ${b[i]}`;
}

const codec = await import(join(packageDir, 'index.mjs'));
const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../examples/web');
const page = await import(join(webDir, 'wav.mjs'));
const server = await serve({ '/pkg/': packageDir, '/': webDir });
let failed = 0;
function report(ok, name, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? `: ${detail}` : ''}`);
  if (!ok) failed++;
}

// The page's resampler on its own, in Node: its 16-bit samples against the tool's.
for (const c of resampled) {
  const { samples } = page.telephonySamples(page.parseWav(new Uint8Array(c.wav)));
  const raw = convertWithTool(c.wav, 's16');
  const want = new Int16Array(raw.buffer, raw.byteOffset, raw.length / 2);
  const snr = snrDb(want, samples);
  report(samples.length === want.length && snr >= kResampledPcmSnrDb,
    `${c.name}: 16-bit samples within ${kResampledPcmSnrDb} dB of convert --to s16`, `SNR ${snr.toFixed(1)} dB, ${samples.length} samples for ${want.length}`);
}

try {
  await withBrowser(chromium, 240, async (browser) => {
    const page = await browser.open(`${server.origin}/`);
    const ready = await page.evaluate(`new Promise((ok) => { const t = () => document.body.dataset.ready ? ok(true) : setTimeout(t, 20); t(); })`);
    report(ready === true, 'the page loads the package');
    const pageConvert = (wav, law) =>
      page.evaluate(`convertForTest(${JSON.stringify(wav.toString('base64'))}, ${JSON.stringify(law)})`);

    for (const law of ['alaw', 'ulaw']) {
      for (const c of exact) {
        const got = Buffer.from((await pageConvert(c.wav, law)).file, 'base64');
        const want = convertWithTool(c.wav, law);
        const diff = firstDifference(got, want);
        report(diff === '', `${law} ${c.name}: byte-equal to g711 convert --to wav-${law}`, diff);
      }
      for (const c of resampled) {
        const got = Buffer.from((await pageConvert(c.wav, law)).file, 'base64');
        const want = convertWithTool(c.wav, law);
        // The same chunks and formats up to the sample count.
        const header = got.subarray(8, 46).equals(want.subarray(8, 46));
        const a = decodedCodes(codec, want, law);
        const b = decodedCodes(codec, got, law);
        const snr = snrDb(a, b);
        report(Math.abs(a.length - b.length) <= 1 && header && snr >= kResampledSnrDb,
          `${law} ${c.name}: within ${kResampledSnrDb} dB of convert`, `SNR ${snr.toFixed(1)} dB, ${b.length} samples for ${a.length}`);
      }
    }
    for (const c of refused) {
      let message = '';
      try {
        await pageConvert(c.wav, 'alaw');
      } catch (err) {
        message = err.message.split('\n')[0];
      }
      report(c.message.test(message), `refuses ${c.name}`, message || 'no error');
    }

    // As a person uses it: a file chosen in the file input, the law switched, the download link.
    const input = exact[0].wav;
    const path = join(work, 'chosen.wav');
    writeFileSync(path, input);
    const { root } = await page.call('DOM.getDocument', {});
    const { nodeId } = await page.call('DOM.querySelector', { nodeId: root.nodeId, selector: '#file' });
    // Waits for the page's nth conversion; false if none comes (a guard against a hang, 30 s).
    const converted = (n) => page.evaluate(`new Promise((ok) => { const end = Date.now() + 30000; const t = () => Number(document.body.dataset.converted || 0) >= ${n} ? ok(true) : Date.now() > end ? ok(false) : setTimeout(t, 20); t(); })`);
    await page.call('DOM.setFileInputFiles', { nodeId, files: [path] });
    report(await converted(1), 'a file chosen in the file input is converted');
    // Both waveforms drawn: columns with ink in them, across most of the width.
    const inked = await page.evaluate(`['before', 'after'].map((id) => {
      const c = document.getElementById(id);
      const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      let columns = 0;
      for (let x = 0; x < c.width; x++) {
        let tall = 0;
        for (let y = 0; y < c.height; y++) if (data[4 * (y * c.width + x) + 3] > 0 && data[4 * (y * c.width + x)] < 200) tall++;
        if (tall > 3) columns++;
      }
      return columns / c.width;
    })`);
    report(inked.every((share) => share > 0.5), 'both waveforms are drawn', `inked columns: ${inked.map((v) => v.toFixed(2)).join(', ')}`);
    for (const law of ['alaw', 'ulaw']) {
      if (law === 'ulaw') await page.evaluate(`document.querySelector('input[value="ulaw"]').click()`);
      const offered = await page.evaluate('offeredFile()');
      const diff = offered ? firstDifference(Buffer.from(offered.file, 'base64'), convertWithTool(input, law)) : 'no download offered';
      report(diff === '' && offered.name === `chosen-${law}.wav`, `the file input's download (${law}) equals convert's`, diff || offered.name);
    }

    // A file dropped on the drop zone, the law left at mu-law.
    const dropped = join(work, 'dropped.wav');
    writeFileSync(dropped, exact[6].wav);
    const [x, y] = await page.evaluate(`(() => { const r = document.getElementById('drop').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
    for (const type of ['dragEnter', 'dragOver', 'drop']) {
      await page.call('Input.dispatchDragEvent', { type, x, y, data: { items: [], files: [dropped], dragOperationsMask: 1 } });
    }
    report(await converted(2), 'a file dropped on the page is converted');
    const offered = await page.evaluate('offeredFile()');
    const diff = offered ? firstDifference(Buffer.from(offered.file, 'base64'), convertWithTool(exact[6].wav, 'ulaw')) : 'no download offered';
    report(diff === '' && offered.name === 'dropped-ulaw.wav', "a dropped file's download (ulaw) equals convert's", diff || offered.name);

    if (screenshot) {
      const music = pcmWav(speechLike(44100, 4), 44100, 2);
      writeFileSync(join(work, 'call-recording.wav'), music);
      await page.call('DOM.setFileInputFiles', { nodeId, files: [join(work, 'call-recording.wav')] });
      await converted(3);
      await page.evaluate(`document.querySelector('input[value="alaw"]').click()`);
      // The whole page in one picture, at the width the layout is made for.
      await page.call('Emulation.setDeviceMetricsOverride', { width: 1100, height: 880, deviceScaleFactor: 1, mobile: false });
      const shot = await page.call('Page.captureScreenshot', { format: 'png' });
      mkdirSync(dirname(screenshot), { recursive: true });
      writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
      console.log(`screenshot: ${screenshot}`);
    }
    for (const line of page.log) console.log(`  page ${line}`);
  });
} finally {
  await server.close();
}
console.log(failed ? `${failed} failed` : 'all passed');
process.exit(failed ? 1 : 0);
