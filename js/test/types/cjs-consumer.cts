// Type-checked, not run: the declarations cover what a CommonJS user writes.
import g711 = require('@kestrom/g711');
import dropin = require('@kestrom/g711/alawmulaw');
const c: Uint8Array = g711.encodeALaw(new Int16Array(4), { rules: 'g191' });
const p = new g711.Concealer(); const o: Int16Array = p.lostFrame();
const r: g711.Rules = 'library';
const y: number = dropin.alaw.encodeSample(1);
g711.loadVariant('simd');
