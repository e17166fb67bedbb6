// Type-checked, not run: the declarations cover what an ES module user writes.
import { encodeALaw, decodeALaw, Concealer, loadVariant, variant, type Rules } from '@kestrom/g711';
import g711 from '@kestrom/g711';
import { alaw, mulaw } from '@kestrom/g711/alawmulaw';
const r: Rules = 'alawmulaw';
const c: Uint8Array = encodeALaw(new Int16Array(4), { rules: r });
const s: Int16Array = decodeALaw(c, { out: new Int16Array(4) });
const p = new Concealer(); const f: Int16Array = p.goodFrame(s); const n: 80 = Concealer.frame;
const v: 'simd' | 'scalar' = variant; loadVariant('scalar').then((api) => api.encodeMuLaw(s));
const x: number = alaw.encodeSample(3) + mulaw.decode([1, 2])[0] + g711.decodeMuLaw(c)[0];
