// What the assistant-server tests share: the built programs, a private home with a generated game
// folder, the switch file the window writes, and the official SDK client over standard input and
// output.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '..', '..', '..');
export const build = process.env.VYRE_BUILD ?? join(root, 'build', 'dev');
export const program = join(build, 'app', 'vyre-ridirad-aduvode');
export const fakegame = join(build, 'tools', 'fake_game_folder', 'vyre-fakegame');
export const devhost = join(build, 'tools', 'devhost', 'vyre-devhost');

// A live process that passes for the window of the program named `name` (the switch names its pid).
export function standIn(name, seconds = 120) {
  return spawn('sleep', [String(seconds)], { argv0: name, stdio: 'ignore' });
}

// A private home: the game folder (its `ac_root` stored), the user folder with a hand-kept
// video.ini, and the switch opened for the real program.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'vyre-mcp-'));
  // Clients start the server with a bare environment: everything resolves from HOME.
  const env = { HOME: home, PATH: process.env.PATH, LANG: 'C.UTF-8' };
  const appDir = join(home, '.config', 'com.vyre.ridiradaduvode');
  mkdirSync(appDir, { recursive: true });
  const game = join(home, 'games', 'assettocorsa');
  execFileSync(fakegame, [game, '--cars', '6', '--tracks', '3', '--no-images', '--csp']);
  const docs = join(home, 'Documents', 'Assetto Corsa');
  mkdirSync(join(docs, 'cfg'), { recursive: true });
  writeFileSync(join(docs, 'cfg', 'video.ini'), '[VIDEO]\r\nVSYNC=1\r\n');
  writeFileSync(join(appDir, 'settings.json'), JSON.stringify({ ac_root: game }));
  const window = standIn('vyre-ridirad-aduvode');
  const h = {
    home, env, appDir, game, docs, window,
    // The switch file as the window writes it, naming the stand-in `pid`.
    writeGate(enabled, pid = window.pid) {
      writeFileSync(join(appDir, 'mcp.json'), JSON.stringify({ enabled, gui_pid: pid }));
    },
    close() {
      window.kill('SIGKILL');
      rmSync(home, { recursive: true, force: true });
    },
  };
  h.writeGate(true);
  return h;
}

export async function connect(h, { command = program, env = h.env } = {}) {
  const transport = new StdioClientTransport({ command, args: ['--mcp'], env, stderr: 'ignore' });
  const client = new Client({ name: 'vyre-e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

export function text(result) {
  return result.content[0].text;
}

// A tool call that must succeed: its structured answer.
export async function ok(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  if (r.isError) throw new Error(`${name} ${JSON.stringify(args)}: ${text(r)}`);
  return r.structuredContent;
}

// A tool call that must fail: its message.
export async function refused(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  if (!r.isError) throw new Error(`${name} ${JSON.stringify(args)} succeeded: ${text(r)}`);
  return text(r);
}
