// The AI assistants page against a mock core, with fake timers: the status poll, the switch, the
// client cards, connecting and copying.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { playSound } from '$lib/sound';
import { AppStore } from '$lib/store.svelte';
import { fail, installMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { mountPage, tick, unmountPage, usePageHarness } from '$lib/testing/page-harness';
import AiPage from './AiPage.svelte';
import { startedText, stoppedText, type McpClientState, type McpInfo } from './ai';

vi.mock('$lib/sound', async (original) => ({ ...(await original<typeof import('$lib/sound')>()), playSound: vi.fn() }));

const EXE = '/opt/vyre/vyre-ridirad-aduvode';
const client = (id: string, detected: boolean, configured: boolean): McpClientState => ({
  client: id,
  config_path: detected ? `/home/p/${id}/config` : null,
  detected,
  configured,
});
const mcpInfo = (desktop = client('claude_desktop', false, false), codex = client('codex', true, false)): McpInfo => ({
  exe: EXE,
  clients: [desktop, codex],
  claude_code_command: `claude mcp add vyre-content-manager --scope user -- "${EXE}" --mcp`,
  tools: ['get_status', 'apply_graphics_profile'],
});

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, no) => ((resolve = ok), (reject = no)));
  return { promise, resolve, reject };
}

let bridge: MockBridge;
let target: HTMLElement;
let store: AppStore;
let clipboard: ReturnType<typeof vi.fn>;

usePageHarness();
beforeEach(() => {
  vi.mocked(playSound).mockClear();
  clipboard = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: clipboard }, configurable: true });
});


async function open(answers: Record<string, unknown>) {
  bridge = installMockBridge({ mcp_info: mcpInfo(), mcp_status: { running: false, servers: 0 }, ...answers });
  store = new AppStore();
  target = await mountPage(AiPage, store);
}

const q = <T extends Element = HTMLElement>(id: string) => target.querySelector<T & HTMLElement>(`[data-testid="${id}"]`)!;
const text = (id: string) => q(id).textContent!.replace(/\s+/g, ' ').trim();
const switchButton = () => q<HTMLButtonElement>('mcp-switch');
const card = (id: string) => q(`mcp-client-${id}`);
const cardButton = (id: string) => card(id).querySelector<HTMLButtonElement>('[data-testid="mcp-connect"]')!;

async function start() {
  bridge.answers.mcp_set_running = (a: Record<string, unknown>) => ({ running: a.running, servers: 0 });
  switchButton().click();
  await tick();
}

describe('status poll', () => {
  it('asks at once and every 2000 ms, and stops when the page is left', async () => {
    await open({});
    expect(bridge.called('mcp_status')).toHaveLength(1);
    await tick(1999);
    expect(bridge.called('mcp_status')).toHaveLength(1);
    await tick(1);
    expect(bridge.called('mcp_status')).toHaveLength(2);
    await tick(4000);
    expect(bridge.called('mcp_status')).toHaveLength(4);
    unmountPage();
    await tick(10000);
    expect(bridge.called('mcp_status')).toHaveLength(4);
  });

  it('sends no second request while one is unanswered, and a failed poll is silent', async () => {
    const slow = deferred<unknown>();
    await open({ mcp_status: () => slow.promise });
    await tick(7000);
    expect(bridge.called('mcp_status')).toHaveLength(1);
    slow.resolve({ running: true, servers: 1 });
    await tick();
    expect(text('mcp-state')).toBe('MCP is running');
    bridge.answers.mcp_status = fail('os error 32');
    await tick(2000);
    expect(bridge.called('mcp_status')).toHaveLength(2);
    expect([store.toast, text('mcp-state')]).toEqual([null, 'MCP is running']);
  });

  it('does not let a poll sent before a switch put the old state back', async () => {
    const slow = deferred<unknown>();
    await open({});
    bridge.answers.mcp_status = () => slow.promise;
    await tick(2000);
    await start();
    expect(text('mcp-state')).toBe('MCP is running');
    slow.resolve({ running: false, servers: 0 });
    await tick();
    expect(text('mcp-state')).toBe('MCP is running');
  });
});

describe('switch', () => {
  it('is disabled until the first status and while switching, then plays and tells', async () => {
    const first = deferred<unknown>();
    await open({ mcp_status: () => first.promise });
    expect([switchButton().disabled, switchButton().textContent!.trim()]).toEqual([true, 'Start']);
    expect(q('mcp-gated').classList.contains('off')).toBe(true);
    first.resolve({ running: false, servers: 0 });
    await tick();
    expect(switchButton().disabled).toBe(false);

    const answer = deferred<unknown>();
    bridge.answers.mcp_set_running = () => answer.promise;
    switchButton().click();
    await tick();
    expect([switchButton().disabled, switchButton().textContent!.trim()]).toEqual([true, '…']);
    expect(bridge.called('mcp_set_running')).toEqual([{ running: true }]);
    answer.resolve({ running: true, servers: 0 });
    await tick();
    expect([switchButton().disabled, switchButton().textContent!.trim()]).toEqual([false, 'Stop']);
    expect(vi.mocked(playSound)).toHaveBeenCalledWith('toggleOn');
    expect(store.toast).toMatchObject({ kind: 'info', text: startedText });
    expect(q('mcp-gated').classList.contains('off')).toBe(false);

    bridge.answers.mcp_set_running = { running: false, servers: 0 };
    switchButton().click();
    await tick();
    expect(bridge.called('mcp_set_running').at(-1)).toEqual({ running: false });
    expect(vi.mocked(playSound)).toHaveBeenCalledWith('toggleOff');
    expect(store.toast).toMatchObject({ kind: 'info', text: stoppedText });

    bridge.answers.mcp_set_running = fail('Could not write mcp.json (os error 28)');
    switchButton().click();
    await tick();
    expect(store.toast).toMatchObject({ kind: 'error', text: 'Your disk is full. Free up some space and try again.' });
    expect(switchButton().disabled).toBe(false);
  });

  const sentences: [boolean, number, string, string][] = [
    [
      false,
      0,
      'MCP is stopped',
      "AI apps can't read or change your settings until you press Start. It is stopped every time Vyre Ridirad Aduvode opens.",
    ],
    [
      true,
      0,
      'MCP is running',
      'Waiting for an AI app to connect. Stops by itself when you close Vyre Ridirad Aduvode.',
    ],
    [true, 1, 'MCP is running', '1 AI app connected. Stops by itself when you close Vyre Ridirad Aduvode.'],
    [true, 2, 'MCP is running', '2 AI apps connected. Stops by itself when you close Vyre Ridirad Aduvode.'],
  ];
  it.each(sentences)('running %s with %i servers', async (running, servers, state, line) => {
    await open({ mcp_status: { running, servers } });
    expect([text('mcp-state'), text('mcp-servers')]).toEqual([state, line]);
    expect(q('mcp-power').classList.contains('on')).toBe(running);
  });
});

describe('clients', () => {
  const cases: [string, boolean, boolean, string, string, string, boolean][] = [
    // client, detected, configured, chip, line, button, primary
    ['claude_desktop', true, true, '● Connected', 'Quit and reopen Claude Desktop after pressing Start.', 'Reconnect', false],
    ['codex', true, true, '● Connected', 'Start a new Codex session after pressing Start.', 'Reconnect', false],
    ['codex', true, false, 'Detected', 'Adds Vyre Ridirad Aduvode to its MCP servers. Your other servers are kept.', 'Connect', true],
    ['claude_desktop', false, false, 'Not found', 'Install Claude Desktop first. You can still connect now.', 'Connect', true],
    ['codex', false, false, 'Not found', 'Install Codex first. You can still connect now.', 'Connect', true],
  ];
  it.each(cases)('%s detected %s configured %s', async (id, detected, configured, chip, line, button, primary) => {
    const info = mcpInfo();
    info.clients = info.clients.map((c) => (c.client === id ? client(id, detected, configured) : c));
    await open({ mcp_info: info, mcp_status: { running: true, servers: 0 } });
    const c = card(id);
    expect(c.querySelector('[data-testid="mcp-chip"]')!.textContent).toBe(chip);
    expect(c.querySelector('[data-testid="mcp-chip"]')!.classList.contains('ok')).toBe(configured);
    expect(c.querySelector('p')!.textContent).toBe(line);
    expect(cardButton(id).textContent).toBe(button);
    expect(cardButton(id).classList.contains('primary')).toBe(primary);
    expect(c.querySelector('.path')?.getAttribute('title') ?? null).toBe(detected ? `/home/p/${id}/config` : null);
  });

  it('while stopped a client that is not found is not offered a connection its dimmed button cannot make', async () => {
    const info = mcpInfo();
    info.clients = info.clients.map((c) => (c.client === 'codex' ? client('codex', false, false) : c));
    await open({ mcp_info: info, mcp_status: { running: false, servers: 0 } });
    expect(card('codex').querySelector('p')!.textContent).toBe('Install Codex first.');
  });

  it('Connect holds the other button until both calls end and turns the chip from the second mcp_info', async () => {
    const install = deferred<unknown>();
    await open({ mcp_status: { running: true, servers: 0 }, mcp_install: () => install.promise });
    cardButton('claude_desktop').click();
    await tick();
    expect([cardButton('claude_desktop').textContent, cardButton('claude_desktop').disabled]).toEqual(['Connecting…', true]);
    expect(cardButton('codex').disabled).toBe(true);
    expect(bridge.called('mcp_install')).toEqual([{ client: 'claude_desktop' }]);

    const again = deferred<unknown>();
    bridge.answers.mcp_info = () => again.promise;
    install.resolve('/home/p/Claude/claude_desktop_config.json');
    await tick();
    expect(cardButton('codex').disabled).toBe(true);
    again.resolve(mcpInfo(client('claude_desktop', true, true)));
    await tick();
    expect(card('claude_desktop').querySelector('[data-testid="mcp-chip"]')!.textContent).toBe('● Connected');
    expect([cardButton('claude_desktop').textContent, cardButton('codex').disabled]).toEqual(['Reconnect', false]);
    expect(store.toast).toMatchObject({
      kind: 'info',
      text: 'Connected to Claude Desktop. Quit and reopen Claude Desktop after pressing Start.',
    });
  });

  const failures: [string, Record<string, unknown>, string][] = [
    ['mcp_info on opening', { mcp_info: fail('Could not find your user folder.') }, 'Could not find your user folder.'],
    [
      'mcp_install',
      { mcp_install: fail('claude_desktop_config.json is not valid JSON (line 3); fix or remove it first.') },
      'Claude_desktop_config.json is not valid JSON (line 3); fix or remove it first.',
    ],
  ];
  it.each(failures)('a failure of %s goes to the error toast', async (_, answers, shown) => {
    await open({ mcp_status: { running: true, servers: 0 }, ...answers });
    if (!('mcp_info' in answers)) {
      cardButton('claude_desktop').click();
      await tick();
      expect(cardButton('codex').disabled).toBe(false);
    } else {
      expect(target.querySelector('[data-testid="mcp-client-codex"]')).toBeNull();
    }
    expect(store.toast).toMatchObject({ kind: 'error', text: shown });
  });
});

describe('copying', () => {
  it('works only while running and shows "Copied ✓" for 1600 ms', async () => {
    await open({});
    q('mcp-copy-cc').click();
    await tick();
    expect([clipboard.mock.calls.length, text('mcp-copy-cc')]).toEqual([0, 'Copy']);
    expect(q('mcp-gated').getAttribute('title')).toBe('Press Start first');
    expect(q('mcp-gated').inert || q('mcp-gated').hasAttribute('inert')).toBe(true);

    await start();
    expect(q('mcp-gated').hasAttribute('title')).toBe(false);
    q('mcp-copy-cc').click();
    await tick();
    expect(clipboard).toHaveBeenLastCalledWith(`claude mcp add vyre-content-manager --scope user -- "${EXE}" --mcp`);
    expect(text('mcp-copy-cc')).toBe('Copied ✓');
    expect(vi.mocked(playSound)).toHaveBeenLastCalledWith('success');
    await tick(1599);
    expect(text('mcp-copy-cc')).toBe('Copied ✓');
    await tick(1);
    expect(text('mcp-copy-cc')).toBe('Copy');

    q('mcp-copy-raw').click();
    await tick();
    expect(clipboard).toHaveBeenLastCalledWith(`"${EXE}" --mcp`);
    q('mcp-copy-ex2').click();
    await tick();
    expect(clipboard).toHaveBeenLastCalledWith('Turn on the CSP options that make tyre smoke look better, but keep my FPS.');
    expect([text('mcp-copy-raw'), q('mcp-copy-ex2').textContent]).toEqual([
      'Copy',
      '“Turn on the CSP options that make tyre smoke look better, but keep my FPS.” Copied ✓',
    ]);
  });

  it('keeps a newer copy marked past the older copy\'s timer', async () => {
    await open({ mcp_status: { running: true, servers: 0 } });
    q('mcp-copy-ex0').click();
    await tick(1000);
    q('mcp-copy-ex0').click();
    await tick(1000);
    expect(q('mcp-copy-ex0').textContent).toContain('Copied ✓');
    await tick(600);
    expect(q('mcp-copy-ex0').textContent).not.toContain('Copied ✓');
  });

  it('a refused clipboard write goes to the error toast', async () => {
    await open({ mcp_status: { running: true, servers: 0 } });
    clipboard.mockRejectedValueOnce(new DOMException('Write permission denied.', 'NotAllowedError'));
    q('mcp-copy-raw').click();
    await tick();
    expect(store.toast?.kind).toBe('error');
    expect(text('mcp-copy-raw')).toBe('Copy');
  });

  it('shows the tools with spaces and the stdio line', async () => {
    await open({});
    expect([...q('mcp-tools').querySelectorAll('.chip')].map((c) => c.textContent)).toEqual([
      'get status',
      'apply graphics profile',
    ]);
    expect(text('mcp-code-raw')).toBe(`"${EXE}" --mcp`);
  });
});
