// The assistant server as an assistant client sees it: the official SDK client starts the real
// program with --mcp over standard input and output, on a generated game folder in a private home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, readFileSync, copyFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { root, devhost, makeHome, standIn, connect as connectTo, text } from './harness.mjs';

let h, home, env, appDir, game;

function writeGate(enabled) {
  h.writeGate(enabled);
}

before(() => {
  h = makeHome();
  ({ home, env, appDir, game } = h);
});

after(() => h.close());

function connect() {
  return connectTo(h);
}

test('connects, lists the catalogue and runs the tools', async () => {
  const { client } = await connect();
  assert.deepEqual(client.getServerVersion(), { name: 'vyre-content-manager', title: 'Vyre Ridirad Aduvode', version: '0.1.2' });
  assert.equal(client.getInstructions().length, 662);

  const { tools } = await client.listTools();
  const golden = JSON.parse(readFileSync(join(root, 'ac-mcp', 'tests', 'data', 'catalogue.json'), 'utf8'));
  assert.deepEqual(tools, golden);

  const status = await client.callTool({ name: 'get_status', arguments: {} });
  assert.equal(status.isError, false);
  assert.equal(status.structuredContent.ac_folder, game);
  assert.equal(status.structuredContent.custom_shaders_patch, '0.2.0');
  // The game is searched for machine-wide: tests running beside this one may start a fake one.
  assert.equal(typeof status.structuredContent.game_running, 'boolean');

  const pages = await client.callTool({ name: 'list_settings_pages', arguments: {} });
  assert.equal(pages.structuredContent.pages.length, 7);

  const found = await client.callTool({ name: 'search_settings', arguments: { query: 'vertical sync' } });
  assert.equal(found.structuredContent.settings[0].id, 'ac:doc:video:VIDEO:VSYNC');

  const page = await client.callTool({ name: 'get_settings', arguments: { page: 'csp_all', module: 'particles_fx' } });
  assert.ok(page.structuredContent.count > 0);

  const changed = await client.callTool({
    name: 'set_settings',
    arguments: { changes: [{ id: 'ac:doc:video:VIDEO:VSYNC', value: 'off' }] },
  });
  assert.equal(changed.isError, false, text(changed));
  assert.deepEqual(changed.structuredContent.changed, [{ from: '1', id: 'ac:doc:video:VIDEO:VSYNC', name: 'Vertical sync', to: '0' }]);
  assert.match(readFileSync(join(home, 'Documents', 'Assetto Corsa', 'cfg', 'video.ini'), 'utf8'), /VSYNC=0/);

  const profile = await client.callTool({ name: 'apply_graphics_profile', arguments: { profile: 'balanced' } });
  assert.equal(profile.isError, false, text(profile));
  const restored = await client.callTool({ name: 'restore_original_settings', arguments: { confirm: true } });
  assert.ok(restored.structuredContent.restored_files >= 1);
  assert.equal(readFileSync(join(home, 'Documents', 'Assetto Corsa', 'cfg', 'video.ini'), 'utf8'), '[VIDEO]\r\nVSYNC=1\r\n');

  const unknown = await client.callTool({ name: 'no_such_tool', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(text(unknown), 'Unknown tool: no_such_tool');
  await client.close();
});

test('closing the switch ends the session', async () => {
  const { client, transport } = await connect();
  const closed = new Promise((resolve) => { transport.onclose = resolve; });
  const started = Date.now();
  writeGate(false);
  await closed;
  assert.ok(Date.now() - started < 3000, 'the server ended within about a second');
  await client.close().catch(() => {});
  writeGate(true);
});

test('lists cars and tracks', async () => {
  const { client } = await connect();
  const cars = await client.callTool({ name: 'list_cars', arguments: { limit: 2 } });
  assert.equal(cars.structuredContent.count, 2);
  assert.deepEqual(Object.keys(cars.structuredContent.cars[0]).sort(), ['brand', 'drift', 'id', 'name', 'power', 'skins', 'weight']);
  const tracks = await client.callTool({ name: 'list_tracks', arguments: { query: ' ' } });
  assert.ok(tracks.structuredContent.count >= 1);
  await client.close();
});

test('registers in both clients, and each client starts what it reads back', async () => {
  // vyre-devhost runs the same assistant mode; its own path is what it registers.
  const devhostWindow = standIn('vyre-devhost', 60);
  try {
    mkdirSync(join(home, '.codex'), { recursive: true });
    writeFileSync(join(home, '.codex', 'config.toml'), '# mine\n[profile]\nname = "a"\n');
    for (const client of ['codex', 'claude_desktop']) {
      const out = JSON.parse(execFileSync(devhost, ['invoke', 'mcp_install', JSON.stringify({ client })], { env }).toString());
      assert.ok(out.ok, JSON.stringify(out));
    }
    const info = JSON.parse(execFileSync(devhost, ['invoke', 'mcp_info'], { env }).toString()).ok;
    assert.deepEqual(info.clients.map((c) => [c.client, c.detected, c.configured]), [['claude_desktop', true, true], ['codex', true, true]]);
    assert.equal(info.tools.length, 20);

    // Each vyre-devhost start wrote the switch off, as the window does; the stand-in opens it.
    writeFileSync(join(appDir, 'mcp.json'), JSON.stringify({ enabled: true, gui_pid: devhostWindow.pid }));
    const toml = readFileSync(join(home, '.codex', 'config.toml'), 'utf8');
    assert.ok(toml.startsWith('# mine\n[profile]\nname = "a"\n\n[mcp_servers.vyre-content-manager]\n'), toml);
    const codexCommand = toml.match(/^command = '(.*)'$/m)[1];
    const claude = JSON.parse(readFileSync(join(home, '.config', 'Claude', 'claude_desktop_config.json'), 'utf8'));
    const claudeEntry = claude.mcpServers['vyre-content-manager'];
    for (const [command, args] of [[codexCommand, ['--mcp']], [claudeEntry.command, claudeEntry.args]]) {
      const transport = new StdioClientTransport({ command, args, env, stderr: 'ignore' });
      const client = new Client({ name: 'vyre-e2e', version: '1.0.0' });
      await client.connect(transport);
      assert.equal((await client.listTools()).tools.length, 20);
      await client.close();
    }
  } finally {
    devhostWindow.kill('SIGKILL');
    writeGate(true);
  }
});

test('the switch through the command bridge: a wait only when stopping, other copies counted', async () => {
  // A copy of vyre-devhost under a name no other process on the machine has: only this test's
  // stand-ins count as other copies.
  const name = `vyre-switch-${process.pid}`;
  const copy = join(home, 'bin', name);
  mkdirSync(join(home, 'bin'), { recursive: true });
  copyFileSync(devhost, copy);
  chmodSync(copy, 0o755);
  const others = [standIn(name, 60), standIn(name, 60)];
  const invoke = (command, args) => {
    const started = Date.now();
    const out = JSON.parse(execFileSync(copy, ['invoke', command, ...(args ? [args] : [])], { env }).toString());
    return { out, ms: Date.now() - started };
  };
  try {
    assert.deepEqual(invoke('mcp_status').out, { ok: { running: false, servers: 2 } });
    const on = invoke('mcp_set_running', '{"running":true}');
    assert.deepEqual(on.out, { ok: { running: true, servers: 2 } });
    const off = invoke('mcp_set_running', '{"running":false}');
    assert.deepEqual(off.out, { ok: { running: false, servers: 2 } });
    // Stopping gives running servers time to see the switch; starting does not wait.
    assert.ok(off.ms >= 1300, `stopping took ${off.ms} ms`);
    assert.ok(on.ms < off.ms - 1000, `starting took ${on.ms} ms, stopping ${off.ms} ms`);

    const gone = new Promise((resolve) => others[0].once('exit', resolve));
    others[0].kill('SIGKILL');
    await gone;
    assert.deepEqual(invoke('mcp_status').out, { ok: { running: false, servers: 1 } });
    assert.deepEqual(invoke('mcp_set_running', '{"running":"yes"}').out, {
      error: 'invalid args `running` for command `mcp_set_running`: invalid type: string "yes", expected a boolean',
    });
  } finally {
    for (const p of others) p.kill('SIGKILL');
    writeGate(true);
  }
});
