import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import type { AppContext } from '$lib/context';
import { AppStore } from '$lib/store.svelte';
import { fail, installMockBridge, settle, type Answer, type MockBridge } from '$lib/testing/mock-bridge';
import WithApp from '$lib/testing/WithApp.svelte';
import { TourState } from '$lib/tour.svelte';
import type { FpsInfo } from '$lib/tune';
import type { AppStatus, ContentIndex } from '$lib/types';
import GraphicsBlocks from './GraphicsBlocks.svelte';

const now = () => Math.floor(Date.now() / 1000);
const stats = (avg: number, low: number) => ({ avg, min: low, low_1pct: low, windows: 3, seconds: 30 });

function fpsInfo(over: Partial<FpsInfo> = {}): FpsInfo {
  return {
    benchmark_available: true,
    can_revert: true,
    log: {
      last_session: { fps: stats(97.6, 71.2), car_id: 'ks_bmw_m3_e30', at: now() - 30 },
      last_tune: {
        report: {
          target: 144,
          runs: [
            { profile: 'quality', passed: false, fps: stats(100, 80) },
            { profile: 'balanced', passed: false, fps: stats(120, 90) },
            { profile: 'competitive', passed: false, fps: stats(131, 95) },
          ],
          chosen: 'competitive',
          reached: false,
          cancelled: false,
        },
        at: now() - 90 * 60,
      },
    },
    ...over,
  };
}

let bridge: MockBridge;
let store: AppStore;
let target: HTMLElement;
let view: ReturnType<typeof mount> | null = null;
let changed = 0;

async function show(answers: Record<string, Answer>) {
  bridge = installMockBridge(answers);
  store = new AppStore();
  store.content = { cars: [{ id: 'ks_bmw_m3_e30', name: 'BMW M3 E30', skins: [] }], tracks: [], problems: [] } as unknown as ContentIndex;
  const app: AppContext = { store, tour: new TourState() };
  target = document.createElement('div');
  document.body.appendChild(target);
  changed = 0;
  view = mount(WithApp, { target, props: { app, component: GraphicsBlocks, props: { onchanged: () => changed++ } } });
  await settle();
  flushSync();
}

const $ = <T extends HTMLElement = HTMLElement>(sel: string) => target.querySelector<T>(sel);
const text = (testid: string) => $(`[data-testid="${testid}"]`)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const checked = () => [...target.querySelectorAll<HTMLElement>('[role="radio"]')].filter((c) => c.getAttribute('aria-checked') === 'true').map((c) => c.textContent);
const profileButtons = () => [...target.querySelectorAll<HTMLButtonElement>('[data-profile]')];

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  target?.remove();
  setBridge(null);
});

describe('auto-tune card', () => {
  it.each([
    [null, ['144']],
    ['0', ['144']],
    ['abc', ['144']],
    ['100', []],
    ['240', ['240']],
  ])('stored target %j marks %j', async (stored, marked) => {
    if (stored !== null) localStorage.setItem('vizido.fpsTarget', stored);
    await show({ fps_info: fpsInfo() });
    expect(checked()).toEqual(marked);
  });

  it('a chosen chip is stored and is the target the run starts with', async () => {
    localStorage.setItem('vizido.fpsTarget', '100');
    await show({ fps_info: fpsInfo() });
    const run = vi.spyOn(store, 'autotune').mockResolvedValue();
    $<HTMLButtonElement>('[data-testid="run-autotune"]')!.click();
    expect(run).toHaveBeenLastCalledWith(100);
    $<HTMLButtonElement>('[data-fps="165"]')!.click();
    flushSync();
    expect(checked()).toEqual(['165']);
    expect(localStorage.getItem('vizido.fpsTarget')).toBe('165');
    $<HTMLButtonElement>('[data-testid="run-autotune"]')!.click();
    expect(run).toHaveBeenLastCalledWith(165);
    store.launching = true;
    flushSync();
    expect($<HTMLButtonElement>('[data-testid="run-autotune"]')!.disabled).toBe(true);
    expect(text('run-autotune')).toBe('Starting…');
  });

  it('shows the last session with the car name and the last tune that missed its target', async () => {
    await show({ fps_info: fpsInfo() });
    expect(text('last-session')).toBe('Last session 98 avg 71 1% low · BMW M3 E30 · 1 min ago');
    expect(text('last-tune')).toBe('Last auto-tune Competitive 131 avg for a 144 target (not reached) · 2 h ago');
    expect($('[data-testid="no-benchmark"]')).toBeNull();
  });

  it.each([
    ['cancelled', { cancelled: true }],
    ['nothing chosen', { chosen: null }],
  ])('a last tune %s reads "Not run yet."; an unknown car shows its id', async (_, over) => {
    const info = fpsInfo();
    Object.assign(info.log!.last_tune!.report, over);
    info.log!.last_session!.car_id = 'gone_car';
    await show({ fps_info: info });
    expect(text('last-tune')).toBe('Last auto-tune Not run yet.');
    expect(text('last-session')).toContain('· gone_car ·');
  });

  it('fps_info failing: empty stats, no revert, the run stays enabled; no benchmark disables it', async () => {
    await show({ fps_info: fail('boom') });
    expect(text('last-session')).toBe('Last session Drive once from the launcher to measure.');
    expect(text('last-tune')).toBe('Last auto-tune Not run yet.');
    expect($('[data-testid="revert-autotune"]')).toBeNull();
    expect($<HTMLButtonElement>('[data-testid="run-autotune"]')!.disabled).toBe(false);
    expect(store.toast).toBeNull();

    bridge.answers.fps_info = fpsInfo({ benchmark_available: false, can_revert: false });
    store.tuneOutcome = { report: null };
    await settle();
    flushSync();
    expect($<HTMLButtonElement>('[data-testid="run-autotune"]')!.disabled).toBe(true);
    expect(text('no-benchmark')).toBe('The benchmark replay is missing (content\\benchmark). Verify the game files in Steam.');
  });

  it('nothing measured yet, in the words of the system and the switch', async () => {
    const perf = (monitor_fps: boolean) => ({ high_priority_game: true, idle_launcher: true, monitor_fps, record_telemetry: true });
    const rows: [string, boolean, RegExp][] = [
      ['linux', true, /^Last session No FPS measured yet\. .* running under Proton keeps it inside Wine/],
      ['windows', true, /^Last session Drive once from the launcher to measure\.$/],
      ['linux', false, /^Last session Measuring is off: turn on “Measure FPS” in Settings → System\.$/],
    ];
    for (const [os, on, words] of rows) {
      await show({ fps_info: fpsInfo({ log: { last_session: null, last_tune: null }, benchmark_available: false }) });
      store.status = { perf: perf(on), os } as unknown as AppStatus;
      flushSync();
      expect(text('last-session')).toMatch(words);
      expect(text('no-benchmark')).toContain(os === 'linux' ? '(content/benchmark)' : '(content\\benchmark)');
      unmount(view!);
      view = null;
    }
  });

  it('revert: the toast, the figures again and the page reloaded; a failure only the error', async () => {
    await show({ fps_info: fpsInfo(), autotune_revert: fail('Nothing to undo.') });
    $<HTMLButtonElement>('[data-testid="revert-autotune"]')!.click();
    flushSync();
    expect(text('revert-autotune')).toBe('Reverting…');
    await settle();
    flushSync();
    expect(store.toast).toMatchObject({ kind: 'error', text: 'Nothing to undo.' });
    expect(changed).toBe(0);
    expect(text('revert-autotune')).toBe('Revert last auto-tune');

    bridge.answers.autotune_revert = null;
    bridge.answers.fps_info = fpsInfo({ can_revert: false });
    $<HTMLButtonElement>('[data-testid="revert-autotune"]')!.click();
    await settle();
    await settle();
    flushSync();
    expect(store.toast).toMatchObject({ kind: 'info', text: 'Graphics settings from before auto-tune are back.' });
    expect(bridge.called('fps_info')).toHaveLength(2);
    expect(changed).toBe(1);
    expect($('[data-testid="revert-autotune"]')).toBeNull();
  });
});

describe('graphics profiles', () => {
  it('applies one at a time: all disabled while it runs, the toast with the count, the page reloaded', async () => {
    let finish!: (n: number) => void;
    await show({ fps_info: fpsInfo(), settings_profile: () => new Promise((ok) => (finish = ok)) });
    expect(profileButtons().map((b) => b.dataset.profile)).toEqual(['competitive', 'balanced', 'quality']);
    profileButtons()[1].click();
    flushSync();
    expect(profileButtons().map((b) => b.disabled)).toEqual([true, true, true]);
    expect(profileButtons()[1].querySelector('.apply')!.textContent).toBe('Applying…');
    profileButtons()[0].click();
    finish(17);
    await settle();
    flushSync();
    expect(bridge.called('settings_profile')).toEqual([{ profile: 'balanced' }]);
    expect(store.toast).toMatchObject({
      kind: 'info',
      text: 'Balanced profile applied (17 settings). Undo any time in System → Restore originals.',
    });
    expect(changed).toBe(1);
    expect(profileButtons().map((b) => b.disabled)).toEqual([false, false, false]);
  });

  it('a failure shows the error and reloads nothing; the note names CSP options only with the patch', async () => {
    await show({ fps_info: fpsInfo(), settings_profile: fail('Set your Assetto Corsa folder first.') });
    expect(text('graphics-profiles')).toContain('Profiles change the settings below. Your originals are backed up the first time.');
    store.status = { has_csp: true } as AppContext['store']['status'];
    flushSync();
    expect(text('graphics-profiles')).toContain('Profiles change the settings below and a few CSP options. Your');
    profileButtons()[2].click();
    await settle();
    flushSync();
    expect(store.toast).toMatchObject({ kind: 'error', text: 'Set your Assetto Corsa folder first.' });
    expect(changed).toBe(0);
  });
});
