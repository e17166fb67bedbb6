interface Law {
  encodeSample(sample: number): number;
  decodeSample(code: number): number;
  encode(samples: ArrayLike<number>): Uint8Array;
  decode(codes: ArrayLike<number>): Int16Array;
}
declare const alawmulaw: { alaw: Law; mulaw: Law; default: { alaw: Law; mulaw: Law } };
export = alawmulaw;
