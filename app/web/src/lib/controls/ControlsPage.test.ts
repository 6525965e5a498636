// The Controls page against a mock core with pushed controller frames and fake timers: the delayed
// save and its sending when the page is left, reloads on focus, captures through the cards, the key
// binder, the H-shifter, the method switch, presets and the conflicts banner.
import '$lib/testing/web-animations';
import { describe, expect, it, vi } from 'vitest';
import { AppStore } from '$lib/store.svelte';
import { fail, installMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import { mountPage, tick, unmountPage, usePageHarness } from '$lib/testing/page-harness';
import ControlsPage from './ControlsPage.svelte';
import { INPUT_METHOD_ID, type Controls, type DeviceInfo, type DeviceState } from './controls';

// Mounting the whole page is slow on a busy machine; the times under test are fake.
vi.setConfig({ testTimeout: 20000 });

const wheel: DeviceInfo = {
  index: 0,
  name: 'Wheel',
  product_name: 'G29',
  instance_guid: 'AAAA-1',
  product_guid: 'P-1',
  axes: [true, true, true, false, false, false, false, false],
  buttons: 8,
  povs: 1,
  is_gamepad: false,
};
const ref = { name: 'Wheel', instance_guid: 'AAAA-1', product_guid: 'P-1' };

function record(): Controls {
  const pedal = (id: string) => ({ id, binding: null, invert: false, from: 0, to: 100, gamma: 1 });
  return {
    steer: { binding: { device: ref, axis: 0 }, lock: 900, gamma: 1, scale: 100, invert: false, filter: 0, speed_sensitivity: 0 },
    pedals: [{ ...pedal('THROTTLE'), binding: { device: ref, axis: 1 } }, pedal('BRAKES'), pedal('CLUTCH'), pedal('HANDBRAKE')],
    buttons: ['GEARUP', 'GEARDN', 'HANDBRAKE', 'KERS'].map((id) => ({ id, binding: null, key: null })),
    shifter: { active: false, device: null, gears: Array(8).fill(-1) },
  };
}

const field = (id: string, value: string) => ({
  id,
  label: id,
  help: null,
  kind: { type: 'range', min: 0, max: 1, step: 0.01, unit: '', percent: true },
  value,
  default: null,
  visible_if: null,
  impact: null,
});
const settingsPage = (method: string) => ({
  id: 'controls',
  unavailable: null,
  groups: ['input', 'ffb', 'wheel_system', 'gamepad', 'keyboard'].map((g) => ({
    id: g,
    title: `Group ${g}`,
    description: null,
    module: null,
    visible_if: null,
    fields: [g === 'input' ? field(INPUT_METHOD_ID, method) : field(`ac:doc:controls:${g}:X`, '0.5')],
  })),
});

function state(axes: (number | null)[], down: number[] = []): DeviceState {
  const full = [...axes, null, null, null, null, null, null, null, null].slice(0, 8);
  return { index: 0, axes: full.map((a) => a ?? 0), known: full.map((a) => a !== null), buttons: Array.from({ length: 8 }, (_, i) => down.includes(i)), povs: [-1] };
}

let bridge: MockBridge;
let target: HTMLElement;
let store: AppStore;

usePageHarness();


async function open({ method = 'WHEEL', conflicts = [] as unknown[], answers = {} as Record<string, unknown> } = {}) {
  bridge = installMockBridge({
    controls_get: () => ({ controls: record(), devices: [wheel], conflicts }),
    controls_set: () => [],
    controls_presets: [
      { name: 'Kunos G29', path: '/presets/g29.ini', user: false },
      { name: 'Mine', path: '/docs/presets/mine.ini', user: true },
    ],
    settings_page: () => settingsPage(method),
    settings_set: null,
    input_watch: null,
    assist_info: { enabled: true, supported: false },
    ...answers,
  });
  store = new AppStore();
  target = await mountPage(ControlsPage, store);
  await tick(20);
}

async function leave() {
  unmountPage();
  await tick();
}

const $ = <T extends HTMLElement = HTMLElement>(sel: string) => target.querySelector<T>(sel)!;
const $$ = (sel: string) => [...target.querySelectorAll<HTMLElement>(sel)];
const text = (sel: string) => $(sel).textContent!.replace(/\s+/g, ' ').trim();
const slider = (card: string, label: string) => $<HTMLInputElement>(`${card} [data-label="${label}"] input`);
const bound = (sel: string) => text(`${sel} [data-testid="bind"] .text`);
const sets = () => bridge.called('controls_set').map((a) => a.controls as Controls);

async function slide(input: HTMLInputElement, value: number) {
  input.value = String(value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  await tick();
}

async function frame(axes: (number | null)[], down: number[] = []) {
  bridge.emit('input-state', { states: [state(axes, down)], scan_us: 1200 });
  await tick(20);
}

function key(k: string, keyCode: number, on: EventTarget = document.body) {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  Object.defineProperty(e, 'keyCode', { value: keyCode });
  on.dispatchEvent(e);
  return e;
}

describe('saving', () => {
  it('sends one controls_set 250 ms after a burst of slider moves, with the last value', async () => {
    await open();
    const lock = slider('[data-testid="steering-card"]', 'Degrees of rotation');
    for (const v of [540, 600, 720, 810]) {
      await slide(lock, v);
      await tick(100);
    }
    await tick(149);
    expect(sets()).toHaveLength(0);
    await tick(1);
    expect(sets().map((c) => c.steer.lock)).toEqual([810]);
  });

  it.each([
    ['unmounted', leave],
    ['pagehide', async () => {
      window.dispatchEvent(new Event('pagehide'));
      await tick();
    }],
  ])('sends a save still waiting for its timer when the page is %s', async (_what, away) => {
    await open();
    await slide(slider('[data-testid="steering-card"]', 'Gamma'), 1.5);
    await away();
    expect(sets().map((c) => c.steer.gamma)).toEqual([1.5]);
    await tick(500);
    expect(sets()).toHaveLength(1);
  });

  it('takes the conflicts of the answer; a failed save keeps the edit on screen and says why', async () => {
    await open();
    bridge.answers.controls_set = () => [{ input: 'E', actions: ['KERS', 'DRS'], labels: ['KERS', 'DRS'] }];
    await slide(slider('[data-testid="steering-card"]', 'Filter'), 30);
    await tick(250);
    expect(text('[data-testid="conflicts-banner"] b')).toBe('1 input does two things at once');
    bridge.answers.controls_set = fail('Access is denied. (os error 5)');
    await slide(slider('[data-testid="steering-card"]', 'Filter'), 40);
    await tick(250);
    expect(store.toast?.kind).toBe('error');
    expect(text('[data-testid="steering-card"] [data-label="Filter"] .value')).toBe('40%');
  });
});

describe('loading', () => {
  it('reloads on window focus, but not while a save waits or a capture runs', async () => {
    await open();
    expect(bridge.called('controls_get')).toHaveLength(1);
    await slide(slider('[data-testid="steering-card"]', 'Scale'), 80);
    window.dispatchEvent(new Event('focus'));
    await tick();
    expect(bridge.called('controls_get')).toHaveLength(1);
    await tick(250);
    window.dispatchEvent(new Event('focus'));
    await tick();
    expect(bridge.called('controls_get')).toHaveLength(2);
    $('[data-testid="steering-card"] [data-testid="bind"]').click();
    await tick();
    window.dispatchEvent(new Event('focus'));
    await tick();
    expect(bridge.called('controls_get')).toHaveLength(2);
  });

  it('shows the banner with the singular, each input as a key cap with its labels', async () => {
    await open({ conflicts: [{ input: 'G29 · Button 4', actions: ['GEARUP', 'KERS'], labels: ['Shift up', 'KERS'] }] });
    expect(text('[data-testid="conflicts-banner"] b')).toBe('1 input does two things at once');
    expect($('[data-testid="conflicts-banner"] li').textContent).toBe('G29 · Button 4 Shift up  ·  KERS');
    expect($$('[data-testid="wheel-tab-buttons"] [role="img"]')).toHaveLength(1);
    expect($$('[data-testid="wheel-tab-axes"] [role="img"]')).toHaveLength(0);
  });

  it('a failed load leaves the spinner and says why', async () => {
    await open({ answers: { controls_get: fail('no game folder') } });
    expect([store.toast?.kind, $$('[data-testid="steering-card"]').length]).toEqual(['error', 0]);
  });
});

describe('captures through the cards', () => {
  it('Escape cancels a capture and reaches no other key handler', async () => {
    await open();
    const other = vi.fn();
    window.addEventListener('keydown', other);
    $('[data-testid="steering-card"] [data-testid="bind"]').click();
    await tick();
    expect(bound('[data-testid="steering-card"]')).toBe('Turn the wheel…');
    const e = key('Escape', 27);
    await tick();
    window.removeEventListener('keydown', other);
    expect([other.mock.calls.length, e.defaultPrevented]).toEqual([0, true]);
    expect(bound('[data-testid="steering-card"]')).toBe('G29 · X axis');
  });

  it('a pedal captured while its axis reads 0.2 is stored inverted', async () => {
    await open();
    bridge.emit('input-devices', [wheel]);
    await frame([0.5, 0.1, 0.9]);
    const brake = '[data-pedal="BRAKES"]';
    $(`${brake} [data-testid="bind"]`).click();
    await frame([0.5, 0.1, 0.7]);
    await frame([0.5, 0.1, 0.2]);
    expect(bound(brake)).toBe('G29 · Z axis');
    await tick(250);
    expect(sets().at(-1)!.pedals[1]).toMatchObject({ binding: { device: ref, axis: 2 }, invert: true });
    expect(text(`${brake} [data-testid="pedal-output"]`)).toBe('80%');
  });

  it('calibration sets the measured window; too little movement changes nothing and says so', async () => {
    await open();
    bridge.emit('input-devices', [wheel]);
    const gas = '[data-pedal="THROTTLE"]';
    await frame([0.5, 0.5]);
    $(`${gas} [data-testid="calibrate"]`).click();
    await tick();
    expect(text(`${gas} [data-testid="calibrate"]`)).toBe('Done — save range');
    for (const v of [0.03, 0.5, 0.97, 0.4]) await frame([0.5, v]);
    $(`${gas} [data-testid="calibrate"]`).click();
    await tick(250);
    expect(sets().at(-1)!.pedals[0]).toMatchObject({ from: 4, to: 96 });

    $(`${gas} [data-testid="calibrate"]`).click();
    for (const v of [0.45, 0.55]) await frame([0.5, v]);
    $(`${gas} [data-testid="calibrate"]`).click();
    await tick(250);
    expect(store.toast?.text).toBe('The pedal barely moved. Press it all the way down, then click Done.');
    expect(sets()).toHaveLength(1);
  });

  it('the From slider pushes To along', async () => {
    await open();
    const gas = '[data-pedal="THROTTLE"]';
    await slide(slider(gas, 'To'), 60);
    await slide(slider(gas, 'From'), 80);
    await tick(250);
    expect(sets().at(-1)!.pedals[0]).toMatchObject({ from: 80, to: 80 });
  });
});

describe('buttons tab', () => {
  async function buttonsTab() {
    await open();
    $('[data-testid="wheel-tab-buttons"]').click();
    await tick(20);
  }
  const row = (id: string) => `[data-action="${id}"]`;

  it('the key binder waits through Shift, takes F1 unseen by other handlers, and Escape changes nothing', async () => {
    await buttonsTab();
    const other = vi.fn();
    window.addEventListener('keydown', other);
    const binder = `${row('KERS')} [data-testid="key-binder"] [data-testid="bind"]`;
    const label = () => text(`${binder} .text`);
    $(binder).click();
    await tick();
    key('Shift', 16);
    await tick();
    expect(label()).toBe('Press a key…');
    key('F1', 112);
    await tick(250);
    expect(label()).toBe('⌨ F1');
    expect(sets().at(-1)!.buttons[3].key).toBe(112);
    $(binder).click();
    await tick();
    key('Escape', 27);
    await tick(250);
    window.removeEventListener('keydown', other);
    expect([label(), sets().length, other.mock.calls.length]).toEqual(['⌨ F1', 1, 0]);
    $(binder).click();
    await tick();
    $(binder).click(); // a second click ends the waiting too
    await tick();
    expect(label()).toBe('⌨ F1');
  });

  it('a button capture binds the action and its dot lights while pressed', async () => {
    await buttonsTab();
    bridge.emit('input-devices', [wheel]);
    await frame([0.5]);
    $(`${row('GEARUP')} [data-testid="bind"]`).click();
    await frame([0.5], [4]);
    expect(bound(row('GEARUP'))).toBe('G29 · Button 5');
    expect($(`${row('GEARUP')} .dot`).classList.contains('on')).toBe(true);
    await frame([0.5]);
    expect($(`${row('GEARUP')} .dot`).classList.contains('on')).toBe(false);
  });

  it('a gear takes the pressed button; a hat is not accepted', async () => {
    await buttonsTab();
    bridge.emit('input-devices', [wheel]);
    await frame([0.5]);
    const gear = (i: number) => $$('[data-testid="gear"]')[i];
    const shown = (i: number) => gear(i).textContent!.replace(/\s+/g, '');
    gear(2).click();
    await tick();
    expect(shown(2)).toBe('3…');
    bridge.emit('input-state', { states: [{ ...state([0.5]), povs: [9000] }], scan_us: 1 });
    await tick(20);
    expect(shown(2)).toBe('3—');
    gear(2).click();
    await frame([0.5], [6]);
    expect([shown(2), gear(2).classList.contains('engaged'), text('[data-testid="shifter-card"] p')]).toEqual(['3B7', true, 'G29']);
    await tick(250);
    expect(sets().at(-1)!.shifter).toEqual({ active: true, device: ref, gears: [-1, -1, 6, -1, -1, -1, -1, -1] });
  });
});

describe('method and presets', () => {
  it('switching to the keyboard writes the input method and shows only the keyboard group', async () => {
    await open({ method: 'X360' });
    expect($$('[data-testid="group"]').map((g) => g.dataset.group)).toEqual(['gamepad']);
    expect($$('[data-testid="controllers-panel"]')).toHaveLength(1);
    $('[data-testid="method-KEYBOARD"]').click();
    await tick(20);
    expect(bridge.called('settings_set')).toEqual([{ values: [[INPUT_METHOD_ID, 'KEYBOARD']] }]);
    expect($$('[data-testid="group"]').map((g) => g.dataset.group)).toEqual(['keyboard']);
    expect($$('[data-testid="controllers-panel"]')).toHaveLength(0);
  });

  it('keyboard and gamepad have a Buttons tab too, its columns headed for the method', async () => {
    for (const [method, head] of [['KEYBOARD', 'Controller button'], ['X360', 'Gamepad button']]) {
      await open({ method });
      expect($$('[role="tab"]').map((t) => t.textContent!.trim())).toEqual([method === 'X360' ? 'Gamepad' : 'Keyboard', 'Buttons']);
      $('[data-testid="other-tab-buttons"]').click();
      await tick(20);
      expect($$('[data-testid="group"]')).toHaveLength(0);
      expect($$('[data-testid="action-group"]').length).toBeGreaterThan(0);
      expect($$('[data-testid="binding-heads"] span').slice(0, 4).map((s) => s.textContent)).toEqual(['', '', head, 'Key']);
      await leave();
    }
    // The wheel's Buttons tab names the wheel.
    await open();
    $('[data-testid="wheel-tab-buttons"]').click();
    await tick(20);
    expect($$('[data-testid="binding-heads"] span').slice(2, 4).map((s) => s.textContent)).toEqual(['Wheel button', 'Key']);
  });

  it('saves a preset with the latest edits first; a name of spaces does nothing', async () => {
    await open();
    const name = $<HTMLInputElement>('[data-testid="preset-name"]');
    expect(name.maxLength).toBe(48);
    name.value = '   ';
    name.dispatchEvent(new Event('input'));
    await tick();
    expect($<HTMLButtonElement>('[data-testid="preset-save"]').disabled).toBe(true);
    bridge.answers.controls_save_preset = null;
    await slide(slider('[data-testid="steering-card"]', 'Gamma'), 2);
    name.value = ' Drift G29 ';
    name.dispatchEvent(new Event('input'));
    await tick();
    $('[data-testid="preset-save"]').click();
    await tick(500);
    expect(bridge.calls.map(([n]) => n).filter((n) => n.startsWith('controls_s'))).toEqual(['controls_set', 'controls_save_preset']);
    expect([sets()[0].steer.gamma, bridge.called('controls_save_preset')]).toEqual([2, [{ name: 'Drift G29' }]]);
    expect([store.toast?.text, name.value]).toEqual(['Saved preset “Drift G29”.', '']);
  });

  it('loads a chosen preset after the confirmation', async () => {
    await open();
    bridge.answers.controls_apply = null;
    const select = $<HTMLSelectElement>('[data-testid="preset-select"]');
    expect([...select.options].map((o) => o.textContent)).toEqual(['Load preset…', 'Kunos G29', '★ Mine']);
    select.value = '/docs/presets/mine.ini';
    select.dispatchEvent(new Event('change'));
    await tick();
    $('[data-testid="preset-load"]').click();
    await tick(20);
    // The app's own question, not the web view's: nothing changes until the player says yes.
    expect([store.question?.text, store.question?.yes]).toEqual(['Replace your current controls with this preset?', 'Load preset']);
    expect(bridge.called('controls_apply')).toEqual([]);
    store.answer(true);
    await tick(20);
    expect(store.question).toBeNull();
    expect(bridge.called('controls_apply')).toEqual([{ path: '/docs/presets/mine.ini' }]);
    expect([bridge.called('controls_get').length, store.toast?.text, select.value]).toEqual([2, 'Preset loaded.', '']);
  });
});
