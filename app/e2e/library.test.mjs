// The Cars, Tracks and Drive tabs against the real core with a generated game folder of 2,000 cars
// and 400 tracks: filters, sorts, search, layouts, choices on the Drive tab; screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDevhost, launchChromium, artefactDir, skipTourAndSounds } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const { makeLibrary } = await import(resolve(here, '../../tools/fake_game/make_library.mjs'));

let host, browser, page;
const errors = [];
before(async () => {
  host = await startDevhost({
    prepare: (home) => makeLibrary(join(home, 'game'), { cars: 2000, tracks: 400 }),
    settings: (home) => ({ ac_root: join(home, 'game'), fullscreen: false }),
  });
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.waitForSelector('[data-testid="drive-tab"]', { timeout: 30000 });
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const shoot = (name) => page.screenshot({ path: join(artefactDir, `library-${name}.png`) });
const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
// Scrolls the grid to its end until `n` cards exist.
async function renderAll(n) {
  for (let i = 0; i < 200; i++) {
    const count = await page.$eval('[data-testid="car-grid"]', (g) => {
      g.scrollTop = g.scrollHeight;
      return g.querySelectorAll('[data-car]').length;
    });
    if (count >= n) return;
    await page.waitForTimeout(30);
  }
  throw new Error(`fewer than ${n} cards`);
}
const cardIds = () => page.$$eval('[data-car]', (els) => els.map((e) => e.dataset.car));

test('the Cars tab filters, sorts and searches 2,000 cars', async () => {
  await shoot('drive-start');
  // Reference for the frame times below: frames of the idle Drive tab on this machine, in this run.
  const idle = await page.evaluate(async () => {
    const gaps = [];
    let last = performance.now();
    for (let i = 0; i < 30; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    return gaps.sort((a, b) => a - b)[15];
  });
  // Time to the first render of the grid, from the tab's click to a painted frame with cards.
  const ms = await page.evaluate(async () => {
    const t0 = performance.now();
    document.querySelector('[data-tab="cars"]').click();
    while (!document.querySelector('[data-car]')) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - t0;
  });
  console.log(`cars grid: first render ${ms.toFixed(0)} ms`);
  writeFileSync(join(artefactDir, 'library-cars-first-render.txt'), `${ms.toFixed(0)} ms\n`);
  // Opens on "drift" (no stored choice): 500 of the 2,000 generated cars are drift cars.
  assert.equal(await page.textContent('[data-testid="car-count"]'), '500 / 2000');
  await page.waitForTimeout(700);
  await shoot('cars');

  await page.click('[data-testid="filter-all"]');
  assert.equal(await page.textContent('[data-testid="car-count"]'), '2000 / 2000');
  assert.equal(await page.evaluate(() => localStorage.getItem('vizido.carFilter')), 'all');

  // Pictures are fetched and decoded ahead of the view: those of the first page's cards below it
  // are ready before the grid scrolls to them.
  const ready = await page
    .waitForFunction(
      () => {
        const view = document.querySelector('[data-testid="car-grid"]').getBoundingClientRect();
        const imgs = [...document.querySelectorAll('[data-car] img.pv')];
        const below = imgs.filter((i) => i.getBoundingClientRect().top > view.bottom);
        return below.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
      },
      null,
      { timeout: 10000 },
    )
    .then(() => true, () => false);
  assert.ok(ready, 'the pictures below the view were not ready');
  // The grid grows as its end nears the view: the pictures in view stay meanwhile.
  await page.evaluate(() => {
    const grid = document.querySelector('[data-testid="car-grid"]');
    window.__lostInView = 0;
    new MutationObserver((changes) => {
      const view = grid.getBoundingClientRect();
      for (const c of changes)
        for (const n of c.removedNodes) {
          const block = c.target.isConnected && c.target.closest('.block');
          if (n.nodeName !== 'IMG' || !n.classList.contains('pv') || !block) continue;
          const r = block.getBoundingClientRect();
          if (r.bottom > view.top && r.top < view.bottom) window.__lostInView++;
        }
    }).observe(grid, { childList: true, subtree: true });
  });
  await renderAll(300);
  assert.equal(await page.evaluate(() => window.__lostInView), 0, 'pictures in view went away while the grid grew');

  // Power: "420bhp" above "380 bhp"; cars without power last (every card rendered first).
  await page.selectOption('[data-testid="sort"]', 'power');
  await renderAll(2000);
  const power = await page.$$eval('[data-car] .sub', (els) => els.map((e) => e.textContent));
  const num = (t) => Number.parseFloat((t.split(' · ')[1] ?? '').replace(/[^0-9.]/g, '')) || 0;
  const values = power.map(num);
  assert.equal(values.length, 2000);
  assert.deepEqual(values, [...values].sort((a, b) => b - a));
  assert.equal(values.at(-1), 0);
  const at = (text) => power.findIndex((t) => t.endsWith(text));
  assert.ok(at('420bhp') >= 0 && at('380 bhp') >= 0 && at('420bhp') < at('380 bhp'));
  await page.$eval('[data-testid="car-grid"]', (g) => (g.scrollTop = 0));
  // Pictures only near the view: the first block has them, the last none until it is scrolled to.
  // The blocks learn that they came near or went away a frame or more after the scroll: wait
  // for the pictures to settle (first block, last block) before looking.
  const pictures = () => page.$$eval('[data-testid="car-grid"] .block', (bs) => bs.map((b) => b.querySelectorAll('img.pv').length));
  const settled = (first, last) =>
    page
      .waitForFunction(
        ([first, last]) => {
          const bs = [...document.querySelectorAll('[data-testid="car-grid"] .block')];
          const has = (b) => !!b?.querySelector('img.pv');
          return has(bs[0]) === first && has(bs.at(-1)) === last;
        },
        [first, last],
        { timeout: 10000 },
      )
      .catch(() => {});
  await settled(true, false);
  let perBlock = await pictures();
  assert.ok(perBlock[0] > 0 && perBlock.at(-1) === 0, `pictures per block ${perBlock}`);
  await page.$eval('[data-testid="car-grid"]', (g) => (g.scrollTop = g.scrollHeight));
  await settled(false, true);
  perBlock = await pictures();
  assert.ok(perBlock[0] === 0 && perBlock.at(-1) > 0, `pictures per block after scrolling ${perBlock}`);
  await page.$eval('[data-testid="car-grid"]', (g) => (g.scrollTop = 0));

  // Smooth scrolling: frames while the grid scrolls through a few thousand pixels.
  const frames = await page.evaluate(async () => {
    const grid = document.querySelector('[data-testid="car-grid"]');
    const gaps = [];
    let last = performance.now();
    for (let i = 0; i < 60; i++) {
      grid.scrollTop += 80;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      gaps.push(now - last);
      last = now;
    }
    gaps.sort((a, b) => a - b);
    return { median: gaps[30], p95: gaps[57] };
  });
  const ratio = frames.median / idle;
  console.log(`cars grid scroll: median frame ${frames.median.toFixed(1)} ms, 95th ${frames.p95.toFixed(1)} ms; idle ${idle.toFixed(1)} ms; ratio ${ratio.toFixed(2)}`);
  writeFileSync(join(artefactDir, 'library-cars-scroll.txt'), JSON.stringify({ ...frames, idle, ratio }) + '\n');
  await shoot('cars-power-scrolled');

  await page.selectOption('[data-testid="brand"]', 'Nissan');
  const nissan = await page.textContent('[data-testid="car-count"]');
  assert.match(nissan, /^\d+ \/ 2000$/);
  await page.selectOption('[data-testid="brand"]', '');
  // A brand in lower case finds its cars.
  await page.fill('[data-testid="car-search"]', 'nissan');
  assert.equal(await page.textContent('[data-testid="car-count"]'), nissan);
  await page.fill('[data-testid="car-search"]', 'no such car');
  assert.equal(await page.textContent('.lib .empty p'), 'No cars match.');
  await page.fill('[data-testid="car-search"]', 'Mazda RS 3');
  await page.selectOption('[data-testid="sort"]', 'name');
  await shoot('cars-search');
  const first = (await cardIds())[0];
  await page.click(`[data-car="${first}"]`);
  await page.waitForSelector('[data-testid="drive-tab"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('vizido.car')), first);
});

test('the Tracks tab lists drift tracks first and picks layouts', async () => {
  await page.click('[data-tab="tracks"]');
  await page.waitForSelector('[data-track]');
  assert.equal(await page.textContent('[data-testid="track-count"]'), '400 · 667 layouts');
  const ids = await page.$$eval('[data-track]', (els) => els.map((e) => e.dataset.track));
  // Named drift layouts first, then drift folder ids, then drift tags, each in the scan's order.
  const scan = await page.evaluate(() => window.__vyre.invoke('scan'));
  const d = (t) => /drift/i.test(t ?? '');
  const score = (t) => (t.layouts.some((l) => d(l.layout_id) || d(l.name)) ? 3 : d(t.id) ? 2 : t.layouts.some((l) => (l.tags ?? []).some(d)) ? 1 : 0);
  const expected = [...scan.tracks].sort((a, b) => score(b) - score(a)).map((t) => t.id);
  assert.deepEqual(ids, expected.slice(0, ids.length));
  assert.ok(ids.length >= 40 && ids.length < 400, `${ids.length} cards at first`);
  await page.click('[data-testid="drift-first"]');
  const plain = await page.$$eval('[data-track]', (els) => els.slice(0, 5).map((e) => e.dataset.track));
  assert.deepEqual(plain, scan.tracks.slice(0, 5).map((t) => t.id));
  await page.click('[data-testid="drift-first"]');
  await page.waitForTimeout(600);
  await shoot('tracks');
  await page.fill('[data-testid="track-search"]', 'latvia');
  assert.equal(await page.textContent('[data-testid="track-count"]'), '50 · 667 layouts');
  await page.fill('[data-testid="track-search"]', 'circuit 15');
  const card = page.locator('[data-track="gen_track_015"]');
  assert.deepEqual(await card.locator('[data-testid="layout-button"]').allTextContents(), ['Club', 'Drift', 'GP']);
  await card.locator('[data-testid="layout-button"]', { hasText: 'Club' }).click();
  await page.waitForSelector('[data-testid="drive-tab"]');
  // The layout named as on the Tracks tab: the track, then the layout's own label.
  assert.equal(await page.textContent('[data-testid="layout-name"]'), 'Circuit 15 · Club');
});

test('the Drive tab chooses skin and layout and edits the conditions', async () => {
  const skins = page.locator('[data-testid="skin"]');
  if ((await skins.count()) > 1) {
    await skins.nth(1).click();
    assert.equal(await page.textContent('[data-testid="skin-name"]'), await skins.nth(1).getAttribute('title'));
  }
  await page.click('.layouts button:has-text("Drift")');
  assert.equal(await page.textContent('[data-testid="layout-name"]'), 'Circuit 15 · Drift');
  await page.waitForTimeout(700);
  await shoot('drive-chosen');
  assert.deepEqual(errors, []);
});
