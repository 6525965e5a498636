import { describe, expect, it } from 'vitest';
import type { Car } from '../types';
import {
  COUNTRY_LABEL_MAX,
  ContentMatch,
  carSpecs,
  chooseCar,
  contentDownloads,
  cspRequirement,
  defaultFilters,
  ellipsized,
  filterServers,
  formatGrip,
  formatJoinedAgo,
  formatServerTime,
  isFull,
  isNewerVersion,
  joinBlockReason,
  keyedRows,
  noDownloadNames,
  outdatedCars,
  pageCount,
  pageRange,
  pagerItems,
  pingQuality,
  pingTargets,
  readFavourites,
  readFilters,
  serverCars,
  sortServers,
  sortUsesPings,
  type JoinState,
  type LobbyServer,
  type ListContext,
  type ServerCar,
} from './servers';

const srv = (i: number, over: Partial<LobbyServer> = {}): LobbyServer => ({
  ip: '10.0.0.1',
  cport: 8000 + i,
  name: `Server ${i}`,
  display_name: `Server ${i}`,
  clients: 1,
  maxclients: 10,
  track_id: 'ks_drag',
  cars: ['bmw_m3'],
  country: ['Germany', 'DE'],
  drift: true,
  pass: false,
  ...over,
});
const ctx = (over: Partial<ListContext> = {}): ListContext => ({
  favs: [],
  recent: {},
  pings: {},
  match: new ContentMatch(null),
  ...over,
});
const car = (id: string, over: Partial<Car> & { version?: string } = {}): Car => ({ id, name: id.toUpperCase(), skins: [], drift: false, ...over });

describe('filters', () => {
  const list = [
    srv(1, { drift: false }),
    srv(2, { clients: 0 }),
    srv(3, { pass: true }),
    srv(4, { name: 'Night Touge', display_name: 'Night Touge' }),
    srv(5, { country: ['France', 'FR'] }),
  ];
  it('applies each filter, and recent wins over favs and every other filter', () => {
    const keys = (f: Partial<typeof defaultFilters>, c = ctx()) =>
      filterServers(list, { ...defaultFilters, ...f }, c).map((s) => s.cport - 8000);
    expect(keys({})).toEqual([4, 5]);
    expect(keys({ q: ' TOUGE ' })).toEqual([4]);
    expect(keys({ region: 'FR' })).toEqual([5]);
    expect(keys({ drift: false, players: false, noPass: false })).toEqual([1, 2, 3, 4, 5]);
    const recent = { '10.0.0.1:8001': 5, '10.0.0.1:8003': 9 };
    const both = ctx({ recent, favs: ['10.0.0.1:8002'] });
    expect(keys({ recent: true, favs: true, q: 'zzz', region: 'US' }, both)).toEqual([1, 3]);
    expect(keys({ favs: true, q: 'zzz' }, both)).toEqual([2]);
    expect(filterServers(null, defaultFilters, ctx())).toEqual([]);
  });
  it('counts a server ready only with its track and an installed car', () => {
    const match = new ContentMatch({
      cars: [car('BMW_M3')],
      tracks: [{ id: 'ks_drag', layouts: [{ layout_id: '', name: 'Drag' }] } as never],
    });
    expect(match.ready(srv(1))).toBe(true);
    expect(match.ready(srv(1, { cars: ['other'] }))).toBe(false);
    expect(match.ready(srv(1, { track_id: 'missing' }))).toBe(false);
  });
  it('never counts maxclients 0 as full', () => {
    expect(isFull({ clients: 5, maxclients: 0 })).toBe(false);
    expect(isFull({ clients: 10, maxclients: 10 })).toBe(true);
  });
  it('reads a broken stored record or favourites as the defaults', () => {
    expect(readFilters(null)).toEqual(defaultFilters);
    expect(readFilters([1])).toEqual(defaultFilters);
    expect(readFilters({ drift: 'yes', q: 3, sort: 'bogus', favs: true })).toEqual({ ...defaultFilters, favs: true });
    expect(readFavourites({ a: 1 })).toEqual([]);
    expect(readFavourites(['a:1', 2])).toEqual(['a:1']);
  });
});

describe('sorting', () => {
  const a = srv(1, { clients: 5 });
  const b = srv(2, { clients: 5 });
  const c = srv(3, { clients: 9, display_name: 'alpha' });
  const pings = { '10.0.0.1:8001': null, '10.0.0.1:8002': 40, '10.0.0.1:8003': 200 } as Record<string, number | null>;
  const order = (sort: string, extra: Partial<ListContext> = {}, recent = false) =>
    sortServers([a, b, c], { ...defaultFilters, sort, recent }, ctx({ pings, ...extra })).map((s) => s.cport - 8000);
  it.each([
    ['players', [3, 2, 1]],
    ['ping', [2, 3, 1]],
    ['free', [1, 2, 3]],
    ['name', [3, 1, 2]],
  ])('%s', (sort, want) => expect(order(sort)).toEqual(want));
  it('orders a filtered part of a list by name through the whole list', () => {
    const list = ['delta', 'Alpha', 'charlie', 'bravo', 'alpha'].map((n, i) => srv(i, { display_name: n }));
    const f = { ...defaultFilters, sort: 'name' };
    const names = (shown: LobbyServer[], whole?: LobbyServer[]) => sortServers(shown, f, ctx(), whole).map((s) => s.display_name);
    expect(names(list, list)).toEqual(['alpha', 'Alpha', 'bravo', 'charlie', 'delta'].sort(new Intl.Collator().compare));
    expect(names([list[0], list[3], list[1]], list)).toEqual(['Alpha', 'bravo', 'delta']);
    expect(names([list[2], list[0]])).toEqual(['charlie', 'delta']);
  });
  it('uses the pings only under the orders by players and by ping', () => {
    expect([true, false].flatMap((recent) => ['players', 'ping', 'free', 'name'].map((sort) => sortUsesPings({ recent, sort })))).toEqual([
      false, false, false, false, true, true, false, false,
    ]);
  });
  it('orders recent servers by join time, newest first, whatever the sort', () => {
    expect(order('name', { recent: { '10.0.0.1:8001': 1, '10.0.0.1:8002': 3, '10.0.0.1:8003': 2 } }, true)).toEqual([2, 3, 1]);
  });
});

describe('pages', () => {
  it('gives 41 servers two pages, the second reading 41–41 of 41', () => {
    expect(pageCount(41)).toBe(2);
    expect(pageCount(0)).toBe(1);
    expect(pageRange(1, 41)).toBe('41–41 of 41');
    expect(pageRange(1, 1234)).toBe('41–80 of 1,234');
  });
  it.each([
    [10, 5, [0, 'gap', 3, 4, 5, 6, 7, 'gap', 9]],
    [10, 0, [0, 1, 2, 'gap', 9]],
    [2, 1, [0, 1]],
    [1, 0, [0]],
  ])('pagerItems(%i, %i)', (pages, current, want) => expect(pagerItems(pages, current)).toEqual(want));
  it('keys a server the lobby lists twice apart', () => {
    const rows = keyedRows([srv(1), srv(2), srv(1), srv(1)]);
    expect(rows.map((r) => r.id)).toEqual(['10.0.0.1:8001', '10.0.0.1:8002', '10.0.0.1:8001#1', '10.0.0.1:8001#2']);
    expect(rows[2].key).toBe('10.0.0.1:8001');
  });
  it('pings only servers not pinged yet, at most 120', () => {
    const page = Array.from({ length: 130 }, (_, i) => srv(i));
    expect(pingTargets(page, new Set(['10.0.0.1:8000'])).length).toBe(120);
    expect(pingTargets(page, new Set())[0].cport).toBe(8000);
  });
});

describe('small texts', () => {
  it.each([
    [null, null],
    [59, 'good'],
    [60, 'mid'],
    [139, 'mid'],
    [140, 'bad'],
  ])('pingQuality(%s)', (ms, q) => expect(pingQuality(ms)).toBe(q));
  const now = 1_000_000_000_000;
  it.each([
    [now - 10_000, '1 min ago'],
    [now - 59 * 60_000, '59 min ago'],
    [now - 90 * 60_000, '2 h ago'],
    [now - 30 * 3600_000, '1 d ago'],
    [now - 60 * 3600_000, '3 d ago'],
  ])('formatJoinedAgo(%s)', (at, want) => expect(formatJoinedAgo(at, now)).toBe(want));
  it.each([
    [0, '13:00'],
    [-16, '12:00'],
    [8, '13:30'],
    [-80, '08:00'],
  ])('formatServerTime(%s)', (v, want) => expect(formatServerTime(v)).toBe(want));
  it.each([
    [0.95, '95%'],
    [96, '96%'],
    [1, '100%'],
    [null, '—'],
  ])('formatGrip(%s)', (g, want) => expect(formatGrip(g)).toBe(want));
  it.each([
    ['Italy', 'Italy'],
    ['x'.repeat(24), 'x'.repeat(24)],
    ['Republic of the United Lands of Somewhere Far Away', 'Republic of the United…'],
    ['Ä'.repeat(24) + '🏁🏁', 'Ä'.repeat(23) + '…'],
  ])('ellipsized(%s)', (name, want) => expect(ellipsized(name, COUNTRY_LABEL_MAX)).toBe(want));
  it('cleans car specs and keeps values with digits', () => {
    expect(carSpecs({ bhp: ' 420bhp  ', torque: 'n/a', weight: '1 450 kg', pwratio: null })).toEqual([
      { label: 'Power', value: '420 bhp' },
      { label: 'Weight', value: '1 450 kg' },
    ]);
  });
  it.each([
    ['1.10', '1.9', true],
    ['v1.1', '1.0', true],
    ['1.2', '1.2.0', false],
    ['1.2.0', '1.2', false],
    ['1.0', '', false],
    ['1.0', null, false],
    ['1.0', '1.1', false],
    ['2.0b', 'V1.9', true],
  ])('isNewerVersion(%s, %s)', (a, b, want) => expect(isNewerVersion(a, b)).toBe(want));
});

describe('server cars and joining', () => {
  const cars = [car('bmw_m3', { version: '1.0' }), car('ks_mazda')];
  const slots = [
    { Model: 'ks_mazda', Skin: 'red', IsConnected: true },
    { Model: 'ks_mazda', Skin: 'blue', IsConnected: false },
    { Model: 'rx7', Skin: 'x', IsConnected: false },
  ];
  it('takes the cars from the slot models when the lobby lists none, counting a car in two slots', () => {
    const list = serverCars([], slots, cars);
    expect(list.map((c) => [c.id, c.total, c.free, c.freeSkin, !!c.local])).toEqual([
      ['ks_mazda', 2, 1, 'blue', true],
      ['rx7', 1, 1, 'x', false],
    ]);
    expect(chooseCar(list, null, true)).toBe('ks_mazda');
    expect(chooseCar(list, 'rx7', true)).toBe('rx7');
    expect(chooseCar(serverCars(['rx7'], null, cars), null, false)).toBeNull();
    // A free slot whose skin the server leaves empty asks for no skin (an empty name cannot be joined with).
    expect(serverCars(['ks_mazda'], [{ Model: 'ks_mazda', Skin: '', IsConnected: false }], cars)[0].freeSkin).toBeNull();
  });
  it('lists downloads with an outdated car marked as an update and items without a url by name', () => {
    const shared = {
      items: [
        { kind: 'track', id: 'pk_touge', url: 'https://x/track.zip' },
        { kind: 'car', id: 'BMW_M3', version: 'v1.1', url: 'https://x/bmw.zip' },
        { kind: 'car', id: 'rx7', url: 'https://x/rx7.zip' },
        { kind: 'car', id: 'silvia' },
      ],
    };
    const outdated = outdatedCars(shared, cars);
    expect(outdated).toEqual([{ id: 'BMW_M3', version: 'v1.1' }]);
    expect(outdatedCars({ items: [{ kind: 'car', id: 'ks_mazda', version: '2' }] }, cars)).toEqual([]);
    const needs = { trackId: 'pk_touge', trackMissing: true, missingCars: ['rx7', 'silvia'], outdated: ['BMW_M3'], shared };
    expect(contentDownloads(needs)).toEqual([
      { url: 'https://x/track.zip', label: 'Track: Pk Touge' },
      { url: 'https://x/rx7.zip', label: 'Car: rx7' },
      { url: 'https://x/bmw.zip', label: 'Car: BMW_M3 (update)' },
    ]);
    expect(noDownloadNames(needs)).toEqual(['silvia']);
    expect(contentDownloads({ ...needs, shared: null })).toEqual([]);
    expect(noDownloadNames({ ...needs, shared: { items: [] } })).toEqual(['Pk Touge', 'rx7', 'silvia']);
  });
  it.each([
    [null, false, null, null],
    [2000, false, null, 'Needs Custom Shaders Patch'],
    [2000, true, 1900, 'Needs a newer Custom Shaders Patch (build 2000+, you have 1900)'],
    [2000, true, null, null],
    [2000, true, 2100, null],
  ])('cspRequirement(%s, %s, %s)', (build, has, installed, want) => expect(cspRequirement(build, has, installed)).toBe(want));
  it('gives the join block reasons in their order', () => {
    const ok: ServerCar = { id: 'a', local: cars[0], total: 1, free: 1, freeSkin: null };
    const base: JoinState = { trackMissing: false, chosen: ok, hasSlots: true, clients: 1, maxclients: 10, pass: false, password: '' };
    const steps: [Partial<JoinState>, string | null][] = [
      [{ trackMissing: true, chosen: null }, 'The track is not installed.'],
      [{ chosen: null, clients: 10 }, "None of this server's cars is installed."],
      [{ chosen: { ...ok, local: null }, clients: 10 }, 'This car is not installed.'],
      [{ chosen: { ...ok, free: 0 }, clients: 10 }, 'No free slot for this car.'],
      [{ clients: 10, pass: true }, 'The server is full.'],
      [{ clients: 5, maxclients: 0, pass: true }, 'Enter the server password.'],
      [{ pass: true, password: 'x' }, null],
    ];
    for (const [over, want] of steps) expect(joinBlockReason({ ...base, ...over })).toBe(want);
  });
});
