// The page boots from the embedded front end served by the test bridge and reaches the real core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startDevhost, launchChromium, artefactDir } from './harness.mjs';

let host, browser;
before(async () => {
  host = await startDevhost({ settings: { fullscreen: false } });
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

test('the page loads and status answers through the bridge', async () => {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  const response = await page.goto(host.url);
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
  assert.equal(await page.title(), 'Vyre Ridirad Aduvode');

  // The same call every front end makes first: answered with a value or with one message.
  const status = await page.evaluate(() =>
    window.__vyre.invoke('status').then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })));
  assert.ok(status.ok ? typeof status.value === 'object' : typeof status.error === 'string', JSON.stringify(status));

  const unknown = await page.evaluate(() => window.__vyre.invoke('no_such_command').catch((e) => `refused: ${e}`));
  assert.equal(unknown, 'refused: command no_such_command not found');

  mkdirSync(artefactDir, { recursive: true });
  await page.screenshot({ path: join(artefactDir, 'boot.png') });
  assert.deepEqual(errors, []);
});

test('requests without the token are refused', async () => {
  for (const path of ['/', '/index.html', '/__vyre/bridge.js']) {
    const r = await fetch(host.origin + path);
    assert.equal(r.status, 403, path);
  }
  const r = await fetch(host.origin + '/__vyre/invoke', { method: 'POST', body: '{"cmd":"status"}' });
  assert.equal(r.status, 403);
});
