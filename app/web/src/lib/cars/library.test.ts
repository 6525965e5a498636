import { describe, expect, it } from 'vitest';
import type { Car, Track } from '../types';
import { layoutFullName, layoutLabel, shownTracks, trackTitle } from '../tracks/tracks';
import { brandsOf, carProblemCount, powerOf, shownCars } from './cars';

const car = (id: string, name: string, brand: string | null, bhp: string | null, drift = false): Car => ({ id, name, brand, bhp, drift, skins: [] });
const cars = [
  car('a_one', 'Alpha One', 'Zeta', '380 bhp', true),
  car('b_two', 'Beta Two', 'alpha', '420bhp'),
  car('c_three', 'Gamma', 'Zeta', null, true),
  car('d_four', 'Delta', null, '150 hp (est.)'),
  car('e_five', 'Eps', 'Nissan', 'n/a'),
];
const ids = (list: { id: string }[]) => list.map((x) => x.id);

describe('cars', () => {
  it.each([
    ['all by name keeps the scan order', 'all', '', '', 'name', ['a_one', 'b_two', 'c_three', 'd_four', 'e_five']],
    ['drift only', 'drift', '', '', 'name', ['a_one', 'c_three']],
    ['power: 420bhp above 380 bhp, no power last', 'all', '', '', 'power', ['b_two', 'a_one', 'd_four', 'c_three', 'e_five']],
    ['brand by locale, then name; missing brand last', 'all', '', '', 'brand', ['b_two', 'e_five', 'a_one', 'c_three', 'd_four']],
    ['a brand', 'all', 'Zeta', '', 'name', ['a_one', 'c_three']],
    ['a brand in lower case finds cars whose names lack it', 'all', '', '  NISSAN ', 'name', ['e_five']],
    ['the id', 'all', '', 'd_fo', 'name', ['d_four']],
    ['nothing matches', 'drift', '', 'beta', 'name', []],
  ] as const)('%s', (_, filter, brand, q, sort, want) => {
    expect(ids(shownCars(cars, filter, brand, q, sort))).toEqual(want);
  });

  it('reads power and lists brands in code order', () => {
    expect([powerOf('420bhp'), powerOf('380 bhp'), powerOf(null), powerOf('n/a'), powerOf('1.5')]).toEqual([420, 380, 0, 0, 1.5]);
    expect(brandsOf(cars)).toEqual(['Nissan', 'Zeta', 'alpha']);
  });

  it('counts the car folders the scan could not read, in either path form', () => {
    const problems = [
      { path: '/games/ac/content/cars/broken_one/ui/ui_car.json', message: 'x' },
      { path: 'C:\\AC\\content\\cars\\broken_two', message: 'x' },
      { path: '/games/ac/content/tracks/broken_track/ui', message: 'x' },
    ];
    expect([carProblemCount(problems), carProblemCount([]), carProblemCount(undefined)]).toEqual([2, 0, 0]);
  });
});

const track = (id: string, layouts: [string, string, string?, string[]?][]): Track => ({
  id,
  layouts: layouts.map(([layout_id, name, country, tags]) => ({ layout_id, name, country, tags })),
});

describe('tracks', () => {
  const tracks = [
    track('monza', [['', 'Monza', 'Italy']]),
    track('tag_only', [['', 'Tagged', 'Japan', ['Drift']]]),
    track('ebisu_drift', [['', 'Ebisu', 'Japan']]),
    track('park', [['gp', 'Park - GP', 'Latvia'], ['drift', 'Park - DRIFT', 'Latvia']]),
  ];
  it.each([
    ['drift first: named layout, then folder id, then tag, then the rest', '', true, ['park', 'ebisu_drift', 'tag_only', 'monza']],
    ['off keeps the scan order', '', false, ['monza', 'tag_only', 'ebisu_drift', 'park']],
    ['a country in lower case', ' latvia', false, ['park']],
    ['a layout name', 'ebis', true, ['ebisu_drift']],
  ] as const)('%s', (_, q, first, want) => {
    expect(ids(shownTracks(tracks, q, first))).toEqual(want);
  });

  it.each([
    ['Park - GP', 'gp', 'Park', 'GP', 'Park · GP'],
    ['Nordschleife - Touristenfahrten - Night', 'x', 'Nordschleife', 'Touristenfahrten - Night', 'Nordschleife · Touristenfahrten - Night'],
    ['Monza', 'monza_1966', 'Monza', 'monza_1966', 'Monza · monza_1966'],
    ['Monza', '', 'Monza', 'Main', 'Monza · Main'],
    // A layout without a name of its own, named after its folders: the same words on every screen.
    ['Ks Imola 4 (gp)', 'gp', 'Ks Imola 4', 'gp', 'Ks Imola 4 · gp'],
    ['(gp)', 'gp', '(gp)', 'gp', '(gp) · gp'],
  ])('names %s', (name, layout_id, title, label, full) => {
    const layout = { name, layout_id };
    expect([trackTitle(layout), layoutLabel(layout), layoutFullName({ layouts: [layout, layout] }, layout)]).toEqual([title, label, full]);
    expect(layoutFullName({ layouts: [layout] }, layout)).toBe(title);
  });
});

describe('grid blocks', () => {
  it('cuts the cards into blocks of whole rows, each knowing its first index', async () => {
    const { inBlocks } = await import('./grow');
    const items = Array.from({ length: 7 }, (_, i) => i);
    expect(inBlocks(items, 3)).toEqual([
      { start: 0, items: [0, 1, 2] },
      { start: 3, items: [3, 4, 5] },
      { start: 6, items: [6] },
    ]);
    expect(inBlocks([], 3)).toEqual([]);
    // A grid not laid out yet reports no columns: one card a block rather than an endless loop.
    expect(inBlocks(items, 0)).toHaveLength(7);
  });

  it('tells which blocks are near the view as they come and go; a block taken off keeps its last state', async () => {
    const { nearBlocks } = await import('./grow');
    let report: ((entries: { target: Element; isIntersecting: boolean }[]) => void) | null = null;
    const options: IntersectionObserverInit[] = [];
    const watched = new Set<Element>();
    class FakeObserver {
      constructor(cb: typeof report, init: IntersectionObserverInit) {
        report = cb;
        options.push(init);
      }
      observe(el: Element) { watched.add(el); }
      unobserve(el: Element) { watched.delete(el); }
      disconnect() {}
    }
    const real = globalThis.IntersectionObserver;
    globalThis.IntersectionObserver = FakeObserver as unknown as typeof IntersectionObserver;
    try {
      const near = new Map<number, boolean>();
      const watch = nearBlocks('1200px 0px', (key, on) => near.set(key, on));
      const grid = document.createElement('div');
      const [a, b] = [document.createElement('div'), document.createElement('div')];
      grid.append(a, b);
      watch(0)(a);
      const stopB = watch(24)(b);
      // One observer for the grid, watching its blocks with the margin.
      expect(options).toEqual([{ root: grid, rootMargin: '1200px 0px' }]);
      expect(watched).toEqual(new Set([a, b]));
      report!([{ target: a, isIntersecting: true }, { target: b, isIntersecting: false }]);
      expect([...near]).toEqual([[0, true], [24, false]]);
      report!([{ target: b, isIntersecting: true }, { target: a, isIntersecting: false }]);
      expect([...near]).toEqual([[0, false], [24, true]]);
      // Attached again as the grid grows: no moment without pictures in between.
      stopB?.();
      expect(watched).toEqual(new Set([a]));
      expect(near.get(24)).toBe(true);
      watch(24)(b);
      expect(watched).toEqual(new Set([a, b]));
      // A grid made anew (a search that matched nothing, then cleared) is watched by an observer of
      // its own; the first one stops.
      const again = document.createElement('div');
      const c = document.createElement('div');
      again.append(c);
      watch(0)(c);
      expect(options.at(-1)).toEqual({ root: again, rootMargin: '1200px 0px' });
      report!([{ target: c, isIntersecting: true }]);
      expect(near.get(0)).toBe(true);
    } finally {
      globalThis.IntersectionObserver = real;
    }
    // Without the observer every block counts as near.
    const near = new Map<number, boolean>();
    nearBlocks('0px', (key, on) => near.set(key, on))(5)(document.createElement('div'));
    expect([...near]).toEqual([[5, true]]);
  });

  it('asks pictures at the device pixels they cover, rounded up to the host fixed widths', async () => {
    const { pictureWidth } = await import('./grow');
    const cases: [number, number, number | undefined][] = [
      [36, 1, 128], // a badge
      [36, 2, 128],
      [128.5, 1, 256],
      [260, 1, 384], // the narrowest card
      [260, 2, 768], // the same on a screen of two device pixels to a CSS pixel
      [326, 1.25, 512],
      [384, 2, 768],
      [384.5, 2, 1024],
      [768, 2, 1536],
      [800, 2, undefined], // wider than any: the original
      [300, 0, 384], // no ratio known: one to one
    ];
    expect(cases.map(([css, ratio]) => [css, ratio, pictureWidth(css, ratio)])).toEqual(cases);
  });

  it('reports the columns of a grid and their width', async () => {
    const { gridColumns } = await import('./grow');
    const grid = document.createElement('div');
    grid.style.gridTemplateColumns = '301.5px 301.5px 301.5px';
    document.body.append(grid);
    const seen: [number, number][] = [];
    gridColumns(grid, (n, w) => seen.push([n, w]));
    grid.remove();
    expect(seen[0]).toEqual([3, 301.5]);
  });

  it('fetches and decodes a picture as it is put in; one without an address has none', async () => {
    const { pictureAhead } = await import('./grow');
    const decoded: string[] = [];
    const picture = (src?: string, fails = false) => {
      const img = document.createElement('img');
      if (src) img.src = src;
      img.decode = () => (decoded.push(img.src), fails ? Promise.reject(new Error('unreadable')) : Promise.resolve());
      return img;
    };
    const ok = picture();
    pictureAhead('asset://localhost/a.png')(ok);
    // A car that lost its preview: the picture's old address goes, nothing is decoded.
    const gone = picture('asset://localhost/old.png');
    pictureAhead(null)(gone);
    // An unreadable file is a missing picture, not an error.
    const broken = picture(undefined, true);
    pictureAhead('asset://localhost/broken.png')(broken);
    await Promise.resolve();
    expect([ok.getAttribute('src'), gone.hasAttribute('src'), decoded]).toEqual([
      'asset://localhost/a.png',
      false,
      ['asset://localhost/a.png', 'asset://localhost/broken.png'],
    ]);
  });
});
