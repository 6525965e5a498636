// The Progress tab against a mock core: its views, the metric switch, opening a drive and deleting it.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../bridge';
import { AppStore } from '../store.svelte';
import { fail, installMockBridge, settle, type Answer, type MockBridge } from '../testing/mock-bridge';
import '../testing/web-animations';
import WithApp from '../testing/WithApp.svelte';
import { TourState } from '../tour.svelte';
import type { HistoryEntry } from './progress';
import ProgressTab from './ProgressTab.svelte';

const summary = { seconds: 300, distance_km: 4.4, top_speed: 120, max_angle: 55, avg_drift_angle: 31.6, drift_seconds: 95.4, drift_share: 0.3, longest_drift: 6.2, drifts: 12, angle_ok: true };
const entry = (i: number, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  at: 1_700_000_000 - i * 3600,
  car_id: 'ks_toyota_ae86_drift',
  car_name: 'Toyota AE86 Drift',
  track_id: 'drift',
  track_name: 'Drift',
  mode: 'practice',
  duration_secs: 600,
  drift: null,
  fps: null,
  summary,
  has_telemetry: true,
  ...over,
});

let bridge: MockBridge;
let store: AppStore;
let target: HTMLElement;
let view: ReturnType<typeof mount> | null = null;
let answer = true;
const asked: string[] = [];

async function show(answers: Record<string, Answer>, session: number | null = null) {
  bridge = installMockBridge({ history_telemetry: null, ...answers });
  store = new AppStore();
  store.progressSession = session;
  target = document.createElement('div');
  document.body.appendChild(target);
  const confirm = (q: string) => (asked.push(q), answer);
  view = mount(WithApp, { target, props: { app: { store, tour: new TourState() }, component: ProgressTab, props: { confirm } } });
  await settle();
  flushSync();
}

const $ = (sel: string) => target.querySelector<HTMLElement>(sel);
const all = (sel: string) => [...target.querySelectorAll<HTMLElement>(sel)];
const text = (sel: string) => $(sel)!.textContent!.replace(/\s+/g, ' ').trim();
async function click(el: Element) {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  await settle();
  flushSync();
}

beforeEach(() => {
  asked.length = 0;
  answer = true;
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  target?.remove();
  setBridge(null);
});

describe('Progress tab', () => {
  it('an empty history shows the empty view, and Go drive leads to the Drive tab', async () => {
    await show({ history_list: [] });
    expect(text('[data-testid="progress-empty"] h2')).toBe('Your drift progress shows up here');
    store.page = 'progress';
    await click($('[data-testid="progress-go-drive"]')!);
    expect(store.page).toBe('drive');
  });

  it('a failed load shows the error and the empty view', async () => {
    await show({ history_list: fail('history.jsonl: Permission denied') });
    expect(store.toast?.kind).toBe('error');
    expect($('[data-testid="progress-empty"]')).not.toBeNull();
  });

  it('45 free-roam drives: totals, 30 bars, 40 recent rows; the points metric has nothing to show', async () => {
    await show({ history_list: Array.from({ length: 45 }, (_, i) => entry(i)) });
    expect(all('[data-testid="progress-totals"] .tile').map((t) => t.textContent!.replace(/\s+/g, ' '))).toEqual([
      'Sessions45',
      'Time driven7h 30m',
      'Time drifting1h 11m',
      'Distance198 km',
      'Best drift score—',
    ]);
    expect(text('[data-testid="progress-chart"] h3')).toBe('Time drifting per session');
    expect(all('[data-testid="progress-bar"]')).toHaveLength(30);
    expect(text('[data-testid="progress-chart"] .note')).toBe('Last 30 sessions, oldest on the left.');
    expect(all('[data-testid="progress-recent"] .row')).toHaveLength(40);
    const first = $('[data-testid="progress-recent"] .row')!;
    expect(first.querySelector('.what')!.textContent).toBe('Toyota AE86 Drift Drift');
    expect([...first.querySelectorAll('.fig')].map((f) => f.textContent)).toEqual(['1m 35sdrifting', '32°avg angle', '—points']);
    expect(all('[data-testid="by-car"] tbody tr').map((r) => r.textContent)).toEqual(['Toyota AE86 Drift451m 35s32°—']);

    await click($('[data-metric="points"]')!);
    expect(text('[data-testid="progress-chart"] h3')).toBe('Drift points (Drift challenge) per session');
    expect(text('[data-testid="chart-empty"]')).toBe('Drift points come from Drift challenge sessions.');
    expect($('[data-metric="points"]')!.getAttribute('aria-pressed')).toBe('true');
  });

  it('a recent row and a bar open the detail', async () => {
    await show({ history_list: [entry(0), entry(1, { car_name: 'Nissan Silvia S15' })] });
    await click(all('[data-testid="progress-recent"] .row')[1]);
    expect(store.progressSession).toBe(entry(1).at);
    expect(text('[data-testid="progress-detail"] h1')).toBe('Nissan Silvia S15');
    await click($('[data-testid="progress-back"]')!);
    expect(store.progressSession).toBeNull();
    // The bars stand oldest first.
    all('[data-testid="progress-bar"]')[0].dispatchEvent(new Event('pointerenter'));
    flushSync();
    expect(text('[data-testid="bar-readout"]')).toMatch(/^1m 35s Nissan Silvia S15 · Drift .* · click to open$/);
    await click(all('[data-testid="progress-bar"]')[1]);
    expect(store.progressSession).toBe(entry(0).at);
  });

  it('the detail of the stored drive; deleting asks first, then removes it and shows the overview', async () => {
    const shown = entry(1, { mode: 'drift', drift: { points: 4321, combos: 7, levels: 3 }, fps: { avg: 143.6 } });
    await show({ history_list: [entry(0), shown], history_delete: null }, shown.at);
    expect(text('[data-testid="progress-detail"] .eyebrow')).toMatch(/ · Drift challenge$/);
    expect(text('[data-testid="progress-detail"] .line')).toBe('Drift · 10m 0s · 4,321 drift points · 144 FPS avg');
    expect(bridge.called('history_telemetry')).toEqual([{ at: shown.at }]);

    answer = false;
    await click($('[data-testid="progress-delete"]')!);
    expect(asked).toEqual(['Delete this session from your history?']);
    expect(bridge.called('history_delete')).toEqual([]);
    expect($('[data-testid="progress-detail"]')).not.toBeNull();

    answer = true;
    await click($('[data-testid="progress-delete"]')!);
    expect(bridge.called('history_delete')).toEqual([{ at: shown.at }]);
    expect(store.progressSession).toBeNull();
    expect(all('[data-testid="progress-recent"] .row').map((r) => Number(r.dataset.at))).toEqual([entry(0).at]);
  });

  it('a failed delete keeps the drive; a stored key not in the list shows the overview', async () => {
    await show({ history_list: [entry(0)], history_delete: fail('Permission denied') }, entry(0).at);
    await click($('[data-testid="progress-delete"]')!);
    expect(store.toast?.kind).toBe('error');
    expect($('[data-testid="progress-detail"]')).not.toBeNull();
    unmount(view!);
    view = null;
    await show({ history_list: [entry(0)] }, 12345);
    expect($('[data-testid="progress-detail"]')).toBeNull();
    expect($('[data-testid="progress-totals"]')).not.toBeNull();
  });
});
