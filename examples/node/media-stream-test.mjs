// media-stream.mjs as a user runs it (installed beside the package): its WAV equal to
// `g711 convert`'s decode of the same mu-law codes, other events passed over, and each
// malformed input refused with its line number, exit 1 and no OUT left behind.
// usage: node media-stream-test.mjs PACKAGE_DIR G711_TOOL WORK_DIR
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [packageDir, tool, work] = process.argv.slice(2).map((a) => resolve(a));
if (!packageDir || !tool || !work) {
  console.error('usage: node media-stream-test.mjs PACKAGE_DIR G711_TOOL WORK_DIR');
  process.exit(2);
}
if (!existsSync(join(packageDir, 'index.mjs'))) {
  console.log(`SKIP: no built package in ${packageDir} (the WebAssembly build was skipped)`);
  process.exit(77);
}

// The example and the package as `npm install` lays them out.
rmSync(work, { recursive: true, force: true });
const app = join(work, 'app');
mkdirSync(join(app, 'node_modules', '@kestrom'), { recursive: true });
const here = dirname(fileURLToPath(import.meta.url));
copyFileSync(join(here, 'media-stream.mjs'), join(app, 'media-stream.mjs'));
symlinkSync(packageDir, join(app, 'node_modules', '@kestrom', 'g711'), 'dir');

let failed = 0;
function report(ok, name, detail = '') {
  console.log(`${ok ? "ok  " : "FAIL"} ${name}${detail ? `: ${detail.slice(0, 400)}` : ""}`);
  if (!ok) failed++;
}

function run(...args) {
  return spawnSync(process.execPath, [join(app, 'media-stream.mjs'), ...args], { cwd: work, encoding: 'utf8' });
}

const media = (codes, extra = {}) => JSON.stringify({
  event: 'media', sequenceNumber: '3', media: { track: 'inbound', chunk: '1', timestamp: '20', payload: Buffer.from(codes).toString('base64'), ...extra },
  streamSid: 'MZ0',
});

// Every code, in frames of the usual 160 bytes and odd sizes, with the events around them.
const codes = [];
for (let i = 0; i < 1700; i++) codes.push((i * 37 + (i >> 8)) & 0xff);
const frames = [];
for (let at = 0, size = 160; at < codes.length; at += size, size = size === 160 ? 77 : size === 77 ? 1 : 160) {
  frames.push(codes.slice(at, at + size));
}
const lines = [
  JSON.stringify({ event: 'connected', protocol: 'Call', version: '1.0.0' }),
  JSON.stringify({ event: 'start', sequenceNumber: '1', start: { mediaFormat: { encoding: 'audio/x-mulaw', sampleRate: 8000, channels: 1 } } }),
  ...frames.slice(0, 4).map((f) => media(f)),
  JSON.stringify({ event: 'mark', mark: { name: 'greeting' } }),
  '',
  media([]),  // an empty payload: no samples
  ...frames.slice(4).map((f) => media(f)),
  JSON.stringify({ event: 'dtmf', dtmf: { digit: '5' } }),
  JSON.stringify({ event: 'stop', stop: {} }),
];
writeFileSync(join(work, 'call.jsonl'), lines.join('\n') + '\n');
writeFileSync(join(work, 'call.ul'), Buffer.from(codes));
writeFileSync(join(work, 'crlf.jsonl'), lines.join('\r\n'));  // CR LF, no final newline
writeFileSync(join(work, 'silent.jsonl'), lines.slice(0, 2).join('\n') + '\n');
writeFileSync(join(work, 'empty.ul'), Buffer.alloc(0));

// The same codes through the tool: a 16-bit PCM WAV, the library's own 44-byte form.
function convertWithTool(from, to) {
  const r = spawnSync(tool, ['convert', '-q', '--from', 'ulaw', '--to', 'wav', from, to], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`g711 convert: ${r.stderr}`);
  return readFileSync(to);
}

const good = [
  { name: 'media events among others', input: 'call.jsonl', codes: 'call.ul' },
  { name: 'CR LF lines, no final newline', input: 'crlf.jsonl', codes: 'call.ul' },
  { name: 'no media events', input: 'silent.jsonl', codes: 'empty.ul' },
];
for (const c of good) {
  const out = join(work, `${c.input}.wav`);
  const r = run(join(work, c.input), out);
  const want = convertWithTool(join(work, c.codes), join(work, `${c.codes}.wav`));
  const got = existsSync(out) ? readFileSync(out) : Buffer.alloc(0);
  const same = got.equals(want);
  report(r.status === 0 && same, `${c.name}: equal to g711 convert --from ulaw --to wav`,
    r.status !== 0 ? `exit ${r.status}: ${r.stderr.trim()}` : same ? ''
      : `${got.length} bytes for ${want.length}, the first difference at byte ${got.findIndex((b, i) => b !== want[i])}`);
}

// Each bad line is the third of its file, after a good media event.
const bad = [
  { name: 'a line that is not JSON', line: '{"event":"media","media":{"payload":"AAAA"}', message: /:3: not JSON/ },
  { name: 'a JSON array', line: '[1,2]', message: /:3: not a JSON object/ },
  { name: 'JSON null', line: 'null', message: /:3: not a JSON object/ },
  { name: 'no event name', line: '{"media":{"payload":"AAAA"}}', message: /:3: no "event" name/ },
  { name: 'media without a payload', line: '{"event":"media","media":{}}', message: /:3: a media event without a "media.payload" string/ },
  { name: 'media without media', line: '{"event":"media"}', message: /:3: a media event without/ },
  { name: 'a payload that is a number', line: '{"event":"media","media":{"payload":12}}', message: /:3: a media event without/ },
  { name: 'a payload that is not base64', line: '{"event":"media","media":{"payload":"AA*A"}}', message: /:3: media.payload is not base64/ },
  { name: 'a payload of a bad length', line: '{"event":"media","media":{"payload":"AAAAA"}}', message: /:3: media.payload is not base64/ },
];
for (const c of bad) {
  const input = join(work, 'bad.jsonl');
  writeFileSync(input, [lines[0], media([1, 2, 3]), c.line, media([4, 5])].join('\n') + '\n');
  const fresh = join(work, 'fresh.wav');
  rmSync(fresh, { force: true });
  const r = run(input, fresh);
  report(r.status === 1 && c.message.test(r.stderr) && r.stderr.includes('bad.jsonl:3:') && !existsSync(fresh),
    `refuses ${c.name}`, r.stderr.trim());
  // A file already there stays as it was.
  const kept = join(work, 'kept.wav');
  writeFileSync(kept, 'earlier output');
  run(input, kept);
  report(readFileSync(kept, 'utf8') === 'earlier output', `keeps an earlier OUT when refusing ${c.name}`);
}

const missing = run(join(work, 'no-such.jsonl'), join(work, 'never.wav'));
report(missing.status === 1 && /no-such\.jsonl/.test(missing.stderr) && !existsSync(join(work, 'never.wav')),
  'a missing input: exit 1, named, no OUT', missing.stderr.trim());
const usage = run(join(work, 'call.jsonl'));
report(usage.status === 2 && /usage:/.test(usage.stderr), 'one argument: usage, exit 2', usage.stderr.trim());
report(readdirSync(work).every((name) => !name.endsWith('.tmp')), 'no temporary file left behind');

console.log(failed ? `${failed} failed` : 'all passed');
process.exit(failed ? 1 : 0);
