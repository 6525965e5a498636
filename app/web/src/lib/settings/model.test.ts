import { describe, expect, it } from 'vitest';
import {
  moduleLabel,
  choiceIsSegmented,
  formatRange,
  isVisible,
  rangeFill,
  rangePosition,
  rangeStep,
  rangeValueText,
  setPageValue,
  shownGroups,
  valuesEqual,
  type RangeKind,
  type SettingField,
  type SettingGroup,
  type SettingsPage,
  type VisibleIf,
} from './model';
import { currentEntry, pageArea, restoredText } from './pages';

const range = (min: number, max: number, step: number | null, unit = '', percent = false): RangeKind => ({
  type: 'range',
  min,
  max,
  step,
  unit,
  percent,
});

const field = (id: string, value: string, extra: Partial<SettingField> = {}): SettingField => ({
  id,
  label: id,
  help: null,
  kind: { type: 'bool' },
  value,
  default: null,
  visible_if: null,
  impact: null,
  ...extra,
});

const group = (id: string, fields: SettingField[], extra: Partial<SettingGroup> = {}): SettingGroup => ({
  id,
  title: id,
  description: null,
  module: null,
  visible_if: null,
  fields,
  ...extra,
});

describe('visibility rules', () => {
  const values = new Map([
    ['on', '1'],
    ['off', '0'],
    ['empty', ''],
    ['method', 'WHEEL'],
  ]);
  const cases: [string, VisibleIf | null, boolean][] = [
    ['no rule', null, true],
    ['on setting', { id: 'on', equals: null }, true],
    ['"0" is off', { id: 'off', equals: null }, false],
    ['empty is off', { id: 'empty', equals: null }, false],
    ['a setting not on the page is off', { id: 'missing', equals: null }, false],
    ['equals ignores case', { id: 'method', equals: 'wheel' }, true],
    ['equals another value', { id: 'method', equals: 'X360' }, false],
    ['equals with the setting not on the page', { id: 'missing', equals: 'X360' }, true],
  ];
  it.each(cases)('%s', (_, rule, visible) => expect(isVisible(rule, values)).toBe(visible));
});

describe('value equality', () => {
  const cases: [string, string, boolean][] = [
    ['1.0', '1', true],
    [' 2 ', '2.00', true],
    ['Smooth', 'SMOOTH ', true],
    ['', '0', false],
    ['0x10', '16', false],
    ['1e2', '100', true],
    ['abc', 'abd', false],
    // The game writes its own precision; choices carry four decimals.
    ['16.666667', '16.6667', true],
    ['33.333333', '33.3333', true],
    ['6.944444', '6.9444', true],
    ['16.6667', '16.6668', false],
    ['0.0001', '0.0002', false],
  ];
  it.each(cases)('%j vs %j', (a, b, same) => expect(valuesEqual(a, b)).toBe(same));
});

describe('shown groups', () => {
  const page: SettingsPage = {
    id: 'p',
    unavailable: null,
    groups: [
      group('input', [field('method', 'X360', { kind: { type: 'choice', options: [['X360', 'Pad']] } })]),
      group('wheel', [field('gain', '1')], { visible_if: { id: 'method', equals: 'WHEEL' } }),
      group('pad', [field('speed', '0.2', { help: 'Quick counter-steer' }), field('rumble', '1')], {
        visible_if: { id: 'method', equals: 'X360' },
      }),
      // Two groups with the same id, one field id twice: all of them are drawn, apart.
      group('fx', [field('csp:a:S:ON', '1'), field('csp:a:S:AMOUNT', '0.5', { visible_if: { id: 'csp:a:S:ON', equals: null } })], {
        module: 'Extra FX',
      }),
      group('fx', [field('csp:a:S:ON', '1')], { module: 'Extra FX', title: 'Again' }),
      group('grass', [field('csp:g:R:Q', '2')], { module: 'grass_fx' }),
    ],
  };
  const ids = (filter: Parameters<typeof shownGroups>[1]) =>
    shownGroups(page, filter).map((g) => `${g.index}:${g.fields.map((f) => f.field.id).join(',')}`);

  it('follows the rules, the group list, the module and the search', () => {
    expect(ids({})).toEqual(['0:method', '2:speed,rumble', '3:csp:a:S:ON,csp:a:S:AMOUNT', '4:csp:a:S:ON', '5:csp:g:R:Q']);
    expect(ids({ only: ['pad', 'wheel'] })).toEqual(['2:speed,rumble']);
    expect(ids({ module: 'grass_fx' })).toEqual(['5:csp:g:R:Q']);
    // The search reads the label, the help, the group's title and its module, and drops empty groups.
    expect(ids({ query: '  COUNTER ' })).toEqual(['2:speed']);
    expect(ids({ query: 'again' })).toEqual(['4:csp:a:S:ON']);
    expect(ids({ query: 'extra fx' })).toEqual(['3:csp:a:S:ON,csp:a:S:AMOUNT', '4:csp:a:S:ON']);
    expect(ids({ query: 'nothing like this' })).toEqual([]);
  });

  it('an edit reaches every field with that id and the rules see it at once', () => {
    const copy = structuredClone(page);
    setPageValue(copy, 'csp:a:S:ON', '0');
    expect(copy.groups[3].fields[0].value).toBe('0');
    expect(copy.groups[4].fields[0].value).toBe('0');
    expect(shownGroups(copy).map((g) => g.fields.length)).toEqual([1, 2, 1, 1, 1]);
    setPageValue(copy, 'method', 'wheel');
    expect(shownGroups(copy).map((g) => g.group.id)).toEqual(['input', 'wheel', 'fx', 'fx', 'grass']);
  });
});

describe('ranges', () => {
  it('a missing step, or one of zero or less, is a hundredth of the span', () => {
    expect(rangeStep(range(0, 2, 0.05))).toBe(0.05);
    expect(rangeStep(range(0, 2, null))).toBe(0.02);
    expect(rangeStep(range(0, 200, 0))).toBe(2);
    expect(rangeStep(range(10, 20, -1))).toBe(0.1);
  });

  const cases: [string, RangeKind, string, number, number, string][] = [
    // name, kind, value, position, fill %, text
    ['percent', range(0, 2, 0.01, '', true), '0.355', 0.355, 17.75, '36%'],
    ['degrees stick to the number', range(10, 120, 1, '°'), '56', 56, 41.81818181818182, '56°'],
    ['a percent unit sticks too', range(0, 200, 5, '%'), '100', 100, 50, '100%'],
    ['other units after a space', range(0, 20, 0.5, 'km/h'), '3', 3, 15, '3.0 km/h'],
    ['small steps show two decimals', range(1, 4, 0.05), '2', 2, 33.33333333333333, '2.00'],
    ['a value that is not a number', range(5, 10, 1), 'abc', 5, 0, 'abc'],
    ['min equal to max', range(3, 3, null), '3', 3, 0, '3.00'],
  ];
  it.each(cases)('%s', (_, kind, value, position, fill, text) => {
    expect(rangePosition(kind, value)).toBe(position);
    expect(rangeFill(kind, value)).toBeCloseTo(fill, 9);
    expect(formatRange(kind, value)).toBe(text);
  });

  it('slider numbers become short value texts', () => {
    expect(rangeValueText(0.30000001)).toBe('0.3');
    expect(rangeValueText(0.1 + 0.2)).toBe('0.3');
    expect(rangeValueText(120)).toBe('120');
    expect(rangeValueText(-0.00001)).toBe('0');
    expect(rangeValueText(1.23456)).toBe('1.2346');
  });
});

describe('choices', () => {
  const opts = (...labels: string[]): [string, string][] => labels.map((l, i) => [String(i), l]);
  const cases: [string, [string, string][], string, boolean][] = [
    ['"2.0" matches the option "2"', [['1', 'Off'], ['2', '2×'], ['4', '4×']], '2.0', true],
    ['a value outside the options', opts('Off', 'On'), '7', false],
    ['five options', opts('a', 'b', 'c', 'd', 'e'), '0', false],
    ['a label longer than 14 characters', opts('Off', 'A rather long label'), '0', false],
    ['a label of exactly 14 characters', opts('Off', 'Keyboard&mouse'), '1', true],
    ['no options', [], '', false],
  ];
  it.each(cases)('%s', (_, options, value, segmented) => expect(choiceIsSegmented(options, value)).toBe(segmented));
});

describe('settings pages', () => {
  const cases: [string, boolean, boolean, string][] = [
    ['general', false, false, 'general'],
    ['system', false, false, 'system'],
    ['ai', false, false, 'ai'],
    ['graphics', false, true, 'no-root'],
    ['controls', true, false, 'controls'],
    ['csp_all', true, false, 'csp-card'],
    ['csp_all', true, true, 'view'],
    ['audio', true, false, 'view'],
    ['nonsense', true, false, 'view'],
    ['nonsense', false, false, 'no-root'],
  ];
  it.each(cases)('%s (ready %s, patch %s) shows %s', (tab, ready, csp, area) =>
    expect(pageArea(tab, ready, csp)).toBe(area),
  );

  it('an unknown page shows the first heading; restore counts in words', () => {
    expect(currentEntry('nonsense').label).toBe('General');
    expect(currentEntry('csp_perf').subtitle).toBe('CSP options that trade looks for frames.');
    expect(restoredText(1)).toBe('Restored 1 file.');
    expect(restoredText(0)).toBe('Restored 0 files.');
    expect(restoredText(12)).toBe('Restored 12 files.');
  });
});

describe('module labels', () => {
  it.each([
    ['grass_fx', 'Grass FX'],
    ['gamepad_fx', 'Gamepad FX'],
    ['ffb_tweaks', 'FFB Tweaks'],
    ['neck', 'Neck'],
    ['Lighting FX', 'Lighting FX'],
    ['weird_Name', 'weird_Name'],
  ])('%s reads %s', (name, label) => expect(moduleLabel(name)).toBe(label));
});
