import { describe, expect, it } from 'vitest';
import type { Summary } from '../analysis/charts';
import {
  barLayout,
  barReadoutLeft,
  barSeries,
  detailLine,
  groupRows,
  groupCells,
  metricOf,
  progressTotals,
  recentCells,
  type HistoryEntry,
} from './progress';

const summary = (over: Partial<Summary> = {}): Summary => ({
  seconds: 300,
  distance_km: 4.4,
  top_speed: 120,
  max_angle: 55,
  avg_drift_angle: 31.6,
  drift_seconds: 95.4,
  drift_share: 0.3,
  longest_drift: 6.2,
  drifts: 12,
  angle_ok: true,
  ...over,
});

let clock = 1_700_000_000;
const entry = (over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  at: clock--,
  car_id: 'ks_toyota_ae86_drift',
  car_name: 'Toyota AE86 Drift',
  track_id: 'drift',
  track_name: 'Drift',
  mode: 'practice',
  duration_secs: 600,
  drift: null,
  fps: null,
  summary: summary(),
  ...over,
});

describe('progress overview', () => {
  it('totals: a drive without a summary counts as a session and time driven only', () => {
    const t = progressTotals([
      entry({ drift: { points: 12345, combos: 3, levels: 1 } }),
      entry({ summary: null, duration_secs: 3000 }),
      entry({ summary: summary({ drift_seconds: 30.2, distance_km: 1.2 }) }),
    ]);
    expect(t).toEqual({ sessions: 3, driven: '1h 10m', drifting: '2m 6s', distance: '6 km', bestScore: '12,345' });
  });

  it('only free-roam drives: no best score, and the points metric has no bars', () => {
    const list = [entry(), entry({ summary: null })];
    expect(progressTotals(list).bestScore).toBe('—');
    expect(barSeries(list, metricOf('points'))).toEqual([]);
  });

  it('drives without recordings: drift time and distance are unknown, not zero', () => {
    const none = progressTotals([entry({ summary: null, duration_secs: 600 }), entry({ summary: null })]);
    expect([none.drifting, none.distance, none.driven]).toEqual(['—', '—', none.driven]);
    expect(none.driven).not.toBe('—');
    expect([progressTotals([]).drifting, progressTotals([]).distance]).toEqual(['—', '—']);
    // A recording whose angles were unusable still measured the distance.
    const speedOnly = progressTotals([entry({ summary: summary({ angle_ok: false, drift_seconds: 0, distance_km: 2.6 }) })]);
    expect([speedOnly.drifting, speedOnly.distance]).toEqual(['—', '3 km']);
  });

  it('metric values: no drift bar without a summary, no angle bar without usable angles or drift', () => {
    const list = [
      entry({ summary: null }),
      entry({ summary: summary({ angle_ok: false, drift_seconds: 0, avg_drift_angle: 0 }) }),
      entry({ summary: summary({ drift_seconds: 0 }) }),
      entry({ drift: { points: 800, combos: 1, levels: 0 } }),
    ];
    const values = (id: 'drift' | 'angle' | 'points') => barSeries(list, metricOf(id)).map((b) => b.value);
    expect(values('drift')).toEqual([95.4, 0, 0]);
    expect(values('angle')).toEqual([31.6]);
    expect(values('points')).toEqual([800]);
    expect(metricOf('drift').format(95.4)).toBe('1m 35s');
    expect(metricOf('angle').format(31.6)).toBe('32°');
    expect(metricOf('points').format(1234567)).toBe('1,234,567');
  });

  it('45 drives: the 30 newest with a value as bars, oldest on the left', () => {
    const list = Array.from({ length: 45 }, (_, i) => entry({ summary: i === 3 ? null : summary({ drift_seconds: i }) }));
    const bars = barSeries(list, metricOf('drift'));
    expect(bars).toHaveLength(30);
    expect(bars.at(-1)!.value).toBe(0);
    expect(bars[0].value).toBe(30);
    expect(bars.map((b) => b.value)).not.toContain(3);
  });

  it('bars: scaled to the largest, 36 px wide at most, a tiny value still 2 px tall', () => {
    const bars = barLayout([100, 50, 0.01], 716);
    expect(bars.map((b) => b.x)).toEqual([9, 9 + 700 / 3, 9 + 1400 / 3]);
    expect(bars.map((b) => b.width)).toEqual([36, 36, 36]);
    expect(bars.map((b) => b.height)).toEqual([160, 80, 2]);
    expect(bars[0].d).toBe('M9,172V16Q9,12 13,12H41Q45,12 45,16V172Z');
    // Many bars on a narrow chart share the width; values under 1 are scaled against 1.
    const narrow = barLayout(new Array(30).fill(0.5), 316);
    expect(narrow[0].width).toBe(8);
    expect(narrow[0].height).toBe(80);
    expect(barLayout([], 700)).toEqual([]);
    expect(barReadoutLeft(700, 690)).toBe(520);
    expect(barReadoutLeft(700, 20)).toBe(0);
  });

  it('groups by name, by id where the name is empty; a renamed car forms two groups', () => {
    const list = [
      entry({ car_id: 'a', car_name: '' }),
      entry({ car_id: 'b', car_name: 'Silvia', drift: { points: 900, combos: 1, levels: 1 } }),
      entry({ car_id: 'b', car_name: 'Silvia S15', summary: summary({ drift_seconds: 200 }) }),
      entry({ car_id: 'b', car_name: 'Silvia', summary: summary({ angle_ok: false, avg_drift_angle: 80 }) }),
      entry({ car_id: 'a', car_name: '', summary: null }),
      entry({ car_id: 'c', car_name: 'AE86' }),
    ];
    const rows = groupRows(list, 'car');
    expect(rows.map((r) => [r.name, r.sessions])).toEqual([
      ['a', 2],
      ['Silvia', 2],
      ['Silvia S15', 1],
      ['AE86', 1],
    ]);
    expect(groupCells(rows[1])).toEqual(['2', '1m 35s', '32°', '900']);
    expect(groupCells(rows[2])).toEqual(['1', '3m 20s', '32°', '—']);
    expect(groupCells({ name: 'x', sessions: 1, mostDrift: 0, bestAngle: 0, bestPoints: 0 })).toEqual(['1', '—', '—', '—']);
    expect(groupRows(list, 'track')).toEqual([{ name: 'Drift', sessions: 6, mostDrift: 200, bestAngle: 31.6, bestPoints: 900 }]);
  });

  it('shows the eight groups with the most drives', () => {
    const list = Array.from({ length: 12 }, (_, i) => entry({ track_id: `t${i}`, track_name: '' }));
    list.push(entry({ track_id: 't11', track_name: '' }));
    const rows = groupRows(list, 'track');
    expect(rows.map((r) => r.name)).toEqual(['t11', 't0', 't1', 't2', 't3', 't4', 't5', 't6']);
  });

  it('recent rows and the detail line', () => {
    expect(recentCells(entry({ drift: { points: 4321, combos: 7, levels: 3 } }))).toEqual(['1m 35s', '32°', '4,321']);
    expect(recentCells(entry({ summary: summary({ angle_ok: false }) }))).toEqual(['—', '—', '—']);
    expect(recentCells(entry({ summary: summary({ drift_seconds: 0 }) }))).toEqual(['0s', '—', '—']);
    expect(recentCells(entry({ summary: null }))).toEqual(['—', '—', '—']);
    expect(detailLine(entry())).toBe('Drift · 10m 0s');
    expect(detailLine(entry({ drift: { points: 4321, combos: 7, levels: 3 }, fps: { avg: 143.6 } }))).toBe(
      'Drift · 10m 0s · 4,321 drift points · 144 FPS avg',
    );
  });
});
