import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from './bridge';
import { migrateOldKeys } from './storage';
import { AppStore, loadPrefs } from './store.svelte';
import { fail, installMockBridge, settle, type MockBridge } from './testing/mock-bridge';
import type { Car, ContentIndex, Track } from './types';

const car = (id: string, drift = false, skins = ['s1', 's2']): Car => ({
  id,
  name: id.toUpperCase(),
  drift,
  skins: skins.map((s) => ({ id: s })),
});

const content: ContentIndex = {
  cars: [car('ks_bmw'), car('ks_ae86_drift', true), car('ks_s15', true)],
  tracks: [
    { id: 'ks_monza', layouts: [{ layout_id: '', name: 'Monza' }] },
    { id: 'ks_drift_park', layouts: [{ layout_id: 'a', name: 'A' }, { layout_id: 'b', name: 'B', tags: ['drift'] }] },
    { id: 'ebisu_drift', layouts: [{ layout_id: 'x', name: 'X' }] },
  ],
  problems: [],
};

const okStatus = {
  version: '0.1.2',
  ac_root: '/games/ac',
  root_error: null,
  has_csp: false,
  csp_version: null,
  fullscreen: false,
  perf: { high_priority_game: true, idle_launcher: true, monitor_fps: true, record_telemetry: true },
};
const okReport = { can_start: true, checks: [{ id: 'game', label: 'Game', level: 'ok', message: '', fix: null }] };

function coreAnswers(extra: Record<string, unknown> = {}) {
  return {
    session_prefs_get: null,
    session_prefs_set: null,
    take_outcome: null,
    take_autotune: null,
    status: okStatus,
    preflight: okReport,
    csp_check: { installed: null, latest: { version: '0.2.11' }, update_available: false },
    weathers: [
      { id: '1_heavy_fog', name: 'Fog', temperature_coeff: 0.5 },
      { id: '3_clear', name: 'Clear', temperature_coeff: 1 },
    ],
    scan: content,
    start: null,
    discord_view: null,
    ...extra,
  };
}

let bridge: MockBridge;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(document, 'hasFocus').mockReturnValue(true);
});
afterEach(() => {
  setBridge(null);
  vi.useRealTimers();
});

async function readyStore(extra: Record<string, unknown> = {}) {
  bridge = installMockBridge(coreAnswers(extra));
  const store = new AppStore();
  await store.init();
  await settle();
  return store;
}

describe('start-up', () => {
  it('takes the handed-over results once and reads everything', async () => {
    const store = await readyStore({ take_outcome: { duration_secs: 60 }, take_autotune: { preset: 'balanced' } });
    expect(bridge.called('take_outcome')).toHaveLength(1);
    expect(bridge.called('take_autotune')).toHaveLength(1);
    expect(store.outcome).toEqual({ duration_secs: 60 });
    expect(store.tuneOutcome).toEqual({ preset: 'balanced' });
    expect(store.loading).toBe(false);
    expect(store.content).toEqual(content);
    expect(store.weathers).toHaveLength(2);
    expect(store.csp?.latest?.version).toBe('0.2.11');
    expect(store.report).toEqual(okReport);
    const order = bridge.calls.map(([n]) => n);
    // The core learns the preferences kept in local storage when it has none.
    expect(order.slice(0, 6)).toEqual([
      'session_prefs_get',
      'session_prefs_set',
      'take_outcome',
      'take_autotune',
      'take_interrupted',
      'status',
    ]);
    expect(bridge.called('session_prefs_set')).toHaveLength(1);
  });

  it('tells of installations the last run left cut short', async () => {
    const store = await readyStore({
      take_interrupted: [
        { name: 'A', restored: true, message: 'The installation of “A” was cut short. The copy you had before is back as it was; install it again.' },
      ],
    });
    expect(store.toast).toMatchObject({
      kind: 'info',
      text: 'The installation of “A” was cut short. The copy you had before is back as it was; install it again.',
    });
    expect(bridge.called('take_interrupted')).toHaveLength(1);
  });

  it('reads no content without a game folder', async () => {
    const store = await readyStore({ status: { ...okStatus, ac_root: null, root_error: 'Assetto Corsa folder is not set.' } });
    expect(store.ready).toBe(false);
    expect(bridge.called('scan')).toHaveLength(0);
    expect(bridge.called('csp_check')).toHaveLength(0);
  });

  it('stays usable around commands the core does not offer yet', async () => {
    bridge = installMockBridge({ status: okStatus, scan: content });
    const store = new AppStore();
    await store.init();
    await settle();
    expect(store.loading).toBe(false);
    expect(store.status).toEqual(okStatus);
    expect(store.content).toEqual(content);
    expect(store.report).toBeNull();
    expect(store.toast).toBeNull();
    expect(store.cspCheckError).toBe('This feature is not available yet.');
  });

  it('ends early, without a toast, when the status cannot be read', async () => {
    const store = await readyStore({ status: fail('boom') });
    expect(store.loading).toBe(false);
    expect(store.ready).toBe(true);
    expect(bridge.called('scan')).toHaveLength(0);
    expect(store.toast).toBeNull();
  });
});

describe('choices', () => {
  it('picks the car, skin, track and layout', async () => {
    const cases: { stored: Record<string, string>; car: string; skin: string; track: string; layout: string }[] = [
      { stored: {}, car: 'ks_ae86_drift', skin: 's1', track: 'ks_drift_park', layout: 'b' },
      { stored: { car: 'ks_bmw', skin: 's2' }, car: 'ks_bmw', skin: 's2', track: 'ks_drift_park', layout: 'b' },
      { stored: { car: 'gone', skin: 'gone' }, car: 'ks_ae86_drift', skin: 's1', track: 'ks_drift_park', layout: 'b' },
      { stored: { track: 'ks_monza' }, car: 'ks_ae86_drift', skin: 's1', track: 'ks_monza', layout: '' },
      { stored: { track: 'ks_drift_park', layout: 'a' }, car: 'ks_ae86_drift', skin: 's1', track: 'ks_drift_park', layout: 'a' },
      { stored: { track: 'ks_drift_park', layout: 'gone' }, car: 'ks_ae86_drift', skin: 's1', track: 'ks_drift_park', layout: 'a' },
    ];
    for (const c of cases) {
      localStorage.clear();
      for (const [k, v] of Object.entries(c.stored)) localStorage.setItem(`vizido.${k}`, v);
      const store = await readyStore();
      expect([store.car?.id, store.skin?.id, store.track?.id, store.layout?.layout_id], JSON.stringify(c.stored)).toEqual([
        c.car,
        c.skin,
        c.track,
        c.layout,
      ]);
    }
  });

  it('has nothing to drive without content', async () => {
    const store = await readyStore({ scan: { cars: [], tracks: [], problems: [] } });
    expect([store.car, store.skin, store.track, store.layout]).toEqual([null, null, null, null]);
    await store.drive();
    expect(store.launching).toBe(false);
    expect(bridge.called('start')).toHaveLength(0);
  });

  it('keeps selections in local storage', async () => {
    const store = await readyStore();
    store.selectCar('ks_s15');
    store.selectTrack('ebisu_drift', 'x');
    expect([store.car?.id, store.skinId, store.track?.id, store.layout?.layout_id]).toEqual(['ks_s15', '', 'ebisu_drift', 'x']);
    expect(['car', 'skin', 'track', 'layout'].map((k) => localStorage.getItem(`vizido.${k}`))).toEqual([
      'ks_s15',
      '',
      'ebisu_drift',
      'x',
    ]);
  });
});

describe('stored drive preferences', () => {
  it('reads what is usable and keeps the defaults for the rest', () => {
    const cases: [string | null, Record<string, unknown>][] = [
      [null, { hour: 14, abs: 0, tc: 0, weather: '3_clear' }],
      ['{broken', { hour: 14 }],
      ['[1,2]', { hour: 14 }],
      ['{"abs": true, "tc": false}', { abs: 1, tc: 0 }],
      ['{"hour": "noon", "ambient": null, "wind": 1e400}', { hour: 14, ambient: 22, wind: 0 }],
      ['{"hour": 9.5, "mode": "drift", "penalties": true, "extra": 1}', { hour: 9.5, mode: 'drift', penalties: true }],
      ['{"mode": 3, "blankets": "yes"}', { mode: 'practice', blankets: true }],
    ];
    for (const [stored, expected] of cases) {
      localStorage.clear();
      if (stored !== null) localStorage.setItem('vizido.prefs', stored);
      const prefs = loadPrefs();
      expect(prefs, String(stored)).toMatchObject(expected);
      expect(prefs).not.toHaveProperty('extra');
    }
  });

  it('moves the keys of the old prefix once', () => {
    localStorage.setItem('mg.car', 'ks_old');
    localStorage.setItem('mg.track', 'old_track');
    localStorage.setItem('vizido.track', 'new_track');
    migrateOldKeys();
    const store = new AppStore();
    expect([store.carId, store.trackId]).toEqual(['ks_old', 'new_track']);
    expect(localStorage.getItem('mg.car')).toBeNull();
    expect(localStorage.getItem('mg.track')).toBeNull();
  });
});

describe('drive', () => {
  it('builds the session record from the choices and preferences', async () => {
    const store = await readyStore();
    const cases: { set: Record<string, unknown>; who?: [string, string]; expect: Record<string, unknown> }[] = [
      { set: {}, expect: { car_id: 'ks_ae86_drift', skin_id: 's1', track_id: 'ks_drift_park', layout_id: 'b', driver_name: 'Player', nationality: 'ITA' } },
      { set: { hour: 14.5 }, expect: { time_of_day_secs: 52200 } },
      { set: { windDir: 360 }, expect: { wind_direction_deg: 0 } },
      { set: { windDir: 359.6 }, expect: { wind_direction_deg: 0 } },
      { set: { windDir: 45.4 }, expect: { wind_direction_deg: 45 } },
      { set: { weather: 'missing' }, expect: { weather_id: '1_heavy_fog' } },
      { set: { weather: '3_clear', hour: 14, ambient: 22 }, expect: { weather_id: '3_clear', road_temp: 31, ambient_temp: 22 } },
      { set: {}, who: ['   ', ''], expect: { driver_name: 'Player', nationality: 'ITA' } },
      { set: {}, who: [' Kei ', 'deu '], expect: { driver_name: 'Kei', nationality: 'DEU' } },
      { set: {}, who: ['Kei', 'Germany'], expect: { nationality: 'GER' } },
      {
        set: { abs: 2, tc: 1, damage: 50, autoClutch: false },
        expect: { assists: expect.objectContaining({ abs: 2, traction_control: 1, visual_damage: true, damage: 50, auto_clutch: false, auto_brake: false }) },
      },
    ];
    for (const c of cases) {
      Object.assign(store.prefs, loadPrefs(), c.set);
      [store.driverName, store.nationality] = c.who ?? ['Player', 'ITA'];
      expect(store.buildSession(), JSON.stringify(c)).toMatchObject(c.expect);
    }
    store.weathers = [];
    store.prefs.weather = 'missing';
    expect(store.buildSession()?.weather_id).toBe('3_clear');
    store.selectTrack('ks_monza');
    expect(store.buildSession()?.layout_id).toBeNull();
  });

  it('is started once however often Drive is pressed', async () => {
    const store = await readyStore();
    vi.useFakeTimers();
    const first = store.drive();
    const second = store.drive();
    expect(store.launching).toBe(true);
    await vi.advanceTimersByTimeAsync(800);
    await Promise.all([first, second]);
    expect(bridge.called('start')).toHaveLength(1);
    expect(bridge.called('preflight')).toHaveLength(2); // the start-up check and the drive's
    expect(store.launching).toBe(true);
  });

  it('sends the preferences before the start, not after it', async () => {
    const store = await readyStore();
    vi.useFakeTimers();
    store.prefs.hour = 9;
    store.savePrefs();
    const drive = store.drive();
    await vi.advanceTimersByTimeAsync(800);
    await drive;
    const names = bridge.calls.map(([n]) => n);
    const lastSave = names.lastIndexOf('session_prefs_set');
    expect(lastSave).toBeGreaterThan(-1);
    expect(lastSave).toBeLessThan(names.indexOf('start'));
    expect(bridge.called('session_prefs_set').at(-1)).toMatchObject({ prefs: { hour: 9 } });
    expect(store.savePending).toBe(false);
  });

  it('stops at a failed system check', async () => {
    const store = await readyStore();
    bridge.answers.preflight = { can_start: false, checks: [{ id: 'steam', label: 'Steam', level: 'error', message: 'x', fix: null }] };
    await store.drive();
    expect(bridge.called('start')).toHaveLength(0);
    expect(store.launching).toBe(false);
    expect([store.page, store.settingsTab]).toEqual(['settings', 'system']);
    expect(store.toast).toMatchObject({ kind: 'error', text: 'System check failed. Fix the items below before driving.' });
  });

  it('can be tried again after the core refuses', async () => {
    const store = await readyStore({ start: fail('A session is already running.') });
    vi.useFakeTimers();
    const drive = store.drive();
    await vi.advanceTimersByTimeAsync(800);
    await drive;
    expect(store.launching).toBe(false);
    expect(store.toast).toMatchObject({ kind: 'error', text: 'A session is already running.', detail: null });
  });

  it('joins a server once, remembered as recently joined', async () => {
    const store = await readyStore({ online_join: null });
    vi.useFakeTimers();
    const join = { ip: '1.2.3.4', cport: 9600, car_id: 'ks_s15' };
    const a = store.joinOnline(join);
    const b = store.joinOnline(join);
    await vi.advanceTimersByTimeAsync(800);
    await Promise.all([a, b]);
    expect(bridge.called('online_join')).toEqual([
      { join: expect.objectContaining({ ip: '1.2.3.4', driver_name: 'Player', nationality: 'ITA', assists: expect.any(Object) }) },
    ]);
    expect(Object.keys(JSON.parse(localStorage.getItem('vizido.onlineRecent')!))).toEqual(['1.2.3.4:9600']);
  });

  it('starts a benchmark once', async () => {
    const store = await readyStore({ autotune_start: null });
    vi.useFakeTimers();
    const runs = [store.autotune(144), store.autotune(144)];
    await vi.advanceTimersByTimeAsync(800);
    await Promise.all(runs);
    expect(bridge.called('autotune_start')).toEqual([{ target: 144 }]);
  });
});

describe('saving preferences', () => {
  it('collapses a burst of changes into one save after 300 ms', async () => {
    const store = await readyStore();
    vi.useFakeTimers();
    const before = bridge.called('session_prefs_set').length;
    for (const hour of [10, 11, 12]) {
      store.prefs.hour = hour;
      store.savePrefs();
      vi.advanceTimersByTime(100);
    }
    expect(bridge.called('session_prefs_set')).toHaveLength(before);
    vi.advanceTimersByTime(300);
    expect(bridge.called('session_prefs_set')).toHaveLength(before + 1);
    expect(JSON.parse(localStorage.getItem('vizido.prefs')!).hour).toBe(12);
  });

  it('never lets a reload on focus overwrite a change waiting to be saved', async () => {
    const store = await readyStore({ session_prefs_get: { hour: 20 } });
    expect(store.prefs.hour).toBe(20);
    vi.useFakeTimers();
    bridge.answers.session_prefs_get = { hour: 6 };
    store.prefs.hour = 10;
    store.savePrefs();
    await store.loadSessionPrefs();
    expect(store.prefs.hour).toBe(10);
    // The answer arrives after a new change was made meanwhile: it is dropped as well.
    await vi.advanceTimersByTimeAsync(400);
    let answer!: (v: unknown) => void;
    bridge.answers.session_prefs_get = () => new Promise((r) => (answer = r));
    const reload = store.loadSessionPrefs();
    store.prefs.hour = 11;
    store.savePrefs();
    answer({ hour: 6 });
    await reload;
    expect(store.prefs.hour).toBe(11);
    // With nothing pending, a change made elsewhere is taken over.
    await vi.advanceTimersByTimeAsync(400);
    bridge.answers.session_prefs_get = { hour: 6, windDir: 'east' };
    await store.loadSessionPrefs();
    expect(store.prefs).toMatchObject({ hour: 6, windDir: 0 });
  });
});

describe('mods', () => {
  const items = [
    { index: 0, kind: 'car' },
    { index: 1, kind: 'track', problem: 'no ui folder' },
    { index: 2, kind: 'skin' },
    { index: 3, kind: 'app' },
  ];

  it('runs scan, review, install and done', async () => {
    const store = await readyStore({
      mod_scan: { job_id: 'j1', items, warnings: [] },
      mod_install: [{ ok: true }, { ok: true }, { ok: true }, { ok: false, message: 'x' }],
    });
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    bridge.answers['plugin:notification|is_permission_granted'] = true;
    await store.modScan(['/tmp/a.zip']);
    expect([store.page, store.modPhase]).toEqual(['mods', 'review']);
    expect(store.modActions).toEqual({ 0: 'install', 1: 'skip', 2: 'install', 3: 'install' });
    store.modActions[3] = 'clean';
    await store.modInstall();
    expect(bridge.called('mod_install')).toEqual([
      {
        jobId: 'j1',
        choices: [
          { index: 0, action: 'install' },
          { index: 1, action: 'skip' },
          { index: 2, action: 'install' },
          { index: 3, action: 'clean' },
        ],
      },
    ]);
    expect(store.modPhase).toBe('done');
    expect(bridge.called('plugin:notification|notify')).toEqual([
      { options: { title: 'Some mods failed to install', body: '3 installed, 1 failed.' } },
    ]);
    expect(bridge.called('scan')).toHaveLength(2);
    store.modReset();
    expect([store.modPhase, store.modScanResult, store.modResults]).toEqual(['idle', null, []]);
  });

  it('says so when a scan finds nothing', async () => {
    const cases: [string[], string][] = [
      [[], 'No cars, tracks, skins, CSP add-ons or apps were found.'],
      [['a.zip is not an archive'], 'A.zip is not an archive'],
    ];
    for (const [warnings, text] of cases) {
      const store = await readyStore({ mod_scan: { job_id: 'j', items: [], warnings } });
      await store.modScan(['/tmp/a.zip']);
      expect(store.modPhase).toBe('idle');
      expect(store.toast?.text).toBe(text);
      expect(bridge.called('plugin:window|set_progress_bar').at(-1)).toEqual({ value: { status: 'none' } });
    }
  });

  it('ignores scans while busy, and drops a pending review for a new scan', async () => {
    const store = await readyStore({ mod_scan: { job_id: 'j1', items, warnings: [] }, mod_cancel: null });
    await store.modScan([]);
    expect(bridge.called('mod_scan')).toHaveLength(0);
    await store.modScan(['/a']);
    await store.modScan(['/b']);
    expect(bridge.called('mod_cancel')).toEqual([{ jobId: 'j1' }]);
    store.modPhase = 'installing';
    await store.modScan(['/c']);
    expect(bridge.called('mod_scan')).toHaveLength(2);
  });

  it('stops a scan while it unpacks, once its job is known, without an error', async () => {
    let answer = (_: unknown) => {};
    const store = await readyStore({
      mod_scan: () => new Promise((_ok, no) => (answer = no)),
      mod_cancel: () => {
        answer('Cancelled.');
        return null;
      },
    });
    const scanning = store.modScan(['/big.zip']);
    await settle();
    expect(store.modScanJob).toBeNull();
    store.modStopScan();
    expect(bridge.called('mod_cancel')).toHaveLength(0);
    store.modProgress = { stage: 'extract', source: 'big.zip', done: 16, total: 900, job_id: 'j7' };
    expect(store.modScanJob).toBe('j7');
    store.modStopScan();
    await scanning;
    expect(bridge.called('mod_cancel')).toEqual([{ jobId: 'j7' }]);
    expect([store.modPhase, store.toast]).toEqual(['idle', null]);
  });

  it('keeps the review for another try when the installation fails', async () => {
    const store = await readyStore({ mod_scan: { job_id: 'j1', items, warnings: [] }, mod_install: fail('Access is denied. (os error 5)') });
    await store.modScan(['/a']);
    await store.modInstall();
    expect(store.modPhase).toBe('review');
    expect(store.toast).toMatchObject({ kind: 'error', detail: 'Access is denied. (os error 5)' });
  });
});

describe('Custom Shaders Patch', () => {
  it('installs the latest release and goes to its settings', async () => {
    const store = await readyStore({
      csp_install: () => {
        bridge.emit('csp-progress', { stage: 'download', done: 1, total: 2 });
        return null;
      },
    });
    await store.cspInstall();
    expect(bridge.called('csp_install')).toEqual([{ version: '0.2.11' }]);
    expect([store.page, store.settingsTab, store.cspRev, store.cspInstalling]).toEqual(['settings', 'csp_drift', 1, false]);
    expect(store.toast).toMatchObject({ kind: 'info', text: 'Custom Shaders Patch 0.2.11 installed.' });
  });

  it('names the changed files it kept because the Recycle Bin could not take them', async () => {
    const store = await readyStore({
      csp_install: () => {
        bridge.emit('csp-progress', { stage: 'done', done: 1, total: 1, kept: ['lua\\x.lua', 'config\\mine.ini'] });
        return null;
      },
    });
    await store.cspInstall();
    expect(store.toast).toMatchObject({
      kind: 'info',
      text:
        'Custom Shaders Patch 0.2.11 installed. 2 files you changed were kept as they are, because the Recycle Bin ' +
        'could not take them: lua\\x.lua, config\\mine.ini.',
    });
  });

  it('ends a cancelled installation without a toast', async () => {
    const store = await readyStore({ csp_install: fail('download cancelled') });
    await store.cspInstall();
    expect(store.toast).toBeNull();
    expect(store.cspInstalling).toBe(false);
  });

  it('a second click while installing sends nothing', async () => {
    let finish = () => {};
    const store = await readyStore({ csp_install: () => new Promise<null>((ok) => (finish = () => ok(null))) });
    const first = store.cspInstall();
    await settle();
    await store.cspInstall();
    expect(bridge.called('csp_install')).toHaveLength(1);
    finish();
    await first;
    expect(store.cspInstalling).toBe(false);
  });
});
