import { describe, expect, it } from 'vitest';
import {
  angleSeries,
  axisTop,
  bandOf,
  chartHz,
  clockText,
  lineMap,
  mapPick,
  timeTicks,
  traceDuration,
  tracePaths,
  tracePick,
  tracePoints,
  traceReadoutLeft,
  traceX,
  traceY,
  type Recording,
  type TraceFrame,
} from './charts';

const rec = (over: Partial<Recording>): Recording => ({
  hz: 10,
  speed: [],
  angle: [],
  x: [],
  z: [],
  angle_ok: true,
  position_ok: true,
  ...over,
});

describe('time chart', () => {
  it('ten minutes at 10 Hz: 600 points, each the largest of its 10 samples, ticks every 2:00', () => {
    const values = Array.from({ length: 6000 }, (_, i) => (i % 10 === 7 ? 100 + i : i % 10));
    const points = tracePoints(values, 10);
    expect(points).toHaveLength(600);
    expect(points[0]).toEqual({ t: 0, v: 107 });
    expect(points[599]).toEqual({ t: 599, v: 100 + 5997 });
    const d = traceDuration(values.length, 10);
    expect(d).toBe(600);
    expect(timeTicks(d).map(clockText)).toEqual(['0:00', '2:00', '4:00', '6:00', '8:00', '10:00']);
  });

  it.each([
    [30, 10],
    [61, 30],
    [180, 30],
    [181, 60],
    [3600, 600],
    [5400, 900],
    [5401, 1800],
    [4 * 3600, 3600],
  ])('%s s of drive: ticks every %s s', (duration, step) => {
    const ticks = timeTicks(duration);
    expect(ticks[1] - ticks[0]).toBe(step);
    expect(ticks.at(-1)! <= duration && ticks.at(-1)! + step > duration).toBe(true);
  });

  it.each([
    [137, 200],
    [45, 50],
    [0.4, 1],
    [300, 300],
    [1001, 2000],
  ])('a largest value of %s puts the axis top at %s', (max, top) => {
    expect(axisTop([{ t: 0, v: 0 }, { t: 1, v: max }])).toBe(top);
  });

  it('a fixed top stands whatever the values; no values give 1', () => {
    expect(axisTop([{ t: 0, v: 170 }], 90)).toBe(90);
    expect(axisTop([])).toBe(1);
  });

  it('places values in the plot and joins them with one-decimal coordinates', () => {
    const f: TraceFrame = { width: 650, height: 160, duration: 10, top: 200 };
    expect(traceX(f, 0)).toBe(40);
    expect(traceX(f, 10)).toBe(640);
    expect(traceY(f, 0)).toBe(138);
    expect(traceY(f, 200)).toBe(10);
    expect(traceY(f, -5)).toBe(138);
    const { line, area } = tracePaths(f, [
      { t: 0, v: 0 },
      { t: 1 / 3, v: 137 },
    ]);
    expect(line).toBe('M40,138L60,50.3');
    expect(area).toBe('M40,138L60,50.3L60,138L40,138Z');
    expect(tracePaths(f, [])).toEqual({ line: '', area: '' });
  });

  it('hover picks the nearest point in time, the earlier on a tie, nothing outside the drive', () => {
    // 600 px of plot over 10 s: 60 px a second; points every 2 s.
    const f: TraceFrame = { width: 650, height: 160, duration: 10, top: 1 };
    const points = [0, 2, 4, 6, 8].map((t) => ({ t, v: t }));
    const at = (seconds: number) => 40 + seconds * 60;
    expect(tracePick(f, points, at(0))).toBe(0);
    expect(tracePick(f, points, at(2.9))).toBe(1);
    expect(tracePick(f, points, at(3))).toBe(1);
    expect(tracePick(f, points, at(3.1))).toBe(2);
    expect(tracePick(f, points, at(10))).toBe(4);
    expect(tracePick(f, points, at(-0.1))).toBeNull();
    expect(tracePick(f, points, at(10.1))).toBeNull();
    expect(tracePick(f, [], at(1))).toBeNull();
    expect(traceReadoutLeft(650, 630)).toBe(540);
    expect(traceReadoutLeft(650, -20)).toBe(0);
  });

  it.each([0, -10, NaN, Infinity, '10', null, undefined])('a rate of %s is drawn as 10 a second', (hz) => {
    expect(chartHz(hz)).toBe(10);
    // The ticks of 6,000 samples end: ten minutes.
    expect(timeTicks(traceDuration(6000, chartHz(hz)))).toHaveLength(6);
  });

  it('keeps a usable rate', () => {
    expect(chartHz(25)).toBe(25);
    expect(chartHz(0.5)).toBe(0.5);
  });

  it('the angle series: capped at 90, 0 under 20 km/h, as long as the shorter list', () => {
    expect(angleSeries(rec({ speed: [19.9, 20, 80, 50, 60], angle: [40, -35, 120, -90] }))).toEqual([0, 35, 90, 90]);
    expect(angleSeries(rec({ speed: [30], angle: [] }))).toEqual([]);
  });
});

describe('driven line', () => {
  it.each([
    [19, 70, 0],
    [20, 11.9, 0],
    [20, -12, 1],
    [50, 29.9, 1],
    [50, 30, 2],
    [50, -50, 3],
    [NaN, 60, 0],
  ])('%s km/h at %s° is band %s', (speed, angle, band) => {
    expect(bandOf(speed, angle)).toBe(band);
  });

  it('a jump back to the pits breaks the line instead of crossing the map', () => {
    // Along x at 5 units a sample, then 500 units away, then on again.
    const x = [0, 5, 10, 15, 515, 520, 525];
    const map = lineMap(rec({ x, z: x.map(() => 0), speed: x.map(() => 30), angle: x.map(() => 0) }), 600, 300);
    expect(map.segments).toHaveLength(2);
    const starts = map.segments.map((s) => s.d.split('L').length);
    expect(starts).toEqual([4, 3]);
    // The second stroke starts at the sample after the jump.
    expect(map.segments[1].d.startsWith(`M${map.points[4].x},${map.points[4].y}`)).toBe(true);
  });

  it('a change of band starts a stroke from the previous sample; drifts are drawn last', () => {
    const n = 6;
    const map = lineMap(
      rec({
        x: Array.from({ length: n }, (_, i) => i),
        z: Array.from({ length: n }, () => 0),
        speed: Array.from({ length: n }, () => 40),
        angle: [0, 0, 35, 35, 0, 0],
      }),
      600,
      300,
    );
    expect(map.segments.map((s) => s.band)).toEqual([0, 0, 2]);
    const at = (k: number) => `${map.points[k].x},${map.points[k].y}`;
    expect(map.segments[2].d).toBe(`M${at(1)}L${at(2)}L${at(3)}`);
    expect(map.segments[1].d).toBe(`M${at(3)}L${at(4)}L${at(5)}`);
  });

  const tall = (ratio: number) => {
    // A line 100 units wide and 100 × ratio tall (along z).
    const z = Array.from({ length: 11 }, (_, i) => i * 10 * ratio);
    const x = z.map((_, i) => (i % 2) * 100);
    return rec({ x, z, speed: x.map(() => 0), angle: x.map(() => 0) });
  };

  it.each([
    // On 624 × 324 (600 × 300 inside the margins) a line 100 wide and h tall fits at 300 / h, and
    // at 300 / 100 when turned: the turn pays from 1.15 times taller than wide.
    [1, false],
    [1.14, false],
    [1.16, true],
    [6, true],
  ])('taller than wide by %s on a wide panel: turned %s (only past 15 % larger)', (ratio, turned) => {
    const map = lineMap(tall(ratio), 624, 324);
    expect(map.turned).toBe(turned);
    const xs = map.points.map((p) => p.x);
    const ys = map.points.map((p) => p.y);
    // Centred inside the margins.
    expect(Math.min(...xs) - 12).toBeCloseTo(624 - 12 - Math.max(...xs), 0);
    expect(Math.min(...ys) - 12).toBeCloseTo(324 - 12 - Math.max(...ys), 0);
  });

  it('growing z points up when not turned', () => {
    const map = lineMap(tall(1), 324, 324);
    expect(map.turned).toBe(false);
    expect(map.points[0].y).toBe(312);
    expect(map.points[10].y).toBe(12);
  });

  it('a long recording is thinned to about 4,000 samples, and the gap widens with the step', () => {
    const n = 144_000;
    const x = Array.from({ length: n }, (_, i) => i * 2);
    const map = lineMap(rec({ x, z: new Array(n).fill(0), speed: new Array(n).fill(50), angle: new Array(n).fill(20) }), 800, 400);
    expect(map.points).toHaveLength(4000);
    expect(map.points[1].i).toBe(36);
    // 72 units between used samples stay under the gap of 36 × 8 + 10: one stroke.
    expect(map.segments).toHaveLength(1);
    expect(lineMap(rec({ x: x.slice(0, 4001), z: new Array(4001).fill(0), speed: new Array(4001).fill(50), angle: new Array(4001).fill(0) }), 800, 400).points).toHaveLength(2001);
  });

  it('lists of unequal length: the shortest sets the samples and no NaN reaches the picture', () => {
    const map = lineMap(rec({ x: [0, 10, 20, 30], z: [0, 10, 20], speed: [50, 50], angle: [0, 20, 40] }), 400, 300);
    expect(map.points.map((p) => p.i)).toEqual([0, 1]);
    expect(map.segments.map((s) => s.d).join()).not.toMatch(/NaN/);
    expect(lineMap(rec({ x: [1, 2], z: [] }), 400, 300)).toEqual({ points: [], segments: [], turned: false });
  });

  it('hover takes the nearest sample within 20 px', () => {
    const points = [
      { i: 0, x: 0, y: 0 },
      { i: 5, x: 30, y: 0 },
    ];
    expect(mapPick(points, 14, 0)).toBe(0);
    expect(mapPick(points, 16, 0)).toBe(1);
    expect(mapPick(points, 49.9, 0)).toBe(1);
    expect(mapPick(points, 50, 0)).toBeNull();
    expect(mapPick(points, 12, 16)).toBeNull();
    expect(mapPick([], 0, 0)).toBeNull();
  });
});
