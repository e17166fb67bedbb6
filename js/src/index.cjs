'use strict';
// The CommonJS module: the codec's module is compiled synchronously at require (Node
// compiles a module of this size at once), so every call is synchronous.
const { createG711, chooseVariant, decodeBase64, instanceExports } = require('./core.cjs');
const { wasm } = require('./wasm.cjs');

function loadSync(name) {
  const variant = chooseVariant(name);
  const module = new WebAssembly.Module(decodeBase64(wasm[variant]));
  return createG711(instanceExports(new WebAssembly.Instance(module, {})), variant);
}

const api = loadSync(undefined);

module.exports = {
  ...api,
  // The same API on a new instance of the variant named ("simd" or "scalar"); a promise,
  // as from the ES module.
  loadVariant(name) {
    try {
      return Promise.resolve(loadSync(name));
    } catch (e) {
      return Promise.reject(e);
    }
  },
};
module.exports.default = module.exports;
