// The Mods tab's pure parts as tables.
import { describe, expect, it } from 'vitest';
import type { ModItem, ModResult } from '../types';
import {
  driveTargets,
  installButton,
  modChoices,
  modItemPath,
  modVersionText,
  progressFraction,
  progressSource,
  resultsExtras,
  resultsTitle,
  reviewSummary,
} from './mods';

const item = (over: Partial<ModItem> = {}): ModItem => ({ index: 0, kind: 'car', id: 'x', name: 'X', ...over });
const result = (over: Partial<ModResult> = {}): ModResult => ({ index: 0, kind: 'car', id: 'x', name: 'X', ok: true, ...over });

describe('modItemPath', () => {
  it.each([
    [{ kind: 'car', id: 'ks_bmw' }, 'ks_bmw'],
    [{ kind: 'track', id: 'spa' }, 'spa'],
    [{ kind: 'skin', id: 'red', car_id: 'ks_bmw' }, 'ks_bmw/skins/red'],
    [{ kind: 'skin', id: 'red', car_id: null }, '?/skins/red'],
    [{ kind: 'skin', id: 'red', car_id: '' }, '?/skins/red'],
    [{ kind: 'extension', id: 'kirbycam', category: 'chaser' }, 'extension/chaser/kirbycam'],
    [{ kind: 'extension', id: 'tool' }, 'extension/lua/tool'],
    [{ kind: 'app', id: 'hud', category: 'lua' }, 'apps/lua/hud'],
    [{ kind: 'app', id: 'hud' }, 'apps/python/hud'],
  ] as [Partial<ModItem>, string][])('%o → %s', (over, want) => {
    expect(modItemPath(item(over))).toBe(want);
  });
});

describe('modVersionText', () => {
  it.each([
    [null, '1.2', 'New · v1.2'],
    [null, null, 'New'],
    [null, '', 'New'],
    [{ version: '1.2' }, '1.2', 'Already installed (v1.2)'],
    [{ version: '1.0' }, '1.2', 'v1.0 → v1.2'],
    [{ version: null }, '1.2', 'installed → v1.2'],
    [{ version: '1.0' }, null, 'v1.0 → this version'],
    [{}, null, 'installed → this version'],
  ] as [ModItem['existing'], string | null, string][])('existing %o, version %s → %s', (existing, version, want) => {
    expect(modVersionText({ existing, version })).toBe(want);
  });
});

describe('modChoices', () => {
  const labels = (over: Partial<ModItem>) => modChoices(item(over)).map((c) => `${c.label}:${c.action}`);
  it.each([
    [{}, ['Install:install', 'Skip:skip']],
    [{ existing: { version: '1' } }, ['Update:install', 'Clean install:clean', 'Skip:skip']],
    [{ existing: { version: '1' }, problem: 'Broken' }, ['Skip:skip']],
    [{ problem: 'No data folder' }, ['Skip:skip']],
  ] as [Partial<ModItem>, string[]][])('%o', (over, want) => {
    expect(labels(over)).toEqual(want);
  });
});

describe('review header and install button', () => {
  const items = [
    item({ index: 0, size_bytes: 3 * 2 ** 20 }),
    item({ index: 1, size_bytes: 2 ** 20 }),
    item({ index: 2, size_bytes: null, problem: 'bad' }),
  ];
  it.each([
    [{ 0: 'install', 1: 'clean', 2: 'skip' }, '3 found · 2 selected · 4 MB'],
    [{ 0: 'install' }, '3 found · 1 selected · 3 MB'],
    [{ 0: 'skip', 1: 'skip', 2: 'skip' }, '3 found · 0 selected · 1 KB'],
  ] as [Record<number, 'install' | 'clean' | 'skip'>, string][])('%o → %s', (actions, want) => {
    expect(reviewSummary(items, actions)).toBe(want);
  });
  it.each([
    [0, 'Install 0 items', true],
    [1, 'Install 1 item', false],
    [5, 'Install 5 items', false],
  ])('%i selected', (n, label, disabled) => {
    expect(installButton(n)).toEqual({ label, disabled });
  });
});

describe('progress', () => {
  it.each([
    [null, null, 'Please wait'],
    [{ stage: 'extract', source: 'a.zip', done: 5, total: 10 }, 0.5, 'a.zip'],
    [{ stage: 'install', source: 'car', done: 12, total: 10 }, 1, 'car'],
    [{ stage: 'extract', source: '', done: 0, total: 0 }, null, 'Please wait'],
    [{ done: 'x', total: 4 }, null, 'Please wait'],
  ])('%o → %s', (p, fraction, source) => {
    expect(progressFraction(p)).toBe(fraction);
    expect(progressSource(p)).toBe(source);
  });
});

describe('results', () => {
  it.each([
    [[result(), result({ kind: 'track' })], 'All set', { addon: false, app: false, drive: true }],
    [[result({ kind: 'skin', ok: false }), result({ kind: 'extension' })], '1 of 2 installed', { addon: true, app: false, drive: false }],
    [[result({ kind: 'app' }), result({ kind: 'car', ok: false })], '1 of 2 installed', { addon: false, app: true, drive: false }],
    [[result({ kind: 'extension', ok: false })], '0 of 1 installed', { addon: false, app: false, drive: false }],
  ] as [ModResult[], string, object][])('%#', (results, title, extras) => {
    expect(resultsTitle(results)).toBe(title);
    expect(resultsExtras(results)).toEqual(extras);
  });
  it('drives the first installed car and track', () => {
    const rs = [result({ id: 'bad', ok: false }), result({ id: 'good' }), result({ kind: 'track', id: 'spa' }), result({ id: 'later' })];
    expect(driveTargets(rs)).toEqual({ car: 'good', track: 'spa' });
    expect(driveTargets([result({ kind: 'skin' })])).toEqual({ car: null, track: null });
  });
});
