import { describe, expect, it } from 'vitest';
import {
  formatBytes,
  formatClock,
  formatDuration,
  formatFps,
  formatHour,
  formatLapTime,
  formatTrackLength,
  isDriftTrack,
  layoutDriftScore,
  prettyId,
  trackDriftScore,
} from './format';
import type { Layout } from './types';

type Fn = (v: never) => unknown;
const table: [string, Fn, unknown, unknown][] = [
  ['formatClock', formatClock, 0, '—'],
  ['formatClock', formatClock, -5, '—'],
  ['formatClock', formatClock, undefined, '—'],
  ['formatClock', formatClock, 59, '0:59'],
  ['formatClock', formatClock, 59.9, '0:59'],
  ['formatClock', formatClock, 600, '10:00'],
  ['formatClock', formatClock, 3725, '1:02:05'],
  ['formatLapTime', formatLapTime, 83456, '1:23.456'],
  ['formatLapTime', formatLapTime, 5007, '0:05.007'],
  ['formatLapTime', formatLapTime, 0, '—'],
  ['formatLapTime', formatLapTime, null, '—'],
  ['formatDuration', formatDuration, 0, '0s'],
  ['formatDuration', formatDuration, 42, '42s'],
  ['formatDuration', formatDuration, 61, '1m 1s'],
  ['formatDuration', formatDuration, 3661, '1h 1m'],
  ['formatTrackLength', formatTrackLength, '5400', '5.40 km'],
  ['formatTrackLength', formatTrackLength, '100', '0.10 km'],
  ['formatTrackLength', formatTrackLength, '5,4', '5.4 km'],
  ['formatTrackLength', formatTrackLength, '5.4', '5.4 km'],
  ['formatTrackLength', formatTrackLength, ' 5.4 km ', '5.4 km'],
  ['formatTrackLength', formatTrackLength, '', null],
  ['formatTrackLength', formatTrackLength, undefined, null],
  ['formatHour', formatHour, 14.5, '14:30'],
  ['formatHour', formatHour, 8, '08:00'],
  ['formatHour', formatHour, 14.999, '15:00'],
  ['formatFps', formatFps, 59.6, '60'],
  ['formatFps', formatFps, 0, '—'],
  ['formatFps', formatFps, Number.NaN, '—'],
  ['formatFps', formatFps, Number.POSITIVE_INFINITY, '—'],
  ['formatBytes', formatBytes, 10, '1 KB'],
  ['formatBytes', formatBytes, 1536, '2 KB'],
  ['formatBytes', formatBytes, 5_242_880, '5 MB'],
  ['formatBytes', formatBytes, 3_221_225_472, '3.0 GB'],
  ['prettyId', prettyId, 'ks_toyota_ae86_drift', 'Toyota Ae86 Drift'],
  ['prettyId', prettyId, 'ks_nordschleife-drift', 'Nordschleife · Drift'],
  ['prettyId', prettyId, 'a-b-c', 'A-B · C'],
  ['prettyId', prettyId, '-x', '-X'],
  ['prettyId', prettyId, 'my__car', 'My Car'],
];

describe('formatters', () => {
  it.each(table)('%s(%j)', (_name, fn, input, expected) => {
    expect(fn(input as never)).toBe(expected);
  });
});

const layout = (layout_id: string, name: string, tags: string[] = []): Layout => ({ layout_id, name, tags });

describe('drift ratings', () => {
  it('rates layouts by id and name, then by tags', () => {
    expect(layoutDriftScore(layout('drift', 'Long'))).toBe(2);
    expect(layoutDriftScore(layout('', 'DRIFT Park'))).toBe(2);
    expect(layoutDriftScore(layout('gp', 'GP', ['circuit', '#Drifting']))).toBe(1);
    expect(layoutDriftScore(layout('gp', 'GP', ['circuit']))).toBe(0);
    expect(layoutDriftScore({ layout_id: 'x', name: 'y', tags: null })).toBe(0);
  });

  it('rates tracks: a drift layout beats a drift id, which beats a drift tag', () => {
    const cases = [
      { id: 'ks_drift_park', layouts: [layout('', 'Park')], score: 2 },
      { id: 'ks_vallelunga', layouts: [layout('club', 'Club'), layout('drift', 'Drift')], score: 3 },
      { id: 'drift_city', layouts: [layout('', 'Drift city')], score: 3 },
      { id: 'ks_silverstone', layouts: [layout('gp', 'GP', ['drift'])], score: 1 },
      { id: 'ks_monza', layouts: [], score: 0 },
    ];
    for (const c of cases) {
      expect(trackDriftScore(c), c.id).toBe(c.score);
      expect(isDriftTrack(c), c.id).toBe(c.score > 0);
    }
  });
});
