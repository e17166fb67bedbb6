// The package as users load it by name: an ES module and a CommonJS consumer.
import { test } from 'node:test';
import { mkdtempSync, mkdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { packageDir, packageUrl } from './support.mjs';
import { runConsumers } from './consumers.mjs';

const api = await import(packageUrl('index.mjs'));

test('ESM and CommonJS consumers load the package by name, each build forced or chosen', () => {
  const dir = mkdtempSync(join(tmpdir(), 'g711-js-'));
  try {
    mkdirSync(join(dir, 'node_modules', '@kestrom'), { recursive: true });
    symlinkSync(packageDir, join(dir, 'node_modules', '@kestrom', 'g711'), 'dir');
    runConsumers(dir, api);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
