// The Spotify page against a mock core with fake timers: the setup view and its login, the player
// view's polling and controls, and leaving the page.
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppStore } from '$lib/store.svelte';
import { fail, installMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { mountPage, tick, unmountPage, usePageHarness } from '$lib/testing/page-harness';
import '$lib/testing/web-animations';
import SpotifyPage from './SpotifyPage.svelte';
import { DISCONNECT_QUESTION, type SpotifyAccount, type SpotifyDevice, type SpotifyPlayer } from './spotify';

const ID = 'abcdefghijklmnopqrstuvwxyz012345';
const account = (connected: boolean): SpotifyAccount => ({
  connected,
  client_id: connected ? ID : null,
  redirect_uri: 'http://127.0.0.1:43715/callback',
  dashboard_url: 'https://developer.spotify.com/dashboard',
  user: connected ? { id: 'u1', name: 'mika', image: null } : null,
});
const phone: SpotifyDevice = { id: 'p1', name: 'Pixel', kind: 'Smartphone', active: false, volume: 40 };
const playing = (over: Partial<SpotifyPlayer> = {}): SpotifyPlayer => ({
  playing: true,
  shuffle: false,
  progress_ms: 59_000,
  context_uri: 'spotify:playlist:a',
  track: { name: 'Night of Fire', artists: 'Niko', album: 'Eurobeat', image: null, uri: 'spotify:track:1', duration_ms: 240_000 },
  device: phone,
  ...over,
});

let bridge: MockBridge;
let target: HTMLElement;
let store: AppStore;
let clipboard: ReturnType<typeof vi.fn>;
let visibility: DocumentVisibilityState;

usePageHarness();
beforeEach(() => {
  clipboard = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: clipboard }, configurable: true });
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
});


async function open(answers: Record<string, unknown>, confirm = () => true) {
  bridge = installMockBridge({
    spotify_info: account(true),
    spotify_player: null,
    spotify_playlists: [],
    spotify_devices: [],
    spotify_control: null,
    spotify_cancel_login: null,
    spotify_logout: null,
    ...answers,
  });
  store = new AppStore();
  target = await mountPage(SpotifyPage, store, { confirm });
}

const q = <T extends HTMLElement = HTMLElement>(id: string) => target.querySelector<T>(`[data-testid="${id}"]`);
const text = (id: string) => q(id)!.textContent!.replace(/\s+/g, ' ').trim();
const button = (label: string) => [...target.querySelectorAll('button')].find((b) => b.textContent!.trim() === label) as HTMLButtonElement;
const type = (value: string) => {
  const field = q<HTMLInputElement>('spotify-client-id')!;
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
};

describe('setup view', () => {
  it('offers Connect only for 32 characters after trimming and copies the callback address', async () => {
    await open({ spotify_info: account(false) });
    expect(q('spotify-setup')).not.toBeNull();
    expect(q<HTMLInputElement>('spotify-client-id')!.maxLength).toBe(40);
    for (const [value, enabled] of [
      [ID.slice(1), false],
      [`${ID}x`, false],
      [`  ${ID} `, true],
    ] as const) {
      type(value);
      expect(q<HTMLButtonElement>('spotify-connect')!.disabled).toBe(!enabled);
    }
    q('spotify-copy')!.click();
    await tick();
    expect(clipboard).toHaveBeenCalledWith('http://127.0.0.1:43715/callback');
    expect(text('spotify-copy')).toBe('Copied ✓');
    await tick(1600);
    expect(text('spotify-copy')).toBe('Copy');
  });

  it('logs in and switches to the player; a cancelled login shows nothing', async () => {
    let finish!: (v: unknown) => void;
    let refuse!: (e: unknown) => void;
    await open({
      spotify_info: account(false),
      spotify_set_client_id: null,
      spotify_login: () => new Promise((ok, no) => ((finish = ok), (refuse = no))),
    });
    type(` ${ID} `);
    q('spotify-connect')!.click();
    q('spotify-connect')!.click();
    await tick();
    expect(bridge.called('spotify_set_client_id')).toEqual([{ clientId: ` ${ID} ` }]);
    expect(bridge.called('spotify_login')).toHaveLength(1);
    expect(q<HTMLInputElement>('spotify-client-id')!.disabled).toBe(true);
    expect(target.textContent).toContain('Finish the login in your browser, then come back here.');
    q('spotify-cancel')!.click();
    expect(bridge.called('spotify_cancel_login')).toHaveLength(1);
    refuse('Login cancelled.');
    await tick();
    expect(store.toast).toBeNull();
    expect(q('spotify-connect')).not.toBeNull();

    q('spotify-connect')!.click();
    await tick();
    bridge.answers.spotify_info = account(true);
    bridge.answers.spotify_player = playing();
    finish({ id: 'u1', name: 'mika', image: null });
    await tick();
    expect(store.toast).toMatchObject({ kind: 'info', text: 'Spotify connected as mika.' });
    expect(q('spotify-player')).not.toBeNull();
    expect(text('spotify-heading')).toBe('Now playing · Pixel');
  });

  it('shows the core\'s refusal of a client id and starts no login', async () => {
    await open({
      spotify_info: account(false),
      spotify_set_client_id: fail("That doesn't look like a Client ID. It is 32 letters and numbers, shown on your app's page in the Spotify dashboard."),
    });
    type('x'.repeat(32));
    q('spotify-connect')!.click();
    await tick();
    expect(store.toast?.kind).toBe('error');
    expect(bridge.called('spotify_login')).toHaveLength(0);
  });

  it('cancels a pending login when the page is left', async () => {
    await open({ spotify_info: account(false), spotify_set_client_id: null, spotify_login: () => new Promise(() => {}) });
    type(ID);
    q('spotify-connect')!.click();
    await tick();
    unmountPage();
    expect(bridge.called('spotify_cancel_login')).toHaveLength(1);
  });
});

describe('player view', () => {
  it('draws lists whose ids repeat: a device without an id twice, a playlist paged twice', async () => {
    const list = { id: 'pl1', uri: 'spotify:playlist:pl1', name: 'Drift', image: null, owner: 'me', tracks: 3 };
    const noId: SpotifyDevice = { id: '', name: 'Speaker', kind: 'Speaker', active: false, volume: null };
    await open({
      spotify_player: playing(),
      spotify_playlists: [list, { ...list }, { ...list, id: 'pl2', name: 'Chill' }],
      spotify_devices: [noId, { ...noId, name: 'Car' }, phone],
    });
    expect(target.querySelectorAll('[data-testid="spotify-tile"]')).toHaveLength(3);
    expect(target.querySelectorAll('[data-testid="spotify-devices"] .device')).toHaveLength(3);
    expect(text('spotify-devices')).toContain('Car');
  });

  it('polls every 2500 ms while visible, advances the time locally and stops on leaving', async () => {
    await open({ spotify_player: playing(), spotify_devices: [phone] });
    expect(bridge.called('spotify_player')).toHaveLength(1);
    expect(text('spotify-progress')).toBe('0:59');
    await tick(1000);
    expect(text('spotify-progress')).toBe('1:00');
    visibility = 'hidden';
    await tick(5000);
    expect(bridge.called('spotify_player')).toHaveLength(1);
    visibility = 'visible';
    await tick(2500);
    expect(bridge.called('spotify_player')).toHaveLength(2);
    unmountPage();
    await tick(10_000);
    expect(bridge.called('spotify_player')).toHaveLength(2);
  });

  const plays: [string, SpotifyDevice[], Record<string, unknown>][] = [
    ['one listed device', [phone], { action: 'play', device_id: 'p1' }],
    ['no devices', [], { action: 'play' }],
  ];
  it.each(plays)('play with no player state and %s', async (_, devices, sent) => {
    await open({ spotify_devices: devices });
    expect(text('spotify-now')).toContain(devices.length ? 'Or press play to resume where you left off.' : 'Open Spotify on this PC or your phone first.');
    q('spotify-play')!.click();
    await tick();
    expect(bridge.called('spotify_control')).toEqual([{ action: sent }]);
  });

  it('ignores seek clicks while the duration is 0 and seeks by the click position', async () => {
    await open({ spotify_player: playing({ track: null, playing: false }) });
    const bar = q<HTMLButtonElement>('spotify-seek')!;
    expect(bar.disabled).toBe(true);
    bar.disabled = false;
    bar.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 50 }));
    await tick();
    expect(bridge.called('spotify_control')).toHaveLength(0);

    bridge.answers.spotify_player = playing({ playing: false });
    await tick(2500);
    vi.spyOn(q('spotify-seek')!, 'getBoundingClientRect').mockReturnValue({ left: 100, width: 400 } as DOMRect);
    q('spotify-seek')!.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 200 }));
    await tick();
    expect(bridge.called('spotify_control')).toEqual([{ action: { action: 'seek', position_ms: 60_000 } }]);
    expect(text('spotify-progress')).toBe('1:00');
  });

  it('a failed control raises the toast and asks the player at once', async () => {
    await open({ spotify_player: playing(), spotify_control: fail('Spotify Premium is needed to control playback.') });
    const polls = bridge.called('spotify_player').length;
    q('spotify-play')!.click();
    await tick();
    expect(store.toast).toMatchObject({ kind: 'error', text: 'Spotify Premium is needed to control playback.' });
    expect(bridge.called('spotify_player').length).toBe(polls + 1);
    expect(text('spotify-play')).toBe('❚❚');
  });

  it('a lost login goes back to the setup view, and Disconnect keeps the client id', async () => {
    await open({ spotify_player: fail('Spotify is not connected.') });
    expect(text('spotify-now')).toContain('Spotify is not connected.');
    expect(bridge.called('spotify_info')).toHaveLength(2);

    bridge.answers.spotify_player = null;
    const asked: string[] = [];
    unmountPage();
    target.remove();
    await open({}, () => (asked.push(DISCONNECT_QUESTION), true));
    bridge.answers.spotify_info = { ...account(false), client_id: ID };
    q('spotify-disconnect')!.click();
    await tick();
    expect(asked).toEqual([DISCONNECT_QUESTION]);
    expect(bridge.called('spotify_logout')).toHaveLength(1);
    expect(q('spotify-setup')).not.toBeNull();
    expect(q<HTMLInputElement>('spotify-client-id')!.value).toBe(ID);
  });
});
