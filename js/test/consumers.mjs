// Runs the consumer fixtures against a package folder installed as node_modules/@kestrom/g711
// under dir, each build forced and not, and checks what they print.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { copyFileSync } from 'node:fs';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');

export function runConsumers(dir, api) {
  copyFileSync(join(fixtures, 'consumer.mjs'), join(dir, 'consumer.mjs'));
  copyFileSync(join(fixtures, 'consumer.cjs'), join(dir, 'consumer.cjs'));
  const samples = new Int16Array([-32768, -31744, -1000, -16, -1, 0, 1, 1000, 32767]);
  const frame = new api.Concealer().goodFrame(new Int16Array(80).fill(1234));
  const expected = {
    sameDefault: true,
    alaw: [...api.encodeALaw(samples, { rules: 'g191' })],
    mulaw: [...api.decodeMuLaw(new Uint8Array([0, 127, 128, 255]))],
    transcoded: [...api.muLawToALaw(new Uint8Array([0, 127, 128, 255]))],
    frame: [frame[29], frame[30], frame[79]],
    dropin: [...api.encodeALaw(new Int16Array([-31744, -16, 0, 16]), { rules: 'alawmulaw' }), 255 - 256, 8],
  };
  for (const kind of ['esm', 'cjs']) {
    for (const forced of ['', 'simd', 'scalar']) {
      const env = { ...process.env, G711_WASM_VARIANT: forced };
      const text = execFileSync(process.execPath, [`consumer.${kind === 'esm' ? 'mjs' : 'cjs'}`], { cwd: dir, env, encoding: 'utf8' });
      const got = JSON.parse(text);
      assert.equal(got.kind, kind);
      assert.equal(got.variant, forced || 'simd', `${kind} ${forced}`);
      delete got.kind;
      delete got.variant;
      assert.deepEqual(got, expected, `${kind} ${forced || 'default'}`);
    }
  }
}
