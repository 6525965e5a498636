import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import { AppStore } from '$lib/store.svelte';
import { fail, installMockBridge, settle, type MockBridge } from '$lib/testing/mock-bridge';
import WithApp from '$lib/testing/WithApp.svelte';
import { TourState } from '$lib/tour.svelte';
import type { AppStatus } from '$lib/types';
import SettingsShell from './SettingsShell.svelte';
import { problemRow } from './pages';
import { RESTORE_QUESTION, SettingsShellState } from './shellState.svelte';

const status = (root_error: string | null): AppStatus => ({
  version: '0.1.2',
  ac_root: root_error ? null : '/games/ac',
  root_error,
  has_csp: false,
  csp_version: null,
  fullscreen: false,
  perf: { high_priority_game: true, idle_launcher: true, monitor_fps: true, record_telemetry: true },
});

let bridge: MockBridge;
let view: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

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

async function shell(tab: string, root_error: string | null) {
  bridge = installMockBridge({
    settings_page: (a: Record<string, unknown>) => ({ id: a.page, groups: [], unavailable: null }),
    controls_conflicts: [{ input: 'A', actions: ['X', 'Y'], labels: ['x', 'y'] }],
    settings_has_backups: true,
  });
  const store = new AppStore();
  store.status = status(root_error);
  store.settingsTab = tab;
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, { target, props: { app: { store, tour: new TourState() }, component: SettingsShell } });
  await settle();
  flushSync();
  return store;
}

describe('settings shell', () => {
  const cases: [string, string | null, string, string][] = [
    // tab, root error, heading, what the page area holds
    ['nonsense', null, 'General', 'settings-view'],
    ['audio', 'missing "apps" folder', 'Audio', 'Set your Assetto Corsa folder in General first.'],
    ['spotify', 'missing "apps" folder', 'Spotify', 'spotify-page'],
    ['csp_all', null, 'All CSP settings', 'Custom Shaders Patch is not installed'],
    ['controls', null, 'Controls', 'controls-page'],
    ['controls', 'missing "apps" folder', 'Controls', 'Set your Assetto Corsa folder in General first.'],
  ];
  it.each(cases)('%s with root error %s', async (tab, rootError, heading, inside) => {
    await shell(tab, rootError);
    expect(target.querySelector('h1')!.textContent).toBe(heading);
    const area = target.querySelector('.area')!;
    // A page of its own script shows once that script is loaded.
    await vi.waitFor(() =>
      expect(area.querySelector(`[data-testid="${inside}"]`) !== null || area.textContent!.includes(inside)).toBe(true),
      { timeout: 10000 },
    );
  }, 20000);

  it('marks Controls while bindings conflict and asks for backups on the System page', async () => {
    const store = await shell('system', null);
    expect(store.controlConflicts).toHaveLength(1);
    expect(target.querySelector('[data-testid="settings-nav-controls"] [title]')!.getAttribute('title')).toBe(
      '1 key or button binding(s) do two things. Open Controls to fix.',
    );
    expect(bridge.called('settings_has_backups')).toHaveLength(1);
    expect(target.querySelector<HTMLButtonElement>('[data-testid="restore"]')!.textContent).toBe('Restore originals…');
  });
});

describe('restore and update check', () => {
  it('restores after consent, tells how many, and then has nothing left to restore', async () => {
    bridge = installMockBridge({ settings_restore: 1 });
    const store = new AppStore();
    const asked: string[] = [];
    let consent = false;
    const state = new SettingsShellState(store, (q) => (asked.push(q), consent));
    state.backups = true;
    await state.restore();
    expect([bridge.called('settings_restore').length, state.backups]).toEqual([0, true]);
    consent = true;
    await state.restore();
    expect(asked).toEqual([RESTORE_QUESTION, RESTORE_QUESTION]);
    expect([state.backups, store.toast?.kind, store.toast?.text]).toEqual([false, 'info', 'Restored 1 file.']);

    bridge.answers.settings_restore = fail('A file is locked (os error 32)');
    await state.restore();
    expect(store.toast?.kind).toBe('error');
  });

  const updates: [string, unknown, string][] = [
    ['an update', { current: '0.1.2', version: '0.2.0' }, 'v0.2.0 available — restart the app to update'],
    ['none', null, 'Up to date'],
    ['a failure', fail('timed out'), 'Could not reach the update server'],
  ];
  it.each(updates)('update check with %s', async (_, answer, text) => {
    installMockBridge({ update_check: answer });
    const state = new SettingsShellState(new AppStore(), () => true);
    const done = state.checkForUpdates();
    expect(state.updateText).toBe('Checking…');
    await done;
    expect(state.updateText).toBe(text);
  });
});

describe('content problems', () => {
  it.each([
    [
      { path: '/games/ac/content/cars/broken_one/ui/ui_car.json', message: 'invalid JSON in /games/ac/content/cars/broken_one/ui/ui_car.json: expected a comma at line 3' },
      { kind: 'Car', folder: 'broken_one', reason: 'Invalid JSON: expected a comma at line 3' },
    ],
    [
      { path: 'C:\\AC\\content\\tracks\\old_ring\\ui', message: 'no ui_track.json found' },
      { kind: 'Track', folder: 'old_ring', reason: 'No ui_track.json found' },
    ],
    [
      { path: '/games/ac/content/cars/locked/ui/ui_car.json', message: 'I/O error at /games/ac/content/cars/locked/ui/ui_car.json: Permission denied' },
      { kind: 'Car', folder: 'locked', reason: 'I/O error: Permission denied' },
    ],
    [{ path: '/elsewhere/odd', message: 'folder name is not valid UTF-8' }, { kind: 'Content', folder: 'odd', reason: 'Folder name is not valid UTF-8' }],
  ])('names the folder once and says why: %j', (problem, want) => {
    expect(problemRow(problem)).toEqual({ ...want, path: problem.path });
  });
});
