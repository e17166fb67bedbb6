// The page: a WAV in (dropped or chosen), the telephony G.711 WAV out as a download, and a
// waveform of each. The codec is the package's WebAssembly build.
import * as g711 from '@kestrom/g711';
import { lawWav, mixToMono, parseWav, telephonySamples, TELEPHONY_RATE } from './wav.mjs';

const $ = (id) => document.getElementById(id);
let lastFile = null;  // {name, bytes}, converted again when the law changes
let lastUrl = null;

// The whole conversion, without the DOM: the offered file's bytes and what the waveforms need.
export function convert(bytes, law) {
  const wav = parseWav(bytes);
  const { samples, clipped } = telephonySamples(wav);
  const codes = law === 'alaw' ? g711.encodeALaw(samples) : g711.encodeMuLaw(samples);
  const decoded = law === 'alaw' ? g711.decodeALaw(codes) : g711.decodeMuLaw(codes);
  return { wav, file: lawWav(codes, law), decoded, clipped };
}

// Min and max of each pixel column's samples, centred, full scale at the edges.
function drawWave(canvas, values, color) {
  const ctx = canvas.getContext('2d');
  const { width, height } = canvas;
  ctx.clearRect(0, 0, width, height);
  ctx.strokeStyle = '#e3e8f0';
  ctx.beginPath();
  ctx.moveTo(0, height / 2 + 0.5);
  ctx.lineTo(width, height / 2 + 0.5);
  ctx.stroke();
  if (values.length === 0) return;
  ctx.fillStyle = color;
  const perColumn = values.length / width;
  for (let x = 0; x < width; x++) {
    const from = Math.floor(x * perColumn);
    const to = Math.max(from + 1, Math.floor((x + 1) * perColumn));
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = from; i < to && i < values.length; i++) {
      if (values[i] < lo) lo = values[i];
      if (values[i] > hi) hi = values[i];
    }
    if (lo === Infinity) continue;
    const top = height / 2 - (hi / 32768) * (height / 2);
    const bottom = height / 2 - (lo / 32768) * (height / 2);
    ctx.fillRect(x, top, 1, Math.max(1, bottom - top));
  }
}

function seconds(frames, rate) {
  return `${(frames / rate).toFixed(2)} s`;
}

function show(name, result, law) {
  const { wav, file, decoded, clipped } = result;
  drawWave($('before'), wav.channels === 1 ? wav.samples : mixToMono(wav), '#5b6475');
  drawWave($('after'), decoded, '#1f6feb');
  $('before-caption').textContent =
    `Before: ${name}, ${wav.rate} Hz, ${wav.channels === 1 ? 'mono' : `${wav.channels} channels`}, 16-bit, ${seconds(wav.frames, wav.rate)}`;
  $('after-caption').textContent =
    `After: ${law === 'alaw' ? 'A-law' : 'mu-law'}, ${TELEPHONY_RATE} Hz mono, ${seconds(decoded.length, TELEPHONY_RATE)} (decoded for the picture)`;
  if (lastUrl) URL.revokeObjectURL(lastUrl);
  lastUrl = URL.createObjectURL(new Blob([file], { type: 'audio/wav' }));
  const link = $('download');
  link.href = lastUrl;
  link.download = `${name.replace(/\.wav$/i, '')}-${law}.wav`;
  link.textContent = `Download ${link.download} (${file.length.toLocaleString('en')} bytes)`;
  link.hidden = false;
  const status = $('status');
  status.className = 'status';
  status.textContent = `Converted in this page by the codec's ${g711.variant === 'simd' ? 'SIMD128' : 'scalar'} WebAssembly build` +
    (clipped ? `; ${clipped} samples clipped at full scale.` : '.');
}

function fail(message) {
  const status = $('status');
  status.className = 'status error';
  status.textContent = message;
  $('download').hidden = true;
}

function chosenLaw() {
  return document.querySelector('input[name="law"]:checked').value;
}

function run() {
  if (!lastFile) return;
  const law = chosenLaw();
  try {
    show(lastFile.name, convert(lastFile.bytes, law), law);
  } catch (err) {
    fail(`${lastFile.name}: ${err.message}`);
  }
}

async function take(file) {
  if (!file) return;
  $('status').className = 'status';
  $('status').textContent = `Reading ${file.name}...`;
  lastFile = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
  run();
  document.body.dataset.converted = String(Number(document.body.dataset.converted || 0) + 1);
}

$('file').addEventListener('change', (e) => take(e.target.files[0]));
for (const radio of document.querySelectorAll('input[name="law"]')) radio.addEventListener('change', run);
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  take(e.dataTransfer.files[0]);
});

function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// For tests: the bytes the page would offer for a WAV given as base64.
window.convertForTest = (base64, law) => {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const { file, clipped } = convert(bytes, law);
  return { file: toBase64(file), clipped };
};
// For tests: the file behind the download link, as base64.
window.offeredFile = async () => {
  const link = $('download');
  if (link.hidden) return null;
  const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
  return { name: link.download, file: toBase64(bytes) };
};
document.body.dataset.ready = 'true';
