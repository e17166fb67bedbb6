// Lays out the package in the build tree: node assemble.mjs JS_DIR OUT_DIR SIMD.wasm SCALAR.wasm
// The sources are copied; core.js becomes an ES module and a CommonJS one; the two
// builds of the codec are embedded as base64 in wasm.mjs and wasm.cjs.
import { readFileSync, writeFileSync, mkdirSync, copyFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

const [jsDir, outDir, simdPath, scalarPath] = process.argv.slice(2);
if (!scalarPath) {
  console.error('usage: assemble.mjs JS_DIR OUT_DIR SIMD.wasm SCALAR.wasm');
  process.exit(2);
}
rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });
const src = join(jsDir, 'src');
for (const name of ['index.mjs', 'index.cjs', 'index.d.ts', 'index.d.cts', 'alawmulaw.mjs', 'alawmulaw.cjs',
  'alawmulaw.d.ts', 'alawmulaw.d.cts']) {
  copyFileSync(join(src, name), join(outDir, name));
}
copyFileSync(join(jsDir, 'package.json'), join(outDir, 'package.json'));
copyFileSync(join(jsDir, 'README.md'), join(outDir, 'README.md'));
copyFileSync(join(jsDir, '..', 'LICENSE'), join(outDir, 'LICENSE'));

const names = ['createG711', 'createAlawmulaw', 'chooseVariant', 'decodeBase64', 'instanceExports', 'simdSupported'];
const core = readFileSync(join(src, 'core.js'), 'utf8');
writeFileSync(join(outDir, 'core.mjs'), `${core}\nexport { ${names.join(', ')} };\n`);
writeFileSync(join(outDir, 'core.cjs'), `'use strict';\n${core}\nmodule.exports = { ${names.join(', ')} };\n`);

const simd = readFileSync(simdPath).toString('base64');
const scalar = readFileSync(scalarPath).toString('base64');
const table = `{\n  simd: '${simd}',\n  scalar: '${scalar}',\n}`;
const note = '// The codec built for WebAssembly, with and without SIMD128 (generated at build).\n';
writeFileSync(join(outDir, 'wasm.mjs'), `${note}export const wasm = ${table};\n`);
writeFileSync(join(outDir, 'wasm.cjs'), `'use strict';\n${note}exports.wasm = ${table};\n`);
