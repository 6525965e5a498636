// tools/list round trips through the official SDK client: the real assistant server against a
// trivial stdio server that answers the same catalogue bytes (the floor: process, pipes, the
// client's own parsing and schema handling). Prints the medians and their ratio.
//   node bench-tools-list.mjs [rounds]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..', '..');
const build = process.env.VYRE_BUILD ?? join(root, 'build', 'release');
const program = join(build, 'app', 'vyre-ridirad-aduvode');
const rounds = Number(process.argv[2] ?? 300);

const home = mkdtempSync(join(tmpdir(), 'vyre-mcp-bench-'));
const appDir = join(home, '.config', 'com.vyre.ridiradaduvode');
mkdirSync(appDir, { recursive: true });
const stand = spawn('sleep', ['600'], { argv0: 'vyre-ridirad-aduvode', stdio: 'ignore' });
writeFileSync(join(appDir, 'mcp.json'), JSON.stringify({ enabled: true, gui_pid: stand.pid }));
const env = { HOME: home, PATH: process.env.PATH };

// The reference server: answers initialize and tools/list with the program's own bytes.
const echo = join(home, 'echo-server.mjs');
writeFileSync(echo, `
import { createInterface } from 'node:readline';
const catalogue = process.env.CATALOGUE;
const init = process.env.INIT;
createInterface({ input: process.stdin }).on('line', (line) => {
  const m = JSON.parse(line);
  if (!('id' in m)) return;
  const result = m.method === 'tools/list' ? catalogue : m.method === 'initialize' ? init : '{}';
  process.stdout.write('{"id":' + JSON.stringify(m.id) + ',"jsonrpc":"2.0","result":' + result + '}\\n');
});
`);

async function measure(command, args, extraEnv) {
  const transport = new StdioClientTransport({ command, args, env: { ...env, ...extraEnv }, stderr: 'ignore' });
  const client = new Client({ name: 'bench', version: '1' });
  await client.connect(transport);
  for (let i = 0; i < 20; i++) await client.listTools();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t = process.hrtime.bigint();
    await client.listTools();
    times.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  await client.close();
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], p95: times[Math.floor(times.length * 0.95)] };
}

// The bytes the program answers, handed to the reference server.
const raw = execFileSync(program, ['--mcp'], {
  env,
  input: '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n{"jsonrpc":"2.0","id":2,"method":"initialize"}\n',
}).toString().trim().split('\n').map((l) => JSON.parse(l));
const catalogue = JSON.stringify(raw[0].result);
const init = JSON.stringify(raw[1].result);

const ours = await measure(program, ['--mcp'], {});
const ref = await measure(process.execPath, [echo], { CATALOGUE: catalogue, INIT: init });
console.log(`tools/list round trip, ${rounds} rounds, load ${(await import('node:os')).loadavg()[0].toFixed(2)}`);
console.log(`  assistant server : median ${ours.median.toFixed(3)} ms, p95 ${ours.p95.toFixed(3)} ms`);
console.log(`  stdio echo server: median ${ref.median.toFixed(3)} ms, p95 ${ref.p95.toFixed(3)} ms`);
console.log(`  ratio (median)   : ${(ours.median / ref.median).toFixed(2)}x (aim <= 2x)`);
stand.kill('SIGKILL');
rmSync(home, { recursive: true, force: true });
