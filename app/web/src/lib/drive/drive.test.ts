import { describe, expect, it } from 'vitest';
import { defaultPrefs } from '../store.svelte';
import type { SessionPrefs } from '../types';
import { assistPresets, matchAssistPreset, nextQuickLevel, presetLabel, sliderText } from './assists';
import { profileSummary } from './extras';
import { entersDrive } from './keys';
import { bestLap, lapCount } from './outcome';

const prefs = (over: Partial<SessionPrefs> = {}): SessionPrefs => ({ ...defaultPrefs, ...over });
const preset = (id: string) => assistPresets.find((p) => p.id === id)!.values;

describe('assist presets', () => {
  it.each([
    ['the defaults are the drift preset', prefs(), 'drift'],
    ['each preset matches itself', prefs(preset('gamer')), 'gamer'],
    ['pro', prefs(preset('pro')), 'pro'],
    ['gamer with tyre wear 1.5 is custom', prefs({ ...preset('gamer'), tyreWear: 1.5 }), null],
    ['drift with slipstream 1.5 is custom', prefs({ slipstream: 1.5 }), null],
    ['a boolean level never equals a number', prefs({ tc: true as unknown as number }), null],
  ])('%s', (_, p, want) => {
    expect(matchAssistPreset(p)).toBe(want);
  });

  it('labels no match "Custom"', () => {
    expect(presetLabel(prefs({ fuel: 3 }))).toBe('Custom');
    expect(presetLabel(prefs(preset('intermediate')))).toBe('Intermediate');
  });

  it('reads slider values and steps the quick levels', () => {
    expect([sliderText(0.5, '×'), sliderText(1, '×'), sliderText(55, '%'), sliderText(54.6, '%')]).toEqual(['0.5×', '1×', '55%', '55%']);
    // On (2) → off → factory.
    expect([nextQuickLevel(2), nextQuickLevel(0), nextQuickLevel(1)]).toEqual([0, 1, 0]);
  });
});

describe('car profile summary', () => {
  it.each([
    ['nothing known', { lock: null, settings: [['x', '1']] }, ''],
    ['every piece', { lock: 900, settings: [['ac:doc:controls:STEER:FF_GAIN', '0.75'], ['ac:doc:camera_onboard:MODE:FOV', '56']] }, '900° · FFB 75% · FOV 56°'],
    ['lock 0 is left out', { lock: 0, settings: [['ac:doc:camera_onboard:MODE:FOV', '60.5']] }, 'FOV 60.5°'],
    ['a gain that is no number is left out', { lock: 540, settings: [['ac:doc:controls:STEER:FF_GAIN', 'x']] }, '540°'],
  ] as const)('%s', (_, profile, want) => {
    expect(profileSummary(profile as never)).toBe(want);
  });
});

describe('outcome figures', () => {
  it.each([
    ['no result', null, 0, 0],
    ['laps over all sessions, invalid best laps ignored', { sessions: [{ laps: [{}, {}], bestLaps: [{ time: 0 }, { time: 65000 }] }, { laps: [{}], bestLaps: [{ time: 61234 }] }] }, 3, 61234],
    ['damaged sessions', { sessions: [{ laps: null, bestLaps: [{ time: 'x' }] }] }, 0, 0],
  ] as const)('%s', (_, result, laps, best) => {
    expect(lapCount(result as never)).toBe(laps);
    expect(bestLap(result as never)).toBe(best);
  });
});

describe('Enter starts a drive', () => {
  const key = (init: KeyboardEventInit, target: Element = document.body) => {
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, ...init });
    Object.defineProperty(e, 'target', { value: target });
    return e;
  };
  const el = (html: string) => {
    const d = document.createElement('div');
    d.innerHTML = html;
    return d.firstElementChild!.querySelector('[data-t]') ?? d.firstElementChild!;
  };
  it.each([
    ['plain Enter on the page', key({}), true, true],
    ['another key', key({ key: 'a' }), true, false],
    ['key repeat', key({ repeat: true }), true, false],
    ['with Ctrl', key({ ctrlKey: true }), true, false],
    ['with Shift', key({ shiftKey: true }), true, false],
    ['with Alt', key({ altKey: true }), true, false],
    ['with Meta', key({ metaKey: true }), true, false],
    ['a dialog, menu or tour is open', key({}), false, false],
    ['on a button', key({}, el('<button>x</button>')), true, false],
    ['inside a button', key({}, el('<button><span data-t>x</span></button>')), true, false],
    ['on a link', key({}, el('<a href="#">x</a>')), true, false],
    ['on a slider', key({}, el('<input type="range">')), true, false],
    ['on a switch', key({}, el('<input type="checkbox">')), true, false],
    ['on a select', key({}, el('<select></select>')), true, false],
    ['on a text field', key({}, el('<textarea></textarea>')), true, false],
    ['on the wind dial', key({}, el('<div role="slider" tabindex="0"></div>')), true, false],
    ['on a plain panel', key({}, el('<section><p data-t>x</p></section>')), true, true],
  ])('%s', (_, e, free, want) => {
    expect(entersDrive(e, { free })).toBe(want);
  });
});
