// The ES module: the codec's module is compiled and instantiated at import (top-level
// await), so every call after the import is synchronous.
import { createG711, chooseVariant, decodeBase64, instanceExports } from './core.mjs';
import { wasm } from './wasm.mjs';

async function load(name) {
  const variant = chooseVariant(name);
  const { instance } = await WebAssembly.instantiate(decodeBase64(wasm[variant]), {});
  return createG711(instanceExports(instance), variant);
}

const api = await load(undefined);

/** The package's API on a new instance of the variant named ("simd" or "scalar"). */
export function loadVariant(name) {
  return load(name);
}

export const {
  variant, encodeALaw, encodeMuLaw, decodeALaw, decodeMuLaw, aLawToMuLaw, muLawToALaw, Concealer,
} = api;
export default api;
