// The package as npm packs it, installed offline into an empty folder (it has no
// dependencies, so nothing is fetched), then loaded by ESM and CommonJS consumers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { packageDir, packageUrl } from './support.mjs';
import { runConsumers } from './consumers.mjs';

const api = await import(packageUrl('index.mjs'));
let npm = process.env.G711_NPM || 'npm';
let skip = false;
try {
  execFileSync(npm, ['--version'], { encoding: 'utf8' });
} catch (e) {
  skip = `SKIP: no npm (${e.message.split('\n')[0]})`;
  console.log(skip);
}

test('npm pack, npm install --offline of the tarball, and consumers of the installed package', { skip }, () => {
  const dir = mkdtempSync(join(tmpdir(), 'g711-pack-'));
  const quiet = { encoding: 'utf8', env: { ...process.env, npm_config_cache: join(dir, 'cache'), npm_config_update_notifier: 'false' } };
  try {
    const packed = JSON.parse(execFileSync(npm, ['pack', '--json', '--pack-destination', dir, packageDir], quiet));
    const files = packed[0].files.map((f) => f.path).sort();
    assert.deepEqual(files, ['LICENSE', 'README.md', 'alawmulaw.cjs', 'alawmulaw.d.cts', 'alawmulaw.d.ts', 'alawmulaw.mjs',
      'core.cjs', 'core.mjs', 'index.cjs', 'index.d.cts', 'index.d.ts', 'index.mjs', 'package.json', 'wasm.cjs', 'wasm.mjs']);
    const tarball = readdirSync(dir).find((f) => f.endsWith('.tgz'));
    assert.equal(tarball, 'kestrom-g711-1.2.0.tgz');
    const app = join(dir, 'app');
    execFileSync('mkdir', [app]);
    writeFileSync(join(app, 'package.json'), '{"name": "app", "version": "1.0.0", "private": true}\n');
    execFileSync(npm, ['install', '--offline', '--no-audit', '--no-fund', join(dir, tarball)], { ...quiet, cwd: app });
    runConsumers(app, api);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
