// Shared pieces of the end-to-end checks: the test bridge (vyre-devhost serve) in a private home,
// and Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const devhostPath =
  process.env.VYRE_DEVHOST ?? resolve(here, '../../build/dev/tools/devhost/vyre-devhost');
export const artefactDir = process.env.VYRE_E2E_ARTEFACTS ?? resolve(here, '../../build/e2e');

// Starts the test bridge with a fresh home; `settings` (an object, or a function of the home giving
// one) becomes its settings.json; `prepare(home)` fills the home before the bridge starts; `env` (an
// object, or a function of the home giving one) adds variables to its environment; `onStderr` gets
// every line the bridge writes to standard error (else it goes to the test's own).
export async function startDevhost({ settings, prepare, env: extraEnv, onStderr } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'vyre-e2e-'));
  await prepare?.(home);
  if (typeof settings === 'function') settings = settings(home);
  const appdata = join(home, 'appdata');
  if (settings) {
    mkdirSync(join(appdata, 'com.vyre.ridiradaduvode'), { recursive: true });
    writeFileSync(join(appdata, 'com.vyre.ridiradaduvode', 'settings.json'), JSON.stringify(settings));
  }
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    APPDATA: appdata,
    LOCALAPPDATA: join(home, 'localappdata'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_DOCUMENTS_DIR: join(home, 'Documents'),
    ...(typeof extraEnv === 'function' ? extraEnv(home) : extraEnv),
  };
  const child = spawn(devhostPath, ['serve'], { env, stdio: ['ignore', 'pipe', onStderr ? 'pipe' : 'inherit'] });
  if (onStderr) createInterface({ input: child.stderr }).on('line', onStderr);
  const url = await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error('vyre-devhost printed no URL')), 15000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      ok(line.trim());
    });
    child.once('exit', (code) => fail(new Error(`vyre-devhost ended with ${code}`)));
  });
  return {
    url,
    origin: new URL(url).origin,
    home,
    async stop() {
      const ended = new Promise((ok) => child.once('exit', ok));
      child.kill('SIGTERM');
      await ended;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
      '--disable-default-apps', '--no-first-run'],
  });
}

// A player past the first-start tour, with the interface sounds off (stored choices, set before each load).
export function skipTourAndSounds(page) {
  return page.addInitScript(() => {
    localStorage.setItem('vizido.tourDone', '1');
    localStorage.setItem('vizido.sfx', '0');
  });
}

// Reloads the page, as the window comes back after a drive, until `selector` shows. The page takes
// a drive's result once, at start-up, and shows it as soon as it has started; so a page is reloaded
// again only once it has started without it (reloading a page still starting could drop a result
// it had just taken). `beforeReload` runs before each reload. False when it never showed.
export async function reloadUntilShown(page, selector, { tries = 40, showMs = 8000, beforeReload } = {}) {
  const started = '[data-testid^="screen-"], [data-testid="onboarding"]';
  for (let i = 0; i < tries; i++) {
    beforeReload?.();
    await page.reload();
    await page.waitForSelector(started, { timeout: 120000 });
    if (await page.waitForSelector(selector, { timeout: showMs }).then(() => true, () => false)) return true;
  }
  return false;
}
