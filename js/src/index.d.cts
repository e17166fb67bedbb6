// The CommonJS entry point's types: require('@kestrom/g711') is the namespace below.
declare namespace g711 {
  /** The arithmetic an encoder follows; decoding is one arithmetic for all. */
  export type Rules = 'library' | 'g191' | 'audioop' | 'alawmulaw';

  export interface EncodeOptions {
    /** Default "library": the codes the C library's G711Encoder writes. */
    rules?: Rules;
    /** Where the codes go: at least samples.length long, not sharing memory with samples. */
    out?: Uint8Array;
  }

  export interface DecodeOptions {
    /** Where the samples go: at least codes.length long, not sharing memory with codes. */
    out?: Int16Array;
  }

  export interface TranscodeOptions {
    /** Where the codes go: at least codes.length long; may be codes itself (in place). */
    out?: Uint8Array;
  }

  /** Packet-loss concealment on 10 ms frames (80 samples) or packets of any size. */
  export class Concealer {
    static readonly frame: 80;
    static readonly delay: 30;
    readonly frame: 80;
    readonly delay: 30;
    constructor();
    /** One received frame of 80 samples in, 80 samples out (delayed by 30). */
    goodFrame(frame: Int16Array, out?: Int16Array): Int16Array;
    /** One lost frame: 80 concealed samples out. */
    lostFrame(out?: Int16Array): Int16Array;
    /** Received samples of any count in, as many out. */
    receive(samples: Int16Array, out?: Int16Array): Int16Array;
    /** count lost samples: as many out. */
    conceal(count: number, out?: Int16Array): Int16Array;
    /** The stream's end: its last 30 samples out; the concealer is then as new. */
    flush(out?: Int16Array): Int16Array;
    /** Frees the concealer now; later calls throw. */
    close(): void;
  }

  export interface G711 {
    /** Which build of the codec this instance runs. */
    readonly variant: 'simd' | 'scalar';
    encodeALaw(samples: Int16Array, options?: EncodeOptions): Uint8Array;
    encodeMuLaw(samples: Int16Array, options?: EncodeOptions): Uint8Array;
    decodeALaw(codes: Uint8Array, options?: DecodeOptions): Int16Array;
    decodeMuLaw(codes: Uint8Array, options?: DecodeOptions): Int16Array;
    /** G.711's own conversion table, not a decode followed by an encode. */
    aLawToMuLaw(codes: Uint8Array, options?: TranscodeOptions): Uint8Array;
    muLawToALaw(codes: Uint8Array, options?: TranscodeOptions): Uint8Array;
    Concealer: typeof Concealer;
  }

  export const variant: 'simd' | 'scalar';
  export function encodeALaw(samples: Int16Array, options?: EncodeOptions): Uint8Array;
  export function encodeMuLaw(samples: Int16Array, options?: EncodeOptions): Uint8Array;
  export function decodeALaw(codes: Uint8Array, options?: DecodeOptions): Int16Array;
  export function decodeMuLaw(codes: Uint8Array, options?: DecodeOptions): Int16Array;
  export function aLawToMuLaw(codes: Uint8Array, options?: TranscodeOptions): Uint8Array;
  export function muLawToALaw(codes: Uint8Array, options?: TranscodeOptions): Uint8Array;
  /** The same API on a new instance of the named build ("simd" fails where the engine lacks SIMD). */
  export function loadVariant(name?: 'simd' | 'scalar'): Promise<G711>;
  /** The same API, as the ES module's default export. */
  const default_: G711;
  export { default_ as default };
}
export = g711;
