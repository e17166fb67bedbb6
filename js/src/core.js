// The package's one implementation, shared by the ES module and the CommonJS entry points:
// the build wraps this file as core.mjs (export) and core.cjs (module.exports). It holds
// no state of its own; each createG711 call binds one instance of the codec's module.

const RULES = { library: 0, g191: 1, audioop: 2, alawmulaw: 3 };
const VARIANTS = ['simd', 'scalar'];
const PLC_FRAME = 80;
const PLC_DELAY = 30;
// Samples per trip through the module's memory: the input, output and their copies stay
// in the cache, and a call of any size needs no more memory than this.
const CHUNK = 32768;

// The smallest module with a SIMD instruction: a function returning v128.const 0.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // magic, version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // types: () -> v128
  0x03, 0x02, 0x01, 0x00, // one function of type 0
  0x0a, 0x16, 0x01, 0x14, 0x00, 0xfd, 0x0c, // code: no locals, v128.const
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  0x0b, // end
]);

function simdSupported() {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch (e) {
    return false;
  }
}

// The variant to load: the one asked for (an argument, else G711_WASM_VARIANT in Node's
// environment or on globalThis), else SIMD where the engine has it.
function chooseVariant(requested) {
  let name = requested;
  if (name === undefined) {
    const env = typeof process === 'object' && process && process.env ? process.env.G711_WASM_VARIANT : undefined;
    name = env || globalThis.G711_WASM_VARIANT || undefined;
  }
  if (name === undefined || name === '') return simdSupported() ? 'simd' : 'scalar';
  if (!VARIANTS.includes(name)) {
    throw new RangeError(`variant must be "simd" or "scalar", not ${describe(name)}`);
  }
  if (name === 'simd' && !simdSupported()) {
    throw new RangeError('variant "simd" asked for, but this engine has no WebAssembly SIMD');
  }
  return name;
}

function decodeBase64(text) {
  if (typeof Buffer === 'function') {
    const b = Buffer.from(text, 'base64');
    return new Uint8Array(b.buffer, b.byteOffset, b.length);
  }
  const s = atob(text);
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return bytes;
}

// "an Int16Array", "a Uint8Array".
function article(name) {
  return `${/^[AEIO]/.test(name) ? 'an' : 'a'} ${name}`;
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'a plain Array';
  if (ArrayBuffer.isView(value)) return article(value.constructor.name);
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'object') return `an object (${Object.prototype.toString.call(value)})`;
  return `${typeof value} ${String(value)}`;
}

function checkArray(value, Type, what, fn) {
  if (!(value instanceof Type)) {
    const hint = Array.isArray(value) ? ` (wrap it: new ${Type.name}(array))` : '';
    throw new TypeError(`${fn}: ${what} must be ${article(Type.name)}, not ${describe(value)}${hint}`);
  }
}

function checkOptions(options, fn) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new TypeError(`${fn}: options must be an object, not ${describe(options)}`);
  return options;
}

function overlaps(a, b) {
  if (a.buffer !== b.buffer) return false;
  const a0 = a.byteOffset, a1 = a0 + a.byteLength;
  const b0 = b.byteOffset, b1 = b0 + b.byteLength;
  return a0 < b1 && b0 < a1 && a.byteLength > 0 && b.byteLength > 0;
}

// The out option: an OutType of at least count elements, not sharing memory with the
// input (the transcoders, like the C calls, may work in place: the very same view).
function outputFor(options, OutType, count, input, fn, inPlace) {
  const out = options.out;
  if (out === undefined) return new OutType(count);
  checkArray(out, OutType, 'out', fn);
  if (out.length < count) {
    throw new RangeError(`${fn}: out holds ${out.length} elements, ${count} needed`);
  }
  const same = inPlace && out.buffer === input.buffer && out.byteOffset === input.byteOffset;
  if (!same && overlaps(out, input)) {
    throw new RangeError(`${fn}: out overlaps the input${inPlace ? ' (only the very same array may be both)' : ''}`);
  }
  return out.length === count ? out : out.subarray(0, count);
}

function createG711(exports, variant) {
  const wasm = exports;
  let heap = null;
  let u8 = null;
  let i16 = null;
  // One input and one output area, CHUNK elements of two bytes each.
  const inPtr = wasm.malloc(2 * CHUNK);
  const outPtr = wasm.malloc(2 * CHUNK);
  if (inPtr === 0 || outPtr === 0) throw new RangeError('g711: no memory for the codec');

  // Views of the module's memory, renewed when it has grown (which detaches the old).
  function views() {
    if (heap !== wasm.memory.buffer) {
      heap = wasm.memory.buffer;
      u8 = new Uint8Array(heap);
      i16 = new Int16Array(heap);
    }
  }

  function rulesValue(options, fn) {
    const name = options.rules;
    if (name === undefined) return RULES.library;
    if (typeof name !== 'string') throw new TypeError(`${fn}: rules must be a string, not ${describe(name)}`);
    if (!Object.prototype.hasOwnProperty.call(RULES, name)) {
      throw new RangeError(`${fn}: rules must be "library", "g191", "audioop" or "alawmulaw", not ${describe(name)}`);
    }
    return RULES[name];
  }

  function failed(fn) {
    return new Error(`${fn}: the codec refused the call`);
  }

  function makeEncoder(call, fn) {
    return function (samples, options) {
      checkArray(samples, Int16Array, 'samples', fn);
      options = checkOptions(options, fn);
      const rules = rulesValue(options, fn);
      const n = samples.length;
      const out = outputFor(options, Uint8Array, n, samples, fn, false);
      views();
      for (let at = 0; at < n; at += CHUNK) {
        const m = Math.min(CHUNK, n - at);
        i16.set(m === n ? samples : samples.subarray(at, at + m), inPtr >> 1);
        if (call(inPtr, m, outPtr, rules) !== 0) throw failed(fn);
        out.set(u8.subarray(outPtr, outPtr + m), at);
      }
      return out;
    };
  }

  function makeDecoder(call, fn) {
    return function (codes, options) {
      checkArray(codes, Uint8Array, 'codes', fn);
      options = checkOptions(options, fn);
      const n = codes.length;
      const out = outputFor(options, Int16Array, n, codes, fn, false);
      views();
      for (let at = 0; at < n; at += CHUNK) {
        const m = Math.min(CHUNK, n - at);
        u8.set(m === n ? codes : codes.subarray(at, at + m), inPtr);
        if (call(inPtr, m, outPtr) !== 0) throw failed(fn);
        out.set(i16.subarray(outPtr >> 1, (outPtr >> 1) + m), at);
      }
      return out;
    };
  }

  function makeTranscoder(call, fn) {
    return function (codes, options) {
      checkArray(codes, Uint8Array, 'codes', fn);
      options = checkOptions(options, fn);
      const n = codes.length;
      const out = outputFor(options, Uint8Array, n, codes, fn, true);
      views();
      for (let at = 0; at < n; at += CHUNK) {
        const m = Math.min(CHUNK, n - at);
        u8.set(m === n ? codes : codes.subarray(at, at + m), inPtr);
        if (call(inPtr, m, outPtr) !== 0) throw failed(fn);
        out.set(u8.subarray(outPtr, outPtr + m), at);
      }
      return out;
    };
  }

  const release = typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry((plc) => wasm.G711PlcDestroy(plc))
    : null;

  // The concealer: 10 ms frames of 80 samples, or packets of any size, the output
  // delayed by 30 samples. Its state lives in the module's memory until close() (or
  // until the object is collected).
  class Concealer {
    constructor() {
      this._plc = wasm.G711PlcCreate();
      if (this._plc === 0) throw new RangeError('Concealer: no memory for a concealer');
      if (release) release.register(this, this._plc, this);
    }

    get frame() { return PLC_FRAME; }
    get delay() { return PLC_DELAY; }

    _live(fn) {
      if (this._plc === 0) throw new TypeError(`Concealer.${fn}: the concealer is closed`);
    }

    // One received frame of exactly 80 samples in, 80 out.
    goodFrame(input, out) {
      const fn = 'Concealer.goodFrame';
      this._live('goodFrame');
      checkArray(input, Int16Array, 'the frame', fn);
      if (input.length !== PLC_FRAME) {
        throw new RangeError(`${fn}: a frame is ${PLC_FRAME} samples, not ${input.length}`);
      }
      const o = outputFor({ out }, Int16Array, PLC_FRAME, input, fn, true);
      views();
      i16.set(input, inPtr >> 1);
      if (wasm.G711PlcGoodFrame(this._plc, inPtr, outPtr) !== 0) throw failed(fn);
      o.set(i16.subarray(outPtr >> 1, (outPtr >> 1) + PLC_FRAME));
      return o;
    }

    // One lost frame: 80 concealed samples out.
    lostFrame(out) {
      const fn = 'Concealer.lostFrame';
      this._live('lostFrame');
      const o = outputFor({ out }, Int16Array, PLC_FRAME, new Int16Array(0), fn, false);
      views();
      if (wasm.G711PlcLostFrame(this._plc, outPtr) !== 0) throw failed(fn);
      o.set(i16.subarray(outPtr >> 1, (outPtr >> 1) + PLC_FRAME));
      return o;
    }

    // Received samples of any count in, as many out.
    receive(input, out) {
      const fn = 'Concealer.receive';
      this._live('receive');
      checkArray(input, Int16Array, 'samples', fn);
      const n = input.length;
      const o = outputFor({ out }, Int16Array, n, input, fn, true);
      views();
      for (let at = 0; at < n; at += CHUNK) {
        const m = Math.min(CHUNK, n - at);
        i16.set(input.subarray(at, at + m), inPtr >> 1);
        if (wasm.G711PlcReceive(this._plc, inPtr, m, outPtr) !== 0) throw failed(fn);
        o.set(i16.subarray(outPtr >> 1, (outPtr >> 1) + m), at);
      }
      return o;
    }

    // count lost samples: as many concealed ones out.
    conceal(count, out) {
      const fn = 'Concealer.conceal';
      this._live('conceal');
      if (!Number.isSafeInteger(count) || count < 0) {
        throw new RangeError(`${fn}: count must be a whole number of samples >= 0, not ${describe(count)}`);
      }
      const o = outputFor({ out }, Int16Array, count, new Int16Array(0), fn, false);
      views();
      for (let at = 0; at < count; at += CHUNK) {
        const m = Math.min(CHUNK, count - at);
        if (wasm.G711PlcConceal(this._plc, m, outPtr) !== 0) throw failed(fn);
        o.set(i16.subarray(outPtr >> 1, (outPtr >> 1) + m), at);
      }
      return o;
    }

    // The end of a stream: the last 30 samples out; the concealer is then as new.
    flush(out) {
      const fn = 'Concealer.flush';
      this._live('flush');
      const o = outputFor({ out }, Int16Array, PLC_DELAY, new Int16Array(0), fn, false);
      views();
      if (wasm.G711PlcFlush(this._plc, outPtr) !== 0) throw failed(fn);
      o.set(i16.subarray(outPtr >> 1, (outPtr >> 1) + PLC_DELAY));
      return o;
    }

    // Frees the concealer's memory now; any later call throws.
    close() {
      if (this._plc !== 0) {
        if (release) release.unregister(this);
        wasm.G711PlcDestroy(this._plc);
        this._plc = 0;
      }
    }
  }
  Concealer.frame = PLC_FRAME;
  Concealer.delay = PLC_DELAY;

  return {
    variant,
    encodeALaw: makeEncoder(wasm.G711ALawEncode, 'encodeALaw'),
    encodeMuLaw: makeEncoder(wasm.G711MuLawEncode, 'encodeMuLaw'),
    decodeALaw: makeDecoder(wasm.G711ALawDecode, 'decodeALaw'),
    decodeMuLaw: makeDecoder(wasm.G711MuLawDecode, 'decodeMuLaw'),
    aLawToMuLaw: makeTranscoder(wasm.G711ALawToMuLaw, 'aLawToMuLaw'),
    muLawToALaw: makeTranscoder(wasm.G711MuLawToALaw, 'muLawToALaw'),
    Concealer,
  };
}

// A module's instance, its start-up run; the module imports nothing.
function instanceExports(instance) {
  instance.exports._initialize();
  return instance.exports;
}

// alawmulaw's interface over this codec: the same values for every integer sample
// -32768..32767 and code 0..255 (its mu-law encodeSample gives the code as ~x, a
// negative number), plain Arrays and any array-like accepted, RangeError for the rest.
function createAlawmulaw(api) {
  let tables = null;

  function table() {
    if (tables === null) {
      const samples = new Int16Array(65536);
      for (let i = 0; i < 65536; i++) samples[i] = i - 32768;
      const codes = new Uint8Array(256);
      for (let i = 0; i < 256; i++) codes[i] = i;
      tables = {
        alawCodes: api.encodeALaw(samples, { rules: 'alawmulaw' }),
        mulawCodes: api.encodeMuLaw(samples, { rules: 'alawmulaw' }),
        alawValues: api.decodeALaw(codes),
        // mu-law's negative zero (code 0x7F) is -0 from alawmulaw's decodeSample.
        mulawValues: Array.from(api.decodeMuLaw(codes), (v, c) => (v === 0 && c < 0x80 ? -0 : v)),
      };
    }
    return tables;
  }

  function sampleIndex(sample, fn) {
    if (!Number.isInteger(sample) || sample < -32768 || sample > 32767) {
      throw new RangeError(`${fn}: a sample is an integer from -32768 to 32767, not ${describe(sample)}`);
    }
    return sample + 32768;
  }

  function codeIndex(code, fn) {
    if (!Number.isInteger(code) || code < 0 || code > 255) {
      throw new RangeError(`${fn}: a code is an integer from 0 to 255, not ${describe(code)}`);
    }
    return code;
  }

  function samplesOf(samples, fn) {
    if (samples instanceof Int16Array) return samples;
    if (samples === null || typeof samples !== 'object' || typeof samples.length !== 'number') {
      throw new TypeError(`${fn}: samples must be an array of samples, not ${describe(samples)}`);
    }
    const copy = new Int16Array(samples.length);
    for (let i = 0; i < samples.length; i++) copy[i] = sampleIndex(samples[i], fn) - 32768;
    return copy;
  }

  function codesOf(codes, fn) {
    if (codes instanceof Uint8Array) return codes;
    if (codes === null || typeof codes !== 'object' || typeof codes.length !== 'number') {
      throw new TypeError(`${fn}: codes must be an array of codes, not ${describe(codes)}`);
    }
    const copy = new Uint8Array(codes.length);
    for (let i = 0; i < codes.length; i++) copy[i] = codeIndex(codes[i], fn);
    return copy;
  }

  const alaw = {
    encodeSample(sample) {
      return table().alawCodes[sampleIndex(sample, 'alaw.encodeSample')];
    },
    decodeSample(code) {
      return table().alawValues[codeIndex(code, 'alaw.decodeSample')];
    },
    encode(samples) {
      return api.encodeALaw(samplesOf(samples, 'alaw.encode'), { rules: 'alawmulaw' });
    },
    decode(codes) {
      return api.decodeALaw(codesOf(codes, 'alaw.decode'));
    },
  };
  const mulaw = {
    encodeSample(sample) {
      return table().mulawCodes[sampleIndex(sample, 'mulaw.encodeSample')] - 256;
    },
    decodeSample(code) {
      return table().mulawValues[codeIndex(code, 'mulaw.decodeSample')];
    },
    encode(samples) {
      return api.encodeMuLaw(samplesOf(samples, 'mulaw.encode'), { rules: 'alawmulaw' });
    },
    decode(codes) {
      return api.decodeMuLaw(codesOf(codes, 'mulaw.decode'));
    },
  };
  return { alaw, mulaw };
}
