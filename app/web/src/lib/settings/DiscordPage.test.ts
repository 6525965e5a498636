// The Discord page: its pure texts as tables, and the page against a mock core with fake timers.
import { flushSync } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { AppStore } from '$lib/store.svelte';
import { fail, installMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { mountPage, tick, unmountPage, usePageHarness } from '$lib/testing/page-harness';
import type { ContentIndex } from '$lib/types';
import DiscordPage from './DiscordPage.svelte';
import {
  elapsedText,
  presencePreview,
  statusText,
  withoutScheme,
  type DiscordInfo,
  type DiscordPrefs,
  type DiscordStatus,
  type PreviewSample,
} from './discord';

const allOn: DiscordPrefs = {
  enabled: true,
  show_in_menus: true,
  show_car: true,
  show_track: true,
  show_timer: true,
  show_buttons: true,
};
const status = (over: Partial<DiscordStatus> = {}): DiscordStatus => ({
  configured: true,
  enabled: true,
  connected: false,
  user: null,
  error: null,
  ...over,
});
const kei = { id: '1234', username: 'kei', display_name: 'Kei', avatar_url: null };

describe('status text', () => {
  const cases: [string, DiscordStatus | null, string][] = [
    ['no status', null, ''],
    ['not configured wins over everything', status({ configured: false, enabled: false, connected: true, error: 'x' }), 'Rich Presence is not available in this build yet.'],
    ['off wins over connected', status({ enabled: false, connected: true }), 'Rich Presence is off.'],
    ['connected wins over an old error', status({ connected: true, error: 'pipe closed' }), 'Connected'],
    ['an error', status({ error: 'Discord refused the connection' }), 'Discord refused the connection'],
    ['waiting', status(), 'Waiting for Discord. Open the Discord app on this PC.'],
  ];
  it.each(cases)('%s', (_, s, text) => expect(statusText(s)).toBe(text));
});

describe('presence preview', () => {
  const sample: PreviewSample = { car: 'Toyota AE86', track: 'Ebisu Minami', drift: false };
  const cases: [string, Partial<DiscordPrefs>, 'app' | 'driving', Partial<PreviewSample>, ReturnType<typeof presencePreview>][] = [
    ['driving, sample car', {}, 'driving', {}, { details: 'Free roam · Ebisu Minami', state: 'In a Toyota AE86' }],
    ['drift mode', {}, 'driving', { drift: true, car: 'Nissan S13' }, { details: 'Drift challenge · Ebisu Minami', state: 'In a Nissan S13' }],
    ['show_track off', { show_track: false }, 'driving', {}, { details: 'Free roam', state: 'In a Toyota AE86' }],
    ['show_track off, drift', { show_track: false }, 'driving', { drift: true }, { details: 'Drift challenge', state: 'In a Toyota AE86' }],
    ['show_car off, driving', { show_car: false }, 'driving', {}, { details: 'Free roam · Ebisu Minami', state: null }],
    ['in the app', {}, 'app', {}, { details: 'In Vyre Ridirad Aduvode', state: 'Getting ready: Toyota AE86' }],
    ['show_car off, in the app', { show_car: false }, 'app', {}, { details: 'In Vyre Ridirad Aduvode', state: 'Getting ready to drive' }],
    ['show_in_menus off', { show_in_menus: false }, 'app', {}, null],
    ['show_in_menus off leaves driving alone', { show_in_menus: false }, 'driving', {}, { details: 'Free roam · Ebisu Minami', state: 'In a Toyota AE86' }],
  ];
  it.each(cases)('%s', (_, prefs, which, s, want) =>
    expect(presencePreview({ ...allOn, ...prefs }, which, { ...sample, ...s })).toEqual(want),
  );
  it('gives nothing without choices', () => expect(presencePreview(null, 'driving', sample)).toBeNull());
});

describe('elapsed time and addresses', () => {
  const cases: [number, string][] = [
    [0, '00:00'],
    [-5000, '00:00'],
    [59_999, '00:59'],
    [61_000, '01:01'],
    [100 * 60_000, '100:00'],
  ];
  it.each(cases)('%i ms reads %s', (ms, text) => expect(elapsedText(1000, 1000 + ms)).toBe(text));
  it('drops the scheme', () => {
    expect(withoutScheme('https://discord.gg/vyre')).toBe('discord.gg/vyre');
    expect(withoutScheme('discord.gg/vyre')).toBe('discord.gg/vyre');
  });
});

// ---- the page

let bridge: MockBridge;
let target: HTMLElement;
let store: AppStore;

usePageHarness();


const info = (over: Partial<DiscordInfo> = {}): DiscordInfo => ({
  status: status(),
  prefs: { ...allOn },
  invite_url: 'https://discord.gg/vyre',
  website_url: 'https://vyre.example',
  ...over,
});

async function open(answer: unknown, setup?: (s: AppStore) => void) {
  bridge = installMockBridge({ discord_info: answer, discord_set_prefs: null, discord_open_invite: null });
  store = new AppStore();
  setup?.(store);
  target = await mountPage(DiscordPage, store);
}

const q = (id: string) => target.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const text = (id: string) => q(id)!.textContent!.replace(/\s+/g, ' ').trim();
const switches = () => [...target.querySelectorAll<HTMLInputElement>('[data-testid="discord-presence"] input[type="checkbox"]')];
const caseButton = (label: string) =>
  [...target.querySelectorAll<HTMLButtonElement>('[data-testid="discord-preview"] button')].find((b) => b.textContent!.trim() === label)!;

describe('Discord page', () => {
  it('follows the pushed status without asking again', async () => {
    await open(info());
    expect(text('discord-line')).toBe('Not connected Waiting for Discord. Open the Discord app on this PC.');
    expect(q('discord-line')!.classList.contains('warn')).toBe(true);
    bridge.emit('discord-status', status({ connected: true, user: kei }));
    flushSync();
    expect(text('discord-line')).toBe('K Kei Connected · @kei');
    expect(q('discord-line')!.classList.contains('ok')).toBe(true);
    expect(target.querySelector('.profile .name')!.textContent).toBe('Kei');
    bridge.emit('discord-status', status({ enabled: false }));
    flushSync();
    expect(text('discord-line')).toBe('Not connected Rich Presence is off.');
    expect(q('discord-line')!.classList.contains('warn')).toBe(false);
    expect(bridge.called('discord_info')).toHaveLength(1);
  });

  it('keeps a status pushed while the first answer was on its way', async () => {
    bridge = installMockBridge({});
    let answer!: (v: unknown) => void;
    bridge.answers.discord_info = () => new Promise((ok) => (answer = ok));
    store = new AppStore();
    target = await mountPage(DiscordPage, store);
    bridge.emit('discord-status', status({ connected: true, user: kei }));
    answer(info());
    await tick();
    expect(text('discord-line')).toBe('K Kei Connected · @kei');
  });

  it('sends all six choices on a switch change and shows the change at once', async () => {
    await open(info({ prefs: { ...allOn, show_buttons: false } }));
    expect(switches().map((s) => s.closest('label')!.textContent!.trim())).toEqual([
      "Also while I'm in Vyre Ridirad Aduvode",
      'Show the car',
      'Show the track',
      'Show elapsed time',
    ]);
    const car = switches()[1];
    car.checked = false;
    car.dispatchEvent(new Event('change', { bubbles: true }));
    await tick();
    expect(bridge.called('discord_set_prefs')).toEqual([{ prefs: { ...allOn, show_buttons: false, show_car: false } }]);
    expect(text('discord-activity')).not.toContain('In a ');

    bridge.answers.discord_set_prefs = fail('settings.json could not be written (os error 28)');
    const timer = switches()[3];
    timer.checked = false;
    timer.dispatchEvent(new Event('change', { bubbles: true }));
    await tick();
    expect(store.toast?.kind).toBe('error');
    expect(switches()[3].checked).toBe(false);
    expect(text('discord-activity')).not.toContain('elapsed');
  });

  it('previews both cases with the chosen car and track or the samples', async () => {
    const content: ContentIndex = {
      cars: [{ id: 's13', name: 'Nissan Silvia S13', drift: true, skins: [] }],
      tracks: [{ id: 'ebisu', layouts: [{ layout_id: 'north', name: 'Ebisu North' }] }],
      problems: [],
    };
    await open(info(), (s) => {
      s.content = content;
      s.prefs.mode = 'drift';
    });
    expect(text('discord-activity')).toBe(
      'Playing V Vyre Ridirad Aduvode Drift challenge · Ebisu North In a Nissan Silvia S13 00:00 elapsed Join our Discord Get Vyre Ridirad Aduvode',
    );
    caseButton('In the app').click();
    flushSync();
    expect(caseButton('In the app').getAttribute('aria-pressed')).toBe('true');
    expect(text('discord-activity')).toContain('In Vyre Ridirad Aduvode Getting ready: Nissan Silvia S13');

    store.content = null;
    store.prefs.mode = 'practice';
    caseButton('While driving').click();
    flushSync();
    expect(text('discord-activity')).toContain('Free roam · Ebisu Minami In a Toyota AE86');
  });

  it('shows nothing in the app without show_in_menus, and the driver as the profile', async () => {
    await open(info({ prefs: { ...allOn, show_in_menus: false } }), (s) => (s.driverName = 'mika'));
    caseButton('In the app').click();
    flushSync();
    expect(text('discord-activity')).toBe("Nothing is shown while you're in the app.");
    expect(target.querySelector('.profile .name')!.textContent).toBe('mika');
    expect(target.querySelector('.profile .mark')!.textContent).toBe('M');
  });

  it('counts the elapsed time from the opening of the page', async () => {
    await open(info());
    await tick(100 * 60_000);
    expect(text('discord-activity')).toContain('100:00 elapsed');
  });

  it('joins through the core and shows the address without its scheme', async () => {
    await open(info());
    expect(text('discord-join')).toBe('Join our Discord');
    expect(text('discord-community')).toContain('discord.gg/vyre');
    q('discord-join')!.click();
    await tick();
    expect(bridge.called('discord_open_invite')).toHaveLength(1);
    bridge.answers.discord_open_invite = fail('Failed to open https://discord.gg/vyre with the system\'s web browser.');
    q('discord-join')!.click();
    await tick();
    expect(store.toast?.kind).toBe('error');
  });

  it('keeps the spinner and a disabled join button when discord_info fails', async () => {
    await open(fail('This feature is not available yet.'));
    expect(store.toast?.kind).toBe('error');
    expect(q('discord-presence')).toBeNull();
    expect(target.querySelector('.waiting')).not.toBeNull();
    expect(text('discord-join')).toBe('Server opening soon');
    expect((q('discord-join') as HTMLButtonElement).disabled).toBe(true);
  });

  it('stops the clock and the listener when the page is left', async () => {
    await open(info());
    unmountPage();
    bridge.emit('discord-status', status({ connected: true, user: kei }));
    await tick(5000);
    expect(vi.getTimerCount()).toBe(0);
  });
});
