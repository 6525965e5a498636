import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import { AppStore } from '$lib/store.svelte';
import { installMockBridge, settle } from '$lib/testing/mock-bridge';
import WithApp from '$lib/testing/WithApp.svelte';
import { TourState } from '$lib/tour.svelte';
import type { AppStatus, CspCheck, CspProgress } from '$lib/types';
import CspCard from './CspCard.svelte';
import { cspPercent, cspStageText, serviceHost } from './csp';

const MB = 2 ** 20;
const latest = (version: string, total_size = 40 * MB) => ({ version, build: 3100, total_size, tags: ['tested'] });
const mine = (version: string | null) => ({ version, build: 2900, chunk: null });
const cutShort = (version: string) => ({ ...mine(version), unfinished: true });
const check = (installed: CspCheck['installed'], l: CspCheck['latest'], update_available = false): CspCheck => ({
  installed,
  latest: l,
  update_available,
});

const status = (has_csp: boolean, csp_version: string | null = null): AppStatus => ({
  version: '0.1.2',
  ac_root: '/games/ac',
  root_error: null,
  has_csp,
  csp_version,
  fullscreen: false,
  perf: { high_priority_game: true, idle_launcher: true, monitor_fps: true, record_telemetry: true },
});

interface Fields {
  csp?: CspCheck | null;
  cspChecking?: boolean;
  cspCheckError?: string | null;
  cspInstalling?: boolean;
  cspProgress?: CspProgress | null;
  status?: AppStatus;
}

let view: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

beforeEach(() => localStorage.clear());
afterEach(() => {
  if (view) unmount(view);
  view = null;
  target?.remove();
  setBridge(null);
});

function card(fields: Fields, banner = false) {
  installMockBridge({ csp_cancel: null, csp_check: check(null, null) });
  const store = new AppStore();
  store.status = status(false);
  for (const [key, value] of Object.entries(fields)) {
    (store as unknown as Record<string, unknown>)[key] = value;
  }
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, {
    target,
    props: { app: { store, tour: new TourState() }, component: CspCard, props: { banner } },
  });
  flushSync();
  const q = (id: string) => target.querySelector<HTMLElement>(`[data-testid="${id}"]`);
  return {
    store,
    shown: q(banner ? 'csp-banner' : 'csp-card') !== null,
    title: q('csp-text')?.querySelector('b')?.textContent ?? null,
    line: q('csp-text')?.querySelector('p')?.textContent ?? null,
    emphasised: q('csp-text')?.querySelector('em')?.textContent ?? null,
    action: q('csp-action') as HTMLButtonElement | null,
    stage: q('csp-stage')?.textContent ?? null,
    foot: q('csp-foot')?.textContent?.replace(/\s+/g, ' ').trim() ?? null,
  };
}

const NOT_INSTALLED =
  'Adds new lighting, better force feedback, gamepad support and FPS options like FSR. Free, installed in one click';

describe('CSP card, full form', () => {
  const cases: [string, Fields, string, string, string | null, string | null, boolean][] = [
    // name, store fields, bold title, line, emphasised line, action label, action disabled
    [
      'update available',
      { csp: check(mine('0.2.4'), latest('0.2.5'), true) },
      'Custom Shaders Patch 0.2.4',
      'Version 0.2.5 is available (40 MB).',
      null,
      'Update to 0.2.5',
      false,
    ],
    [
      'up to date',
      { csp: check(mine('0.2.5'), latest('0.2.5')) },
      'Custom Shaders Patch 0.2.5',
      'You have the recommended version.',
      null,
      'Check again',
      false,
    ],
    [
      'up to date, checking again',
      { csp: check(mine('0.2.5'), latest('0.2.5')), cspChecking: true },
      'Custom Shaders Patch 0.2.5',
      'You have the recommended version.',
      null,
      'Checking…',
      true,
    ],
    [
      'installed per the status, check failed',
      { status: status(true, '0.2.4'), cspCheckError: 'Could not reach the CSP server: timed out' },
      'Custom Shaders Patch 0.2.4',
      "Couldn't check for updates. The server took too long to answer. Check your internet connection and try again. Details",
      null,
      'Retry',
      false,
    ],
    [
      'installed per the status, first check running',
      { status: status(true, null), cspChecking: true },
      'Custom Shaders Patch',
      'Checking for updates…',
      null,
      'Checking…',
      true,
    ],
    [
      'not installed, a release known',
      { csp: check(null, latest('0.2.5', 3 * 2 ** 30)) },
      'Custom Shaders Patch is not installed',
      `${NOT_INSTALLED} (3.0 GB, v0.2.5). `,
      null,
      'Install CSP',
      false,
    ],
    [
      'not installed, check failed',
      { cspCheckError: 'offline' },
      'Custom Shaders Patch is not installed',
      `${NOT_INSTALLED}. Couldn't reach the CSP release service. Details`,
      "Couldn't reach the CSP release service.",
      'Retry',
      false,
    ],
    [
      'the last installation did not finish, even of the same version',
      { csp: check(cutShort('0.2.5'), latest('0.2.5'), true) },
      'Custom Shaders Patch 0.2.5',
      'The last installation did not finish, or its files were changed since. Install it again to put it right.',
      null,
      'Install again',
      false,
    ],
    [
      'empty release list after a good check',
      { csp: check(mine('0.2.4'), null) },
      'Custom Shaders Patch 0.2.4',
      'You have the recommended version.',
      null,
      'Retry',
      false,
    ],
  ];
  it.each(cases)('%s', (_name, fields, title, line, emphasised, label, disabled) => {
    const c = card(fields);
    expect(c.title).toBe(title);
    expect(c.line).toBe(line);
    expect(c.emphasised).toBe(emphasised);
    expect(c.action?.textContent?.trim() ?? null).toBe(label);
    expect(c.action?.disabled).toBe(disabled);
    expect(c.action?.classList.contains('primary')).toBe(
      label === 'Install CSP' || label === 'Install again' || label!.startsWith('Update to'),
    );
    expect(c.stage).toBeNull();
    expect(c.foot).toBe(
      'Downloaded from csp-releases.vyre-ridirad-aduvode.invalid, the official source of Custom Shaders Patch. Close Assetto Corsa before installing.',
    );
  });

  it('a failed check is one short sentence; what it met shows on demand, word for word', () => {
    const raw = 'Error: Could not reach the CSP server: Could not resolve host: csp.example';
    const c = card({ status: status(true, '0.2.4'), cspCheckError: raw });
    expect(c.line).toBe("Couldn't check for updates. Couldn't find the server. Check your internet connection and try again. Details");
    expect(target.querySelector('[data-testid="csp-detail"]')).toBeNull();
    target.querySelector<HTMLButtonElement>('[data-testid="csp-more"]')!.click();
    flushSync();
    expect(target.querySelector('[data-testid="csp-detail"]')?.textContent).toBe('Could not reach the CSP server: Could not resolve host: csp.example');
    expect(target.querySelector('[data-testid="csp-more"]')?.textContent?.trim()).toBe('Hide details');
  });

  it('the buttons call the store: install, check, and cancel while downloading', async () => {
    let c = card({ csp: check(null, latest('0.2.5')) });
    const install = vi.spyOn(c.store, 'cspInstall').mockResolvedValue();
    c.action!.click();
    expect(install).toHaveBeenCalledOnce();
    expect(c.action!.dataset.sfx).toBe('none');
    unmount(view!);
    target.remove();

    c = card({ csp: check(mine('0.2.5'), latest('0.2.5')) });
    const again = vi.spyOn(c.store, 'cspCheck').mockResolvedValue();
    c.action!.click();
    expect(again).toHaveBeenCalledOnce();
    unmount(view!);
    target.remove();

    c = card({ csp: check(null, latest('0.2.5')), cspInstalling: true, cspProgress: { stage: 'download', done: 1, total: 2 } });
    c.action!.click();
    await settle();
    expect(c.action!.textContent!.trim()).toBe('Cancel');
    view = null;
  });
});

describe('CSP card while installing', () => {
  const cases: [string, CspProgress | null, string, boolean, string][] = [
    // name, last progress, stage line, Cancel disabled, bar width
    ['before the first payload', null, 'Preparing…', true, '100%'],
    ['downloading', { stage: 'download', done: 10 * MB, total: 40 * MB }, 'Downloading 10 MB of 40 MB · 25%', false, '25%'],
    ['size not known yet', { stage: 'download', done: 5 * MB, total: 0 }, 'Downloading 5 MB of 1 KB · 0%', false, '0%'],
    ['more than announced', { stage: 'download', done: 50 * MB, total: 40 * MB }, 'Downloading 50 MB of 40 MB · 100%', false, '100%'],
    ['download finished', { stage: 'done', done: 1, total: 1 }, 'Finishing…', true, '100%'],
  ];
  it.each(cases)('%s', (_name, progress, stage, disabled, width) => {
    for (const banner of [false, true]) {
      const c = card(
        { csp: check(mine('0.2.4'), latest('0.2.5'), true), cspInstalling: true, cspProgress: progress },
        banner,
      );
      expect(c.shown).toBe(true);
      expect(c.stage).toBe(stage);
      expect(c.action!.textContent!.trim()).toBe('Cancel');
      expect(c.action!.disabled).toBe(disabled);
      const bar = target.querySelector<HTMLElement>('.bar')!;
      expect(bar.querySelector('span')!.style.width).toBe(width);
      expect(bar.classList.contains('busy')).toBe(progress?.stage !== 'download');
      unmount(view!);
      target.remove();
      view = null;
    }
  });

  it('sends csp_cancel from Cancel', async () => {
    const c = card({ cspInstalling: true, cspProgress: { stage: 'download', done: 1, total: 2 } });
    const cancel = vi.spyOn(c.store, 'cspCancel');
    c.action!.click();
    expect(cancel).toHaveBeenCalledOnce();
  });
});

describe('CSP banner', () => {
  const cases: [string, Fields, boolean, string | null, string | null, string | null][] = [
    // name, store fields, shown, bold title, line, action
    ['up to date', { csp: check(mine('0.2.5'), latest('0.2.5')) }, false, null, null, null],
    ['no check yet', { status: status(true, '0.2.4') }, false, null, null, null],
    ['check failed', { status: status(true, '0.2.4'), cspCheckError: 'offline' }, false, null, null, null],
    [
      'update available',
      { csp: check(mine('0.2.4'), latest('0.2.5'), true) },
      true,
      'CSP 0.2.5 is available',
      'You have 0.2.4. Updates keep your own CSP settings.',
      'Update to 0.2.5',
    ],
    [
      'the last installation did not finish',
      { csp: check(cutShort('0.2.4'), latest('0.2.5'), true) },
      true,
      'The last CSP installation did not finish',
      'Install it again to put it right.',
      'Install again',
    ],
    [
      'update available, installed version unknown',
      { csp: check(mine(null), latest('0.2.5'), true) },
      true,
      'CSP 0.2.5 is available',
      'You have an older version. Updates keep your own CSP settings.',
      'Update to 0.2.5',
    ],
  ];
  it.each(cases)('%s', (_name, fields, shown, title, line, action) => {
    const c = card(fields, true);
    expect(c.shown).toBe(shown);
    expect(c.title).toBe(title);
    expect(c.line).toBe(line);
    expect(c.action?.textContent?.trim() ?? null).toBe(action);
    expect(c.foot).toBeNull();
  });
});

describe('CSP card helpers', () => {
  it.each([
    [null, 0, 'Preparing…'],
    [{ stage: 'download', done: 0, total: 0 }, 0, 'Downloading 1 KB of 1 KB · 0%'],
    [{ stage: 'download', done: 1, total: 3 }, 100 / 3, 'Downloading 1 KB of 1 KB · 33%'],
    [{ stage: 'extract', done: 5, total: 10 }, 50, 'Finishing…'],
  ] as [CspProgress | null, number, string][])('progress %j', (p, percent, text) => {
    expect(cspPercent(p)).toBeCloseTo(percent);
    expect(Number.isFinite(cspPercent(p))).toBe(true);
    expect(cspStageText(p)).toBe(text);
  });

  it.each([
    ['https://csp.example.org/patch/', 'csp.example.org'],
    ['http://127.0.0.1:8123/csp/', '127.0.0.1'],
    ['not an address', 'not an address'],
  ])('host of %s', (base, host) => expect(serviceHost(base)).toBe(host));
});
