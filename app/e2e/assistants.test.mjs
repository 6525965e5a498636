// The AI assistants page against the real core: a home where Codex is installed and Claude Desktop
// is not; the stopped page, Start, assistant processes counted, both clients connected on disk, the
// copy buttons, Stop, and no status poll once the page is left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDevhost, launchChromium, artefactDir, devhostPath, skipTourAndSounds } from './harness.mjs';

const STARTED = 'MCP started. Now restart the connection in your AI app, as the card says.';

let browser, host, context, page;
const statusCalls = [];
const statuses = [];
const sentAt = new Map();
const errors = [];
const standIns = [];

before(async () => {
  browser = await launchChromium();
  mkdirSync(artefactDir, { recursive: true });
  host = await startDevhost({ prepare: (home) => mkdirSync(join(home, '.codex'), { recursive: true }) });
  context = await browser.newContext({ viewport: { width: 1440, height: 1000 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().includes('/__vyre/invoke')) return;
    const { cmd } = JSON.parse(r.postData() ?? '{}');
    if (cmd === 'mcp_status') {
      statusCalls.push(Date.now());
      sentAt.set(r, Date.now());
    }
  });
  page.on('response', async (r) => {
    const req = r.request();
    if (!r.url().includes('/__vyre/invoke') || JSON.parse(req.postData() ?? '{}').cmd !== 'mcp_status') return;
    const body = await r.json().catch(() => null);
    if (body?.ok) statuses.push({ sentAt: sentAt.get(req), servers: body.value.servers });
  });
  await skipTourAndSounds(page);
  await page.goto(host.url);
  await page.click('[data-tab="settings"]');
  await page.click('[data-testid="settings-nav-ai"]');
  await page.waitForSelector('[data-testid="mcp-client-codex"]');
});

after(async () => {
  for (const p of standIns) p.kill('SIGKILL');
  await context?.close();
  await browser?.close();
  await host?.stop();
});

const shoot = (name) => page.screenshot({ path: join(artefactDir, `ai-${name}.png`), fullPage: true });
const text = (sel) => page.locator(sel).innerText();
const clientChip = (id) => text(`[data-testid="mcp-client-${id}"] [data-testid="mcp-chip"]`);
const clientButton = (id) => `[data-testid="mcp-client-${id}"] [data-testid="mcp-connect"]`;
const shownServers = async () => {
  const line = await text('[data-testid="mcp-servers"]');
  const m = /^(\d+) AI apps? connected\./.exec(line);
  return m ? Number(m[1]) : line.startsWith('Waiting for an AI app to connect.') ? 0 : null;
};

async function toast(expected) {
  await page.waitForFunction(
    (t) => document.querySelector('[data-testid="toast"] .text')?.textContent === t,
    expected,
    { timeout: 5000 },
  );
}

async function clipboardAfter(selector) {
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.click(selector);
  await page.waitForFunction((s) => document.querySelector(s)?.textContent.includes('Copied ✓'), selector);
  return page.evaluate(() => navigator.clipboard.readText());
}

test('the stopped page: hero, facts, and the gated area dimmed and inert', async () => {
  await page.waitForFunction(() => !document.querySelector('[data-testid="mcp-switch"]').disabled);
  const body = await text('[data-testid="ai-page"]');
  for (const line of [
    'Let your AI assistant tune the game',
    'Connect Claude or Codex and just ask: “make my game run faster” or “set up my wheel for drifting”.',
    'Every file is copied before its first change. One click restores it.',
    'Values are validated against each setting before anything is written.',
    'The assistant runs Vyre Ridirad Aduvode on this PC. Nothing is uploaded by the app.',
    'MCP is stopped',
    "AI apps can't read or change your settings until you press Start. It is stopped every time Vyre Ridirad Aduvode opens.",
  ])
    assert.ok(body.includes(line), `the page says ${line}`);
  assert.equal(await text('[data-testid="mcp-switch"]'), 'Start');
  assert.equal(await clientChip('codex'), 'Detected');
  assert.equal(await clientChip('claude_desktop'), 'Not found');

  const gated = await page.locator('[data-testid="mcp-gated"]').evaluate((el) => ({
    inert: el.inert,
    title: el.title,
    opacity: Number(getComputedStyle(el).opacity),
    filter: getComputedStyle(el).filter,
  }));
  assert.equal(gated.inert, true);
  assert.equal(gated.title, 'Press Start first');
  assert.ok(gated.opacity < 1 && gated.filter.includes('grayscale'), JSON.stringify(gated));
  // Neither a pointer nor the keyboard reaches the cards.
  await assert.rejects(page.click(clientButton('codex'), { timeout: 600 }));
  await page.locator('[data-testid="mcp-switch"]').focus();
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => document.activeElement?.closest('[data-testid="mcp-gated"]') !== null);
  assert.equal(focused, false);
  assert.equal(existsSync(join(host.home, '.codex', 'config.toml')), false);
  await shoot('stopped');
});

test('Start gives the running card and its toast; stand-in processes are counted within one poll', async () => {
  await page.click('[data-testid="mcp-switch"]');
  await toast(STARTED);
  assert.equal(await text('[data-testid="mcp-state"]'), 'MCP is running');
  assert.equal(await text('[data-testid="mcp-switch"]'), 'Stop');
  assert.equal(await page.locator('[data-testid="mcp-gated"]').evaluate((el) => el.inert), false);

  // Other programs of the same name come and go on a shared machine (other checks run their own
  // test bridge): the first poll sent after the stand-ins started must count exactly two more than
  // the last one before, else the machine changed meanwhile and the round is tried again.
  let counted = false;
  for (let round = 0; round < 4 && !counted; round++) {
    const seen = statuses.length;
    while (statuses.length <= seen) await sleep(20);
    const before = statuses.at(-1).servers;
    const spawnedAt = Date.now();
    for (let i = 0; i < 2; i++) standIns.push(spawn('sleep', ['60'], { argv0: 'vyre-devhost', stdio: 'ignore' }));
    const end = Date.now() + 2600;
    while (Date.now() < end && !statuses.some((s) => s.sentAt > spawnedAt)) await sleep(20);
    const first = statuses.find((s) => s.sentAt > spawnedAt);
    assert.ok(first, 'a poll within 2600 ms');
    counted = first.servers === before + 2;
    if (counted) {
      await page.waitForFunction(
        (n) => document.querySelector('[data-testid="mcp-servers"]').textContent.startsWith(`${n} AI apps connected.`),
        first.servers,
      );
      await shoot('running');
    }
    for (const p of standIns.splice(0)) p.kill('SIGKILL');
  }
  assert.ok(counted, 'two stand-ins counted');
});
test('Connect writes both clients\' files and turns their chips', async () => {
  await page.click(clientButton('codex'));
  await toast('Connected to Codex. Start a new Codex session after pressing Start.');
  assert.equal(await clientChip('codex'), '● Connected');
  assert.equal(await text(clientButton('codex')), 'Reconnect');
  const toml = readFileSync(join(host.home, '.codex', 'config.toml'), 'utf8');
  assert.match(toml, /\[mcp_servers\.vyre-content-manager\]/);
  assert.ok(toml.includes(devhostPath) || toml.includes('vyre-devhost'), toml);

  await page.click(clientButton('claude_desktop'));
  await toast('Connected to Claude Desktop. Quit and reopen Claude Desktop after pressing Start.');
  assert.equal(await clientChip('claude_desktop'), '● Connected');
  assert.equal(await text(clientButton('claude_desktop')), 'Reconnect');
  const config = JSON.parse(
    readFileSync(join(host.home, 'appdata', 'Claude', 'claude_desktop_config.json'), 'utf8'),
  );
  assert.deepEqual(config.mcpServers['vyre-content-manager'].args, ['--mcp']);
  await shoot('connected');
});

test('the copy buttons put the exact texts on the clipboard', async () => {
  const exe = await page.evaluate(() => window.__vyre.invoke('mcp_info').then((i) => i.exe));
  assert.equal(
    await clipboardAfter('[data-testid="mcp-copy-cc"]'),
    `claude mcp add vyre-content-manager --scope user -- "${exe}" --mcp`,
  );
  assert.equal(await clipboardAfter('[data-testid="mcp-copy-raw"]'), `"${exe}" --mcp`);
  assert.equal(
    await clipboardAfter('[data-testid="mcp-copy-ex1"]'),
    'My wheel is a Logitech G29. Set up steering and force feedback for drifting.',
  );
  await shoot('copied');
  await page.waitForFunction(() => !document.querySelector('[data-testid="mcp-copy-ex1"]').textContent.includes('Copied'), null, {
    timeout: 2500,
  });
});

test('Stop, and no status poll after leaving the page', async () => {
  await page.click('[data-testid="mcp-switch"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="mcp-switch"]').textContent.trim() === '…');
  await toast('MCP stopped.');
  assert.equal(await text('[data-testid="mcp-state"]'), 'MCP is stopped');

  await page.click('[data-testid="settings-nav-general"]');
  await page.waitForSelector('[data-testid="general-page"]');
  const left = statusCalls.length;
  await sleep(4500);
  assert.equal(statusCalls.length, left, 'no mcp_status once the page is gone');
  assert.deepEqual(errors, []);
});
