// Headless Chromium driven over its DevTools pipe (file descriptors 3 and 4, one JSON
// message per NUL-terminated chunk), and a small static file server on 127.0.0.1 for the
// pages it loads: ES modules and wasm need http, not file://.
import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, extname, join, normalize, resolve, sep } from 'node:path';

// Exit status ctest reads as "skipped".
export const SKIP = 77;

export function skip(reason) {
  console.log(`SKIP: ${reason}`);
  process.exit(SKIP);
}

function executable(path) {
  try {
    accessSync(path, constants.X_OK);
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

// G711_CHROMIUM if set, else chromium or chromium-browser on PATH; null when none.
export function findChromium() {
  const setting = process.env.G711_CHROMIUM;
  if (setting) return executable(setting) ? setting : null;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    if (!dir) continue;
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      if (executable(candidate)) return candidate;
    }
  }
  return null;
}

// The browser tests' common start: Chromium and the built package, or a skip saying which
// is missing. Returns Chromium's path.
export function chromiumAndPackage(packageDir) {
  const chromium = findChromium();
  if (!chromium) {
    skip(process.env.G711_CHROMIUM ? `G711_CHROMIUM=${process.env.G711_CHROMIUM} is not an executable`
      : 'no chromium on PATH (Debian: chromium), and G711_CHROMIUM not set');
  }
  if (!existsSync(join(packageDir, 'index.mjs'))) skip(`no built package in ${packageDir} (the WebAssembly build was skipped)`);
  return chromium;
}

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.wav': 'audio/wav',
  '.png': 'image/png',
};

// Serves each URL prefix from its folder (mounts: {'/pkg/': '/abs/dir', ...}), GET only,
// nothing outside the folders. Resolves to {origin, close()}.
export function serve(mounts) {
  const roots = Object.entries(mounts).sort((a, b) => b[0].length - a[0].length);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    for (const [prefix, dir] of roots) {
      if (!path.startsWith(prefix)) continue;
      const root = resolve(dir);
      let file = normalize(join(root, path.slice(prefix.length)));
      if (file !== root && !file.startsWith(root + sep)) break;
      let body;
      try {
        if (statSync(file).isDirectory()) file = join(file, 'index.html');
        body = readFileSync(file);
      } catch {
        break;
      }
      res.writeHead(200, {
        'Content-Type': kTypes[extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      res.end(body);
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found\n');
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      ok({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

// Starts Chromium with an empty profile; resolves to a browser with send(), open(url) and
// close(). Every command fails with the browser's own error text.
export async function launch(chromium, { width = 1100, height = 900 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'g711-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--no-default-browser-check', '--mute-audio',
    `--user-data-dir=${profile}`, `--window-size=${width},${height}`,
    '--remote-debugging-pipe', 'about:blank',
  ];
  // Chromium's sandbox refuses to start as root; users are not root and keep it.
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  const child = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });

  let nextId = 1;
  const pending = new Map();
  const listeners = new Set();
  let buffered = Buffer.alloc(0);
  let exited = null;
  const failAll = (why) => {
    for (const { fail } of pending.values()) fail(new Error(why));
    pending.clear();
  };
  child.on('exit', (code, signal) => {
    // Where the system allows no user namespaces (a chroot, some containers) a user's
    // Chromium cannot sandbox itself: the browser tests cannot run there, which is no fault
    // of the package (Debian's chromium-sandbox helper, or a normal machine, lets them).
    if (/No usable sandbox/.test(stderr)) {
      skip('Chromium has no usable sandbox here (no user namespaces: a chroot or a container?)');
    }
    exited = `chromium exited (${code ?? signal}): ${stderr.trim().split('\n').slice(-3).join(' | ')}`;
    failAll(exited);
  });
  child.on('error', (err) => { exited = `chromium did not start: ${err.message}`; failAll(exited); });
  child.stdio[4].on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    let end;
    while ((end = buffered.indexOf(0)) >= 0) {
      const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
      buffered = buffered.subarray(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const { ok, fail, method } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) fail(new Error(`${method}: ${message.error.message}`));
        else ok(message.result);
      } else {
        for (const listener of listeners) listener(message);
      }
    }
  });
  child.stdio[3].on('error', () => {});

  function send(method, params = {}, sessionId = undefined) {
    if (exited) return Promise.reject(new Error(exited));
    const id = nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((ok, fail) => {
      pending.set(id, { ok, fail, method });
      child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  function waitFor(predicate) {
    return new Promise((ok) => {
      const listener = (message) => {
        if (predicate(message)) {
          listeners.delete(listener);
          ok(message);
        }
      };
      listeners.add(listener);
    });
  }

  // A new tab at url, loaded; its console and uncaught errors are kept for failure messages.
  async function open(url) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const log = [];
    listeners.add((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Runtime.consoleAPICalled') {
        log.push(`console.${m.params.type}: ${m.params.args.map((a) => a.value ?? a.description).join(' ')}`);
      } else if (m.method === 'Runtime.exceptionThrown') {
        const d = m.params.exceptionDetails;
        log.push(`uncaught: ${d.exception?.description ?? d.text}`);
      }
    });
    const call = (method, params) => send(method, params, sessionId);
    await call('Runtime.enable');
    await call('Page.enable');
    const loaded = waitFor((m) => m.sessionId === sessionId && m.method === 'Page.loadEventFired');
    const nav = await call('Page.navigate', { url });
    if (nav.errorText) throw new Error(`loading ${url}: ${nav.errorText}`);
    await loaded;
    // Evaluates an expression (a promise is awaited); its value comes back as JSON.
    async function evaluate(expression) {
      const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) {
        const d = r.exceptionDetails;
        throw new Error(`in the page: ${d.exception?.description ?? d.text}\n${log.join('\n')}`);
      }
      return r.result.value;
    }
    return { sessionId, call, evaluate, log };
  }

  async function close() {
    if (!exited) {
      send('Browser.close').catch(() => {});
      await Promise.race([
        new Promise((ok) => child.once('exit', ok)),
        new Promise((ok) => setTimeout(ok, 5000)),
      ]);
      if (!exited) child.kill('SIGKILL');
    }
    rmSync(profile, { recursive: true, force: true });
  }

  // The browser answers on the pipe once it is up.
  await send('Browser.getVersion');
  return { send, open, close };
}

// Runs body(browser) with a guard against a hung browser: the whole run gives up after
// limitSeconds (a hang guard, not a measurement).
export async function withBrowser(chromium, limitSeconds, body, options) {
  const browser = await launch(chromium, options);
  let timer;
  const guard = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`no answer from the browser within ${limitSeconds} s`)), limitSeconds * 1000);
  });
  try {
    return await Promise.race([body(browser), guard]);
  } finally {
    clearTimeout(timer);
    await browser.close();
  }
}
