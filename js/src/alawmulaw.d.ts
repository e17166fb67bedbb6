/** alawmulaw's interface: the same values on every integer sample -32768..32767 and code 0..255. */
export interface Law {
  encodeSample(sample: number): number;
  decodeSample(code: number): number;
  encode(samples: ArrayLike<number>): Uint8Array;
  decode(codes: ArrayLike<number>): Int16Array;
}
export declare const alaw: Law;
export declare const mulaw: Law;
declare const _default: { alaw: Law; mulaw: Law };
export default _default;
