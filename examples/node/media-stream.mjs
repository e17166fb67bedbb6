#!/usr/bin/env node
// A telephone media stream's JSON lines to a WAV file:
//   node media-stream.mjs IN.jsonl OUT.wav
// Each line is one JSON event; {"event":"media","media":{"payload":BASE64}} carries mu-law
// codes (8000 Hz mono), every other event is passed over. OUT is 16-bit PCM at 8000 Hz
// mono. A line that is not such an event is an error naming the line; OUT is then left as
// it was (the samples go to a temporary file beside it, renamed into place at the end).
import { closeSync, createReadStream, openSync, renameSync, unlinkSync, writeSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { decodeMuLaw } from '@kestrom/g711';

const kBase64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

// The 44-byte header of a 16-bit PCM WAV at 8000 Hz mono with dataBytes of samples.
function wavHeader(dataBytes) {
  const b = Buffer.alloc(44);
  b.write('RIFF', 0, 'latin1');
  b.writeUInt32LE(36 + dataBytes, 4);
  b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);  // PCM
  b.writeUInt16LE(1, 22);  // mono
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(16000, 28);  // bytes a second
  b.writeUInt16LE(2, 32);  // block align
  b.writeUInt16LE(16, 34);  // bits a sample
  b.write('data', 36, 'latin1');
  b.writeUInt32LE(dataBytes, 40);
  return b;
}

class LineError extends Error {}

// The mu-law codes an event carries: null for an event that carries none.
function mediaCodes(line) {
  let event;
  try {
    event = JSON.parse(line);
  } catch (err) {
    throw new LineError(`not JSON (${err.message})`);
  }
  if (event === null || typeof event !== 'object' || Array.isArray(event)) throw new LineError('not a JSON object');
  if (typeof event.event !== 'string') throw new LineError('no "event" name');
  if (event.event !== 'media') return null;
  const payload = event.media?.payload;
  if (typeof payload !== 'string') throw new LineError('a media event without a "media.payload" string');
  if (!kBase64.test(payload)) throw new LineError('media.payload is not base64');
  return Buffer.from(payload, 'base64');
}

async function convert(inPath, outPath) {
  const temp = join(dirname(outPath), `.${basename(outPath)}.${process.pid}.tmp`);
  const out = openSync(temp, 'wx');
  let done = false;
  try {
    writeSync(out, wavHeader(0));
    let dataBytes = 0;
    let lineNumber = 0;
    let events = 0;
    const lines = createInterface({ input: createReadStream(inPath), crlfDelay: Infinity });
    for await (const line of lines) {
      lineNumber++;
      if (line.trim() === '') continue;
      let codes;
      try {
        codes = mediaCodes(line);
      } catch (err) {
        if (err instanceof LineError) throw new Error(`${inPath}:${lineNumber}: ${err.message}`);
        throw err;
      }
      if (codes === null) continue;
      events++;
      const samples = decodeMuLaw(new Uint8Array(codes.buffer, codes.byteOffset, codes.length));
      // WAV samples are little-endian; so is every machine this runs on, but say so.
      const bytes = Buffer.alloc(samples.length * 2);
      for (let i = 0; i < samples.length; i++) bytes.writeInt16LE(samples[i], 2 * i);
      writeSync(out, bytes);
      dataBytes += bytes.length;
      if (dataBytes > 0xffffffff - 36) throw new Error(`${inPath}:${lineNumber}: more audio than a WAV file holds`);
    }
    writeSync(out, wavHeader(dataBytes), 0, 44, 0);
    closeSync(out);
    renameSync(temp, outPath);
    done = true;
    return { events, samples: dataBytes / 2 };
  } finally {
    if (!done) {
      try { closeSync(out); } catch { /* already closed */ }
      try { unlinkSync(temp); } catch { /* never made */ }
    }
  }
}

const args = process.argv.slice(2);
if (args.length !== 2) {
  console.error('usage: node media-stream.mjs IN.jsonl OUT.wav');
  process.exit(2);
}
try {
  const { events, samples } = await convert(args[0], args[1]);
  console.log(`${args[1]}: ${samples} samples (${(samples / 8000).toFixed(2)} s) from ${events} media events`);
} catch (err) {
  console.error(`media-stream: ${err.message}`);
  process.exit(1);
}
