// The package's speed in headless Chromium, 1 Mi samples, best of 15 runs, each build:
//   node tests/browser/browser_bench.mjs [PACKAGE_DIR]   (default build/default/js/package)
// A measurement, not a test: nothing here passes or fails.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findChromium, serve, withBrowser } from './chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const packageDir = resolve(process.argv[2] || join(here, '../../build/default/js/package'));
const chromium = findChromium();
if (!chromium || !existsSync(join(packageDir, 'index.mjs'))) {
  console.error(`browser_bench: needs chromium (or G711_CHROMIUM) and a built package in ${packageDir}`);
  process.exit(1);
}
const server = await serve({ '/pkg/': packageDir, '/': here });
try {
  await withBrowser(chromium, 120, async (browser) => {
    const page = await browser.open(`${server.origin}/vectors.html`);
    const rows = await page.evaluate(`(async () => {
      const root = await import('/pkg/index.mjs');
      const n = 1 << 20;
      const samples = new Int16Array(n);
      for (let i = 0; i < n; i++) samples[i] = (i * 7919) & 0xffff;
      const rate = (call) => {
        call();
        let best = Infinity;
        for (let r = 0; r < 15; r++) {
          const t = performance.now();
          call();
          best = Math.min(best, performance.now() - t);
        }
        return n / best / 1000;
      };
      const rows = [];
      for (const variant of ['simd', 'scalar']) {
        const g = await root.loadVariant(variant);
        const codes = new Uint8Array(n);
        const out = new Int16Array(n);
        for (const law of ['ALaw', 'MuLaw']) {
          rows.push([variant, 'encode' + law, rate(() => g['encode' + law](samples)), rate(() => g['encode' + law](samples, { out: codes }))]);
          rows.push([variant, 'decode' + law, rate(() => g['decode' + law](codes)), rate(() => g['decode' + law](codes, { out }))]);
        }
      }
      return rows;
    })()`);
    console.log(`${'build'.padEnd(7)} ${'call'.padEnd(12)} ${'fresh M/s'.padStart(10)} ${'out M/s'.padStart(10)}`);
    for (const [variant, call, fresh, given] of rows) {
      console.log(`${variant.padEnd(7)} ${call.padEnd(12)} ${fresh.toFixed(0).padStart(10)} ${given.toFixed(0).padStart(10)}`);
    }
  });
} finally {
  await server.close();
}
