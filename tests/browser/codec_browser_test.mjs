// The package in headless Chromium: every sample and code through each function, and the
// concealer, in the SIMD and the scalar variant, against the C library's outputs.
// usage: node codec_browser_test.mjs PACKAGE_DIR VECTORS_DIR
//   PACKAGE_DIR  the built package's folder (its index.mjs and what it loads)
//   VECTORS_DIR  vectors.py's output (manifest.json and the files it names)
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromiumAndPackage, serve, withBrowser } from './chromium.mjs';

const [packageDir, vectorsDir] = process.argv.slice(2);
if (!packageDir || !vectorsDir) {
  console.error('usage: node codec_browser_test.mjs PACKAGE_DIR VECTORS_DIR');
  process.exit(2);
}
const chromium = chromiumAndPackage(packageDir);
if (!existsSync(join(vectorsDir, 'manifest.json'))) {
  console.error(`no ${join(vectorsDir, 'manifest.json')}: run vectors.py first`);
  process.exit(1);
}

const here = dirname(fileURLToPath(import.meta.url));
const server = await serve({ '/pkg/': packageDir, '/vectors/': vectorsDir, '/': here });
let failed = 0;
try {
  await withBrowser(chromium, 240, async (browser) => {
    // Each build through loadVariant, and the scalar one forced by the global setting.
    for (const [variant, how] of [['simd', 'loadVariant'], ['scalar', 'loadVariant'], ['scalar', 'global']]) {
      // A fresh page each time: the package picks its variant once per load.
      const page = await browser.open(`${server.origin}/vectors.html`);
      const results = await page.evaluate(`runVectors('/pkg/index.mjs', ${JSON.stringify(variant)}, ${JSON.stringify(how)})`);
      const label = how === 'global' ? `${variant} (G711_WASM_VARIANT)` : variant;
      for (const r of results) {
        console.log(`${r.ok ? 'ok  ' : 'FAIL'} ${label} ${r.name}${r.detail && (!r.ok || r.name.includes('variant')) ? `: ${r.detail}` : ''}`);
        if (!r.ok) failed++;
      }
      if (results.length < 10) {
        console.log(`FAIL ${label}: only ${results.length} results`);
        failed++;
      }
      for (const line of page.log) console.log(`  page ${line}`);
    }
  });
} finally {
  await server.close();
}
console.log(failed ? `${failed} failed` : 'all passed');
process.exit(failed ? 1 : 0);
