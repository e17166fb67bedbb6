#!/usr/bin/env node
// Serves this page on http://127.0.0.1:PORT/ with the package under /pkg/ (ES modules and
// wasm need http, not file://):
//   node examples/web/serve.mjs [PACKAGE_DIR] [PORT]
// PACKAGE_DIR defaults to the default build's package (build/default/js/package).
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const packageDir = resolve(process.argv[2] || join(here, '../../build/default/js/package'));
const port = Number(process.argv[3] || 8711);
try {
  statSync(join(packageDir, 'index.mjs'));
} catch {
  console.error(`serve: no package in ${packageDir} (build it: cmake --build build/default --target g711_js)`);
  process.exit(1);
}
const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm', '.json': 'application/json' };

createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const [root, rest] = path.startsWith('/pkg/') ? [packageDir, path.slice(5)] : [here, path.slice(1) || 'index.html'];
  const file = normalize(join(root, rest));
  let body = null;
  if (file.startsWith(root + sep)) {
    try { body = readFileSync(file); } catch { /* answered below */ }
  }
  if (!body) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found\n');
    return;
  }
  res.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream' });
  res.end(body);
}).listen(port, '127.0.0.1', () => console.log(`http://127.0.0.1:${port}/ (the package from ${packageDir})`));
