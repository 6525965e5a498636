// The Drive tab, the outcome dialog and the car-profile and music rows, mounted against a mock core.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../bridge';
import { AppStore } from '../store.svelte';
import { installMockBridge, settle, type MockBridge } from '../testing/mock-bridge';
import WithApp from '../testing/WithApp.svelte';
import { TourState } from '../tour.svelte';
import type { ContentIndex } from '../types';
import DriveExtras from './DriveExtras.svelte';
import DriveTab from './DriveTab.svelte';
import OutcomeDialog from './OutcomeDialog.svelte';

const content: ContentIndex = {
  cars: [
    { id: 'ae86', name: 'AE86', brand: 'Toyota', bhp: '130bhp', drift: true, skins: [{ id: 'red', name: 'Red' }, { id: 'blue', name: 'Blue' }] },
    { id: 'bare', name: 'Bare', drift: false, skins: [] },
  ],
  tracks: [
    { id: 'park', layouts: [{ layout_id: 'gp', name: 'Park - GP' }, { layout_id: 'drift', name: 'Park - Drift' }] },
    { id: 'solo', layouts: [{ layout_id: '', name: 'Solo' }] },
  ],
  problems: [],
};

let bridge: MockBridge;
let view: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

// Transitions run through the Web Animations interface, which jsdom lacks.
Element.prototype.animate ??= function (this: Element) {
  const a = { finished: Promise.resolve(), onfinish: null as null | (() => void), cancel() {}, currentTime: 0, play() {}, pause() {} };
  queueMicrotask(() => a.onfinish?.());
  return a as unknown as Animation;
};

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

async function show(component: Component<any>, answers: Record<string, unknown> = {}, setup?: (s: AppStore) => void) {
  bridge = installMockBridge(answers);
  const store = new AppStore();
  store.content = content;
  setup?.(store);
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, { target, props: { app: { store, tour: new TourState() }, component } });
  await settle();
  flushSync();
  return store;
}

const $ = (sel: string) => target.querySelector<HTMLElement>(sel)!;
const texts = (sel: string) => [...target.querySelectorAll(sel)].map((e) => e.textContent!.trim());
const click = (el: Element) => {
  (el as HTMLElement).click();
  flushSync();
};

describe('Drive tab', () => {
  it('shows a stored duration off the steps and replaces it when the slider moves', async () => {
    const store = await show(DriveTab, {}, (s) => (s.prefs.duration = 15));
    expect(texts('.field .row b')[0]).toBe('15 min');
    const slider = target.querySelectorAll<HTMLInputElement>('input[type="range"]')[0];
    expect(slider.value).toBe('0');
    slider.value = '3';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(store.prefs.duration).toBe(30);
  });

  it('steps the wind dial by 15° with the arrows, wrapping at north', async () => {
    const store = await show(DriveTab, {}, (s) => Object.assign(s.prefs, { windDir: 358, wind: 10 }));
    expect(texts('.field .row b')[3]).toBe('10 km/h · N');
    expect(store.buildSession()!.wind_direction_deg).toBe(358);
    const dial = $('[role="slider"]');
    dial.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    flushSync();
    expect(store.prefs.windDir).toBe(13);
    dial.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    dial.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    flushSync();
    expect(store.prefs.windDir).toBe(343);
  });

  it('the ideal button takes the first listed weather when clear is not installed and then still reads Ideal conditions', async () => {
    const store = await show(DriveTab, {}, (s) => {
      s.weathers = [{ id: '7_heavy_clouds', name: 'Heavy clouds', temperature_coeff: 0.6 }];
      Object.assign(s.prefs, { ambient: 10, wind: 5, windDir: 90, trackState: 'dusty' });
    });
    const ideal = [...target.querySelectorAll('button')].find((b) => b.title.startsWith('Clear sky'))!;
    click(ideal);
    expect(store.prefs).toMatchObject({ weather: '7_heavy_clouds', ambient: 26, trackState: 'optimum', wind: 0, windDir: 90 });
    expect(ideal.textContent).toBe('Ideal conditions');
    // The listed weather's coefficient now sets the road temperature.
    expect(store.roadTemp).not.toBe((await import('../conditions')).roadTemperature(store.prefs.hour * 3600, 26, 1));
  });

  it('a stored weather that is not installed shows the one the drive will use, not an empty box', async () => {
    const store = await show(DriveTab, {}, (s) => {
      s.weathers = [
        { id: '1_foggy', name: 'Foggy', temperature_coeff: 0.2 },
        { id: '3_clear', name: 'Clear', temperature_coeff: 1 },
      ];
      s.prefs.weather = 'sol_gone';
    });
    const select = $('[data-testid="weather"]') as HTMLSelectElement;
    expect(select.value).toBe('1_foggy');
    expect(select.selectedOptions[0].textContent).toBe('Foggy');
    expect(store.buildSession()!.weather_id).toBe('1_foggy');
  });

  it('names a layout the same way as the Tracks tab: the track, then its own label', async () => {
    const names = { ...content, tracks: [{ id: 'ks_imola', layouts: [{ layout_id: 'gp', name: 'Ks Imola (gp)' }, { layout_id: 'drift', name: 'Ks Imola (drift)' }] }] };
    await show(DriveTab, {}, (s) => {
      s.content = names;
      s.selectTrack('ks_imola', 'gp');
    });
    expect($('[data-testid="layout-name"]').textContent).toBe('Ks Imola · gp');
    expect(texts('.layouts button')).toEqual(['gp', 'drift']);
  });

  it('cycles traction control from On through off and factory, and names the preset', async () => {
    const store = await show(DriveTab, {}, (s) => (s.prefs.tc = 2));
    const tc = $('[data-testid="quick-tc"]');
    expect([tc.classList.contains('on'), $('[data-testid="assists-link"]').textContent]).toEqual([true, 'Custom · All assists ⋯']);
    click(tc);
    expect([store.prefs.tc, tc.classList.contains('on')]).toEqual([0, false]);
    click(tc);
    expect(store.prefs.tc).toBe(1);
    click($('[data-testid="quick-tc"]'));
    expect($('[data-testid="assists-link"]').textContent).toBe('Drift · All assists ⋯');
  });

  it('shows layout buttons only for tracks with several layouts, named after the dash', async () => {
    const store = await show(DriveTab, {}, (s) => s.selectTrack('park', 'gp'));
    expect(texts('.layouts button')).toEqual(['GP', 'Drift']);
    store.selectTrack('solo', '');
    flushSync();
    expect(target.querySelector('.layouts')).toBeNull();
  });

  it('a car without skins has no livery buttons and the Drive button waits for a track', async () => {
    const store = await show(DriveTab, {}, (s) => s.selectCar('bare'));
    expect([target.querySelectorAll('[data-testid="skin"]').length, $('[data-testid="skin-name"]').textContent]).toEqual([0, 'Default']);
    expect(store.buildSession()!.skin_id).toBeNull();
    store.content = { ...content, tracks: [] };
    flushSync();
    expect(target.textContent).toContain('No tracks found.');
    expect(($('[data-testid="drive-button"]') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('outcome dialog', () => {
  it.each([
    ['no result', { error: null, result: null, fps: null, duration_secs: 75, session_at: null, summary: null }, ['1m 15s', '0', '—'], null],
    [
      'drift, laps and FPS',
      {
        error: null,
        result: { track: 'park', sessions: [{ laps: [{ time: 1 }, { time: 2 }], bestLaps: [{ time: 0 }, { time: 61234 }] }], drift: { points: 12345, combos: 7, levels: 2 } },
        fps: { avg: 143.6, min: 0, low_1pct: 88.2 },
        duration_secs: 3700,
        session_at: null,
        summary: {},
      },
      ['1h 1m', '12,345', '×7', '2', '1:01.234'],
      '144 avg FPS · 88 1% low · — min',
    ],
  ])('%s', async (_, outcome, figures, perf) => {
    await show(OutcomeDialog, {}, (s) => (s.outcome = outcome));
    const shown = [...target.querySelectorAll('.figures div:not([hidden]) b')].map((b) => b.textContent);
    expect(shown).toEqual(figures);
    const p = $('.perf');
    expect(p.hidden ? null : p.textContent!.replace('Performance', '').trim()).toBe(perf);
    // A summary without a drive key gives no way to the full analysis.
    expect(texts('button')).toEqual(['Close', 'Drive again']);
  });

  it('a drive with a key and a summary shows the compact analysis; Full analysis opens it on Progress', async () => {
    const summary = { seconds: 9, distance_km: 0.1, top_speed: 80, max_angle: 22, avg_drift_angle: 21, drift_seconds: 3.6, drift_share: 0.4, longest_drift: 3.6, drifts: 1, angle_ok: true };
    const rec = { hz: 10, speed: [0, 50, 50, 80], angle: [0, 21, 22, 0], x: [0, 0, 0, 0], z: [0, 1, 2, 3], angle_ok: true, position_ok: true };
    const store = await show(OutcomeDialog, { history_telemetry: rec }, (s) => {
      s.outcome = { error: null, result: null, fps: null, duration_secs: 12, session_at: 1700000000, summary };
    });
    // The analysis is a script of its own: its first import can take a while on a busy machine.
    await vi.waitFor(
      () => {
        flushSync();
        expect(target.querySelector('[data-testid="trace-chart"]')).not.toBeNull();
      },
      { timeout: 15000, interval: 20 },
    );
    expect(bridge.called('history_telemetry')).toEqual([{ at: 1700000000 }]);
    expect($('.analysis.compact')).not.toBeNull();
    expect(texts('.analysis .tile small')).toEqual(['Time drifting', 'Drifts', 'Avg drift angle', 'Top speed']);
    // The drift-angle chart only, 130 px tall: no speed chart and no line map.
    expect([...target.querySelectorAll<HTMLElement>('[data-testid="trace-chart"]')].map((c) => c.dataset.label)).toEqual(['Drift angle']);
    expect(target.querySelector('[data-testid="trace-chart"] svg')!.getAttribute('height')).toBe('130');
    expect(target.querySelector('[data-testid="line-map"]')).toBeNull();
    click([...target.querySelectorAll('button')].find((b) => b.textContent === 'Full analysis →')!);
    expect([store.outcome, store.progressSession, store.page]).toEqual([null, 1700000000, 'progress']);
  });

  it('names what the game drove: a server joined online sets its own car and track', async () => {
    const joined = { error: null, result: { track: 'solo', players: [{ car: 'bare' }], sessions: [] }, fps: null, duration_secs: 60 };
    await show(OutcomeDialog, {}, (s) => {
      s.selectCar('ae86');
      s.selectTrack('park', 'drift');
      s.outcome = joined;
    });
    expect([$('h2').textContent, $('h2 + p').textContent]).toEqual(['Bare', 'Solo']);
    unmount(view!);
    view = null;
    // A drive of the current choices names them as the Drive tab does.
    await show(OutcomeDialog, {}, (s) => {
      s.selectCar('ae86');
      s.selectTrack('park', 'drift');
      s.outcome = { ...joined, result: { track: 'park', players: [{ car: 'ae86' }], sessions: [] } };
    });
    expect([$('h2').textContent, $('h2 + p').textContent]).toEqual(['AE86', 'Park · Drift']);
  });

  it('a failure offers the system check, which lands on Settings, System', async () => {
    const store = await show(OutcomeDialog, {}, (s) => (s.outcome = { error: 'could not start the game: Permission denied (os error 13)', result: null }));
    expect(target.textContent).toContain('The game could not run');
    click([...target.querySelectorAll('button')].find((b) => b.textContent === 'Open system check')!);
    expect([store.outcome, store.page, store.settingsTab]).toEqual([null, 'settings', 'system']);
  });
});

describe('car profile and music rows', () => {
  const playlists = [
    { id: '1', uri: 'u:1', name: 'Tandem', image: null },
    { id: '2', uri: 'u:2', name: 'Touge', image: null },
  ];
  const answers = () => ({
    car_profiles: {
      ae86: { lock: 900, settings: [['ac:doc:controls:STEER:FF_GAIN', '0.75'], ['ac:doc:camera_onboard:MODE:FOV', '56']], saved_at: 1 },
      bare: { lock: null, settings: [], saved_at: 1 },
    },
    spotify_info: { connected: true },
    music_prefs_get: { car: { ae86: { uri: 'u:1', name: 'Tandem', image: null } }, track: { park: { uri: 'u:2', name: 'Touge', image: null } } },
    spotify_playlists: playlists,
    music_prefs_set: (a: Record<string, unknown>) => ({ car: {}, track: a.playlist ? { [a.id as string]: a.playlist } : {} }),
  });

  it('summarises profiles, prefers the car playlist, marks the scope choice and caches the list', async () => {
    const store = await show(DriveExtras, answers(), (s) => {
      s.selectCar('ae86');
      s.selectTrack('park', 'gp');
    });
    expect($('.row b').textContent).toBe('900° · FFB 75% · FOV 56°');
    expect(texts('.row:nth-child(2) .what > *').slice(1)).toEqual(['Tandem', "This car's playlist"]);
    const toggle = () => click([...target.querySelectorAll('.row button')].at(-1)!);
    toggle();
    await settle();
    flushSync();
    expect(texts('.list.on')).toEqual(['♫ Tandem']);
    click([...target.querySelectorAll('.scope button')][1]);
    expect(texts('.list.on')).toEqual(['♫ Touge']);
    toggle();
    toggle();
    await settle();
    expect(bridge.called('spotify_playlists')).toHaveLength(1);
    store.selectCar('bare');
    flushSync();
    expect($('.row b').textContent).toBe('Saved');
  });

  it('without a track, choosing in the track scope does nothing', async () => {
    await show(DriveExtras, answers(), (s) => (s.content = { ...content, tracks: [] }));
    click([...target.querySelectorAll('.row button')].at(-1)!);
    await settle();
    flushSync();
    click([...target.querySelectorAll('.scope button')][1]);
    click(target.querySelector('.list')!);
    await settle();
    expect(bridge.called('music_prefs_set')).toHaveLength(0);
  });

  it('stays quiet when the core has neither feature', async () => {
    await show(DriveExtras, {}, (s) => s.selectCar('ae86'));
    expect(texts('.what .muted')).toEqual(['Uses your global steering & FFB', 'Connect Spotify to start a playlist with DRIVE']);
    expect(target.ownerDocument.querySelector('[data-testid="toast"]')).toBeNull();
  });
});
