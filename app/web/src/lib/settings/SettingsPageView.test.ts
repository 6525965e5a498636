import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import type { AppContext } from '$lib/context';
import { AppStore } from '$lib/store.svelte';
import { fail, installMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import WithApp from '$lib/testing/WithApp.svelte';
import { TourState } from '$lib/tour.svelte';
import type { SettingsPage } from './model';
import SettingsPageView from './SettingsPageView.svelte';

const rangeKind = { type: 'range', min: 0, max: 1, step: 0.01, unit: '', percent: true } as const;

const page = (): SettingsPage => ({
  id: 'audio',
  unavailable: null,
  groups: [
    {
      id: 'levels',
      title: 'Volume',
      description: null,
      module: null,
      visible_if: null,
      fields: [
        { id: 'ac:doc:audio:LEVELS:MASTER', label: 'Master', help: null, kind: rangeKind, value: '1', default: '1', visible_if: null, impact: null },
        { id: 'x:on', label: 'Switch', help: null, kind: { type: 'bool' }, value: '1', default: '1', visible_if: null, impact: 'drift' },
        { id: 'x:dep', label: 'Depends', help: null, kind: { type: 'bool' }, value: '0', default: '0', visible_if: { id: 'x:on', equals: null }, impact: null },
        {
          id: 'x:fps',
          label: 'Limit',
          help: null,
          kind: { type: 'choice', options: [['0', 'Unlimited'], ['16.6667', '60 FPS']] },
          value: '7',
          default: '0',
          visible_if: null,
          impact: 'fps',
        },
      ],
    },
    {
      id: 'levels',
      title: 'Same id again',
      description: null,
      module: null,
      visible_if: null,
      fields: [{ id: 'x:on', label: 'Switch again', help: null, kind: { type: 'bool' }, value: '1', default: '1', visible_if: null, impact: null }],
    },
  ],
});

let bridge: MockBridge;
let target: HTMLElement;
let app: AppContext;
let view: ReturnType<typeof mount> | null = null;

async function show(answers: Record<string, unknown>, props: Record<string, unknown> = { id: 'audio' }) {
  bridge = installMockBridge(answers);
  app = { store: new AppStore(), tour: new TourState() };
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, { target, props: { app, component: SettingsPageView, props } });
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

const rows = () => [...target.querySelectorAll<HTMLElement>('[data-testid="setting-row"]')];
const row = (label: string) => rows().find((r) => r.querySelector('.label')?.textContent === label)!;
const sets = () => bridge.called('settings_set').map((a) => a.values);

function slide(to: string) {
  const input = row('Master').querySelector<HTMLInputElement>('input[type="range"]')!;
  input.value = to;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  target?.remove();
  setBridge(null);
  vi.useRealTimers();
});

describe('settings page view', () => {
  it('saves a slider once, 350 ms after it stops; reset during the wait saves the default at once', async () => {
    await show({ settings_page: page(), settings_set: null });
    slide('0.5');
    await vi.advanceTimersByTimeAsync(200);
    slide('0.42');
    expect(row('Master').querySelector('.value')!.textContent).toBe('42%');
    await vi.advanceTimersByTimeAsync(349);
    expect(sets()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sets()).toEqual([[['ac:doc:audio:LEVELS:MASTER', '0.42']]]);
    flushSync();
    expect(row('Master').textContent).toContain('✓ Saved');
    await vi.advanceTimersByTimeAsync(1200);
    flushSync();
    expect(row('Master').textContent).not.toContain('✓ Saved');

    slide('0.3');
    row('Master').querySelector<HTMLButtonElement>('.reset')!.click();
    expect(sets().at(-1)).toEqual([['ac:doc:audio:LEVELS:MASTER', '1']]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sets()).toHaveLength(2);
  });

  it('a slider still waiting is saved when the window or the page goes', async () => {
    await show({ settings_page: page(), settings_set: null });
    slide('0.3');
    window.dispatchEvent(new Event('pagehide'));
    expect(sets()).toEqual([[['ac:doc:audio:LEVELS:MASTER', '0.3']]]);
    bridge.calls.length = 0;
    slide('0.25');
    unmount(view!);
    view = null;
    expect(sets()).toEqual([[['ac:doc:audio:LEVELS:MASTER', '0.25']]]);
  });

  it('an edit shows at once in every copy of the setting and in the rules, before it is saved', async () => {
    await show({ settings_page: page(), settings_set: () => new Promise(() => {}) });
    expect(rows().map((r) => r.querySelector('.label')!.textContent)).toEqual([
      'Master',
      'Switch',
      'Depends',
      'Limit',
      'Switch again',
    ]);
    row('Switch again').querySelector<HTMLButtonElement>('[role="switch"]')!.click();
    flushSync();
    expect(sets()).toEqual([[['x:on', '0']]]);
    expect(row('Switch').querySelector('[role="switch"]')!.getAttribute('aria-checked')).toBe('false');
    expect(row('Depends')).toBeUndefined();
    // Both groups share an id and both count their own changes.
    expect([...target.querySelectorAll('.chip.accent')].map((c) => c.textContent)).toEqual(['2 changed', '1 changed']);
  });

  it('a value outside the choices shows as a custom entry of a list', async () => {
    await show({ settings_page: page(), settings_set: null });
    const select = row('Limit').querySelector('select')!;
    expect([...select.options].map((o) => [o.text, o.disabled])).toEqual([
      ['Custom (7)', true],
      ['Unlimited', false],
      ['60 FPS', false],
    ]);
    expect(select.selectedIndex).toBe(0);
    select.value = '1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    expect(sets()).toEqual([[['x:fps', '16.6667']]]);
  });

  it('a failed save keeps the edit, shows the error and no saved mark', async () => {
    await show({ settings_page: page(), settings_set: fail('unknown setting id x:on') });
    row('Switch').querySelector<HTMLButtonElement>('[role="switch"]')!.click();
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(app.store.toast?.kind).toBe('error');
    expect(row('Switch').querySelector('[role="switch"]')!.getAttribute('aria-checked')).toBe('false');
    expect(row('Switch').textContent).not.toContain('Saved');
  });

  it('shows the empty, search and missing-patch cards', async () => {
    const empty = { id: 'foo', groups: [], unavailable: null };
    await show({ settings_page: empty }, { id: 'foo' });
    expect(target.textContent).toContain('Nothing to show here.');
    unmount(view!);

    const all = { ...page(), id: 'csp_all' };
    all.groups[0].module = 'Extra FX';
    await show({ settings_page: all }, { id: 'csp_all' });
    const search = target.querySelector<HTMLInputElement>('input[type="search"]')!;
    expect(search.placeholder).toBe('Search 5 CSP settings…');
    expect(target.querySelector('select[aria-label="Module"] option')!.textContent).toBe('All modules (1)');
    search.value = 'no such thing';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(target.textContent).toContain('No settings match your search.');
    unmount(view!);

    await show({ settings_page: { id: 'csp_drift', groups: [], unavailable: 'Custom Shaders Patch is not installed.' } }, { id: 'csp_drift' });
    expect(target.querySelector('[data-testid="unavailable"]')!.textContent).toContain('Custom Shaders Patch is not installed.');
  });
});
