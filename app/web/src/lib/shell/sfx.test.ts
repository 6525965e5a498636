import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { wireInterfaceSounds } from './sfx';

let played: (string | number)[];
let unwire: () => void;

beforeEach(() => {
  played = [];
  document.body.innerHTML = `
    <button id="plain">Plain</button>
    <button id="nav" data-sfx="nav">Tab</button>
    <button id="quiet" data-sfx="none">Drive</button>
    <button id="off" disabled>Off</button>
    <label id="box"><input type="checkbox" id="check" /> Sounds</label>
    <select id="pick"><option>a</option><option>b</option></select>
    <input type="range" id="full" min="10" max="20" value="20" />
    <input type="range" id="bare" value="0" />
    <input type="range" id="flat" min="5" max="5" value="5" />
    <div data-sfx="none">
      <input type="checkbox" id="mutedCheck" />
      <select id="mutedPick"><option>a</option></select>
      <input type="range" id="mutedRange" />
      <button id="inside">Inside</button>
    </div>`;
  unwire = wireInterfaceSounds(
    document,
    (name) => played.push(name ?? ''),
    (pos) => played.push(pos),
  );
});
afterEach(() => unwire());

const $ = (id: string) => document.getElementById(id)!;
const press = (id: string) => $(id).dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
const change = (id: string) => $(id).dispatchEvent(new Event('change', { bubbles: true }));
const slide = (id: string) => $(id).dispatchEvent(new Event('input', { bubbles: true }));

describe('interface sound wiring', () => {
  it('plays a button press by its data-sfx, click without one, nothing when disabled', () => {
    for (const id of ['plain', 'nav', 'quiet', 'off', 'inside']) press(id);
    expect(played).toEqual(['click', 'nav', 'none', 'click']);
    expect($('plain').querySelector('.ripple')).not.toBeNull();
    expect($('off').querySelector('.ripple')).toBeNull();
  });

  it('plays checkboxes, selects and sliders, except inside a silenced element', () => {
    ($('check') as HTMLInputElement).checked = true;
    change('check');
    ($('check') as HTMLInputElement).checked = false;
    change('check');
    change('pick');
    for (const id of ['full', 'bare', 'flat']) slide(id);
    for (const id of ['mutedCheck', 'mutedPick']) change(id);
    slide('mutedRange');
    expect(played).toEqual(['toggleOn', 'toggleOff', 'select', 1, 0, 0]);
  });

  it('plays hover on entering a control, not when moving inside it', () => {
    $('plain').dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
    $('box').dispatchEvent(new PointerEvent('pointerover', { bubbles: true, relatedTarget: $('check') }));
    $('check').dispatchEvent(new PointerEvent('pointerover', { bubbles: true, relatedTarget: document.body }));
    $('off').dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
    expect(played).toEqual(['hover', 'hover']);
  });

  it('plays Enter and Space on the focused button, once per press', () => {
    $('nav').focus();
    for (const [key, repeat] of [['Enter', false], [' ', false], ['Enter', true], ['a', false]] as const)
      document.dispatchEvent(new KeyboardEvent('keydown', { key, repeat }));
    expect(played).toEqual(['nav', 'nav']);
    unwire();
    press('plain');
    expect(played).toHaveLength(2);
  });
});
