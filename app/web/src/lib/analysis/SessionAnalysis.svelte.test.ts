// One drive's analysis against a mock core: the tiles, the charts each recording allows, an answer
// that arrives after the drive changed.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../bridge';
import { AppStore } from '../store.svelte';
import { installMockBridge, settle, type Answer } from '../testing/mock-bridge';
import '../testing/web-animations';
import WithApp from '../testing/WithApp.svelte';
import { TourState } from '../tour.svelte';
import type { AppStatus } from '../types';
import type { Recording, Summary } from './charts';
import SessionAnalysis from './SessionAnalysis.svelte';

const summary: Summary = {
  seconds: 420,
  distance_km: 6.04,
  top_speed: 136.6,
  max_angle: 61.4,
  avg_drift_angle: 27.5,
  drift_seconds: 95.4,
  drift_share: 0.384,
  longest_drift: 7.25,
  drifts: 14,
  angle_ok: true,
};

const recording = (over: Partial<Recording> = {}): Recording => ({
  hz: 10,
  speed: [0, 30, 60, 137, 60],
  angle: [0, 20, -40, 55, 5],
  x: [0, 3, 6, 9, 12],
  z: [0, 1, 2, 3, 4],
  angle_ok: true,
  position_ok: true,
  ...over,
});

let view: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
  if (view) unmount(view);
  view = null;
  target?.remove();
  setBridge(null);
});

async function show(
  component: Component<any>,
  props: Record<string, unknown>,
  answers: Record<string, Answer>,
  status: Partial<AppStatus> | null = null,
) {
  const bridge = installMockBridge(answers);
  const store = new AppStore();
  if (status) store.status = status as AppStatus;
  target = document.createElement('div');
  document.body.appendChild(target);
  const state = $state({ ...props });
  view = mount(WithApp, { target, props: { app: { store, tour: new TourState() }, component, props: state } });
  for (let i = 0; i < 5; i++) await settle();
  flushSync();
  return { bridge, state, store };
}

const texts = (sel: string) => [...target.querySelectorAll(sel)].map((e) => e.textContent!.replace(/\s+/g, ' ').trim());
const charts = () => [...target.querySelectorAll<HTMLElement>('[data-testid="trace-chart"]')].map((c) => c.dataset.label);

describe('session analysis', () => {
  it('full form: the tiles, both charts and the line map', async () => {
    const { bridge } = await show(SessionAnalysis, { at: 17, summary }, { history_telemetry: recording() });
    expect(bridge.called('history_telemetry')).toEqual([{ at: 17 }]);
    expect(texts('.tile')).toEqual([
      'Time drifting 1m 35s 38% of moving time',
      'Drifts 14 longest 7.3 s',
      'Avg drift angle 28° max 61°',
      'Top speed 137 km/h 6.0 km driven',
    ]);
    expect(charts()).toEqual(['Drift angle', 'Speed (km/h)']);
    // The angle chart spans 0 to 90 with the drifting line at 12.
    expect(texts('[data-label="Drift angle"] text.axis').slice(0, 3)).toEqual(['0°', '45°', '90°']);
    expect(texts('[data-label="Drift angle"] text.axis')).toContain('drifting');
    expect(texts('[data-label="Speed (km/h)"] text.axis').slice(0, 3)).toEqual(['0', '100', '200']);
    expect(target.querySelector('[data-testid="line-map"]')).not.toBeNull();
    expect(texts('.legend span')).toEqual(['Not drifting', '12–30°', '30–50°', '50°+']);
  });

  it('without usable angles: the note, the speed chart and a map all in the not-drifting colour', async () => {
    const rec = recording({ angle_ok: false, angle: [0, 0, 0, 0, 0] });
    await show(SessionAnalysis, { at: 1, summary: { ...summary, angle_ok: false } }, { history_telemetry: rec });
    expect(texts('.tile small')).toEqual(['Top speed']);
    expect(target.querySelector('[data-testid="angle-note"]')).not.toBeNull();
    expect(charts()).toEqual(['Speed (km/h)']);
    const strokes = [...target.querySelectorAll('[data-testid="line-map"] path')].map((p) => p.getAttribute('stroke'));
    expect(new Set(strokes)).toEqual(new Set(['rgba(255,255,255,0.22)']));
  });

  it('without usable positions there is no map; without a recording no charts', async () => {
    await show(SessionAnalysis, { at: 1, summary: null }, { history_telemetry: recording({ position_ok: false }) });
    expect(charts()).toEqual(['Drift angle', 'Speed (km/h)']);
    expect(target.querySelector('[data-testid="line-map"]')).toBeNull();
    expect(target.querySelector('.tiles')).toBeNull();
    unmount(view!);
    view = null;
    await show(SessionAnalysis, { at: 2, summary }, { history_telemetry: null });
    expect(charts()).toEqual([]);
    expect(target.querySelector('[data-testid="analysis-loading"]')).toBeNull();
  });

  it.each([0, -5, 'ten'])('a recording at %s samples a second is drawn at 10, lists cut to the shortest', async (hz) => {
    // 1,300 speeds but 1,200 angles and 1,000 positions: 2:10 of speed, 2:00 of angle.
    const speed = Array.from({ length: 1300 }, (_, i) => 30 + (i % 40));
    const angle = Array.from({ length: 1200 }, (_, i) => (i % 60) - 30);
    const pos = Array.from({ length: 1000 }, (_, i) => i);
    await show(SessionAnalysis, { at: 1, summary: null }, { history_telemetry: { ...recording(), hz, speed, angle, x: pos, z: pos } });
    const ticks = (label: string) => texts(`[data-label="${label}"] text.axis`).filter((t) => t.includes(':'));
    expect(ticks('Speed (km/h)')).toEqual(['0:00', '0:30', '1:00', '1:30', '2:00']);
    expect(ticks('Drift angle')).toEqual(['0:00', '0:30', '1:00', '1:30', '2:00']);
    expect(target.querySelector('[data-label="Drift angle"] path[fill="none"]')!.getAttribute('d')!.split('L')).toHaveLength(600);
    const map = [...target.querySelectorAll('[data-testid="line-map"] path')].map((p) => p.getAttribute('d')).join();
    expect(map).not.toMatch(/NaN/);
  });

  it('an answer for the drive shown before is dropped', async () => {
    const pending = new Map<number, (r: Recording) => void>();
    const { state } = await show(SessionAnalysis, { at: 1, summary }, {
      history_telemetry: (a: Record<string, unknown>) => new Promise((ok) => pending.set(a.at as number, ok)),
    });
    expect(target.querySelector('[data-testid="analysis-loading"]')).not.toBeNull();
    state.at = 2;
    flushSync();
    pending.get(1)!(recording({ position_ok: false }));
    await settle();
    flushSync();
    expect(charts()).toEqual([]);
    expect(target.querySelector('[data-testid="analysis-loading"]')).not.toBeNull();
    pending.get(2)!(recording());
    await settle();
    flushSync();
    expect(charts()).toEqual(['Drift angle', 'Speed (km/h)']);
    expect(target.querySelector('[data-testid="line-map"]')).not.toBeNull();
  });

  it('a drive without a recording says why, in the words of the system and the switch', async () => {
    const perf = (record_telemetry: boolean) => ({ high_priority_game: true, idle_launcher: true, monitor_fps: true, record_telemetry });
    const note = () => target.querySelector('[data-testid="no-recording"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
    const rows: [Partial<AppStatus>, RegExp][] = [
      [{ os: 'linux', perf: perf(true) }, /under Proton keeps it inside Wine/],
      [{ os: 'windows', perf: perf(true) }, /could not be read during this drive/],
      [{ os: 'linux', perf: perf(false) }, /Recording is switched off\. Turn on “Record drift telemetry” in Settings → System/],
    ];
    for (const [status, words] of rows) {
      const { store } = await show(SessionAnalysis, { at: 3, summary: null }, { history_telemetry: null }, status);
      expect(note()).toMatch(/^No telemetry was recorded for this drive /);
      expect(note()).toMatch(words);
      expect(charts()).toEqual([]);
      const open = target.querySelector<HTMLButtonElement>('[data-testid="no-recording"] button');
      expect(!!open).toBe(status.perf!.record_telemetry === false);
      open?.click();
      if (open) expect([store.page, store.settingsTab]).toEqual(['settings', 'system']);
      unmount(view!);
      view = null;
    }
  });

  it('a failed fetch leaves the tiles without charts', async () => {
    await show(SessionAnalysis, { at: 1, summary }, {});
    expect(texts('.tile').length).toBe(4);
    expect(charts()).toEqual([]);
    expect(target.querySelector('[data-testid="analysis-loading"]')).toBeNull();
  });
});
