import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import type { AppContext } from '$lib/context';
import { AppStore } from '$lib/store.svelte';
import { fail, installMockBridge, type Answer, type MockBridge } from '$lib/testing/mock-bridge';
import '$lib/testing/web-animations';
import WithApp from '$lib/testing/WithApp.svelte';
import { TourState } from '$lib/tour.svelte';
import type { TuneOutcome, TuneReport } from '$lib/tune';
import AutotuneDialog from './AutotuneDialog.svelte';

const fps = (avg: number, low: number) => ({ avg, min: low - 5, low_1pct: low, windows: 10, seconds: 10 });
const report = (over: Partial<TuneReport> = {}): TuneReport => ({
  target: 144,
  runs: [
    { profile: 'quality', passed: false, fps: fps(120, 90) },
    { profile: 'balanced', passed: true, fps: fps(150, 110) },
  ],
  chosen: 'balanced',
  reached: true,
  cancelled: false,
  ...over,
});

let bridge: MockBridge;
let store: AppStore;
let target: HTMLElement;
let view: ReturnType<typeof mount> | null = null;

async function show(outcome: TuneOutcome | null, answers: Record<string, Answer> = {}) {
  bridge = installMockBridge(answers);
  store = new AppStore();
  store.tuneOutcome = outcome;
  const app: AppContext = { store, tour: new TourState() };
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, { target, props: { app, component: AutotuneDialog } });
  flushSync();
}

const dialog = () => target.querySelector<HTMLElement>('[data-testid="autotune-dialog"]');
const buttons = () => [...dialog()!.querySelectorAll('.actions button')].map((b) => b.textContent!.trim());
const click = (testid: string) => target.querySelector<HTMLButtonElement>(`[data-testid="${testid}"]`)!.click();

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  target?.remove();
  setBridge(null);
});

describe('auto-tune result dialog', () => {
  it('nothing without a result', async () => {
    await show(null);
    expect(dialog()).toBeNull();
  });

  it('a reached target: header, one row per run with the chosen marked, Revert and Keep it', async () => {
    await show({ report: report(), error: null });
    const text = dialog()!.textContent!;
    expect(text).toContain('Target reached');
    expect(text).toContain('Balanced profile applied');
    expect(text).toContain('It holds your 144 FPS target in the benchmark.');
    const rows = [...dialog()!.querySelectorAll<HTMLElement>('.run')];
    expect(rows.map((r) => r.dataset.profile)).toEqual(['quality', 'balanced']);
    expect(rows.map((r) => r.classList.contains('chosen'))).toEqual([false, true]);
    expect(rows[1].querySelector('.figures')!.textContent).toBe('150 avg · 110 low');
    // Scale 172.5: the 150 bar at 87 %, the target line at 83 %.
    expect(parseFloat(rows[1].querySelector<HTMLElement>('.bar')!.style.width)).toBeCloseTo(86.96, 1);
    expect(rows[1].querySelector<HTMLElement>('.mark')!.title).toBe('Target 144 FPS');
    expect(buttons()).toEqual(['Revert', 'Keep it']);
  });

  it('a missed target still offers Revert; Keep it opens the graphics settings', async () => {
    await show({ report: report({ reached: false, chosen: 'competitive' }), error: null });
    expect(dialog()!.textContent).toContain('Best we could do');
    expect(dialog()!.textContent).toContain('Competitive profile applied');
    expect(dialog()!.textContent).toContain('Even Competitive stayed under 144 FPS.');
    expect(buttons()).toEqual(['Revert', 'Keep it']);
    click('tune-keep');
    expect(store.tuneOutcome).toBeNull();
    expect([store.page, store.settingsTab]).toEqual(['settings', 'graphics']);
  });

  it.each([
    ['cancelled', { report: report({ cancelled: true, runs: [], chosen: null }), error: null }, 'The benchmark was closed early', 0],
    ['stopped with runs', { report: report(), error: 'Steam is not running or no user logged in within 60 s' }, 'Something went wrong', 2],
  ])('%s: its header, its runs and only OK', async (_, outcome, title, runs) => {
    await show(outcome);
    expect(dialog()!.textContent).toContain(title);
    expect(dialog()!.querySelectorAll('.run')).toHaveLength(runs);
    expect(buttons()).toEqual(['OK']);
    click('tune-ok');
    expect(store.tuneOutcome).toBeNull();
  });

  it('revert: the toast and the dialog closes; a failure keeps it open with the error', async () => {
    await show({ report: report(), error: null }, { autotune_revert: fail('Nothing to undo.') });
    click('tune-revert');
    flushSync();
    expect(target.querySelector('[data-testid="tune-revert"]')!.textContent!.trim()).toBe('Reverting…');
    await vi.waitFor(() => expect(store.toast?.kind).toBe('error'));
    expect(store.toast?.text).toBe('Nothing to undo.');
    expect(store.tuneOutcome).not.toBeNull();

    bridge.answers.autotune_revert = null;
    click('tune-revert');
    await vi.waitFor(() => expect(store.tuneOutcome).toBeNull());
    expect(store.toast).toMatchObject({ kind: 'info', text: 'Graphics settings from before auto-tune are back.' });
    expect(bridge.called('autotune_revert')).toHaveLength(2);
  });
});
