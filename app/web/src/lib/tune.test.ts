import { describe, expect, it } from 'vitest';
import { formatFps, presetLabels } from './format';
import {
  ageText,
  barPercent,
  lastTuneLine,
  outcomeReport,
  readFpsTarget,
  shownTune,
  tuneFailed,
  tuneScale,
  type FpsInfo,
  type TuneReport,
} from './tune';

const run = (profile: string, avg: number | null, passed = false) => ({ profile, passed, fps: { avg, low_1pct: null } });
const report = (over: Partial<TuneReport> = {}): TuneReport => ({
  target: 144,
  runs: [run('quality', 120), run('balanced', 150, true), run('competitive', 210, true)],
  chosen: 'balanced',
  reached: true,
  cancelled: false,
  ...over,
});

describe('the stored FPS target', () => {
  it.each([
    [null, 144],
    ['', 144],
    ['0', 144],
    ['abc', 144],
    ['-60', 144],
    ['Infinity', 144],
    ['100', 100],
    ['165', 165],
    [' 240 ', 240],
    ['99.6', 100],
  ])('%j gives %d', (stored, want) => expect(readFpsTarget(stored)).toBe(want));
});

describe('age of a time', () => {
  const now = 1_700_000_000;
  it.each([
    [30, '1 min ago'],
    [0, '1 min ago'],
    [-500, '1 min ago'], // a clock set back
    [150, '3 min ago'],
    [59 * 60 + 50, '60 min ago'],
    [90 * 60, '2 h ago'],
    [23 * 3600, '23 h ago'],
    [86400 * 3.4, '3 d ago'],
  ])('%d s old reads %j', (age, want) => expect(ageText(now - age, now)).toBe(want));
});

describe('the result dialog scale', () => {
  it('144 with runs of 120, 150 and 210: the 210 bar fills 87 %, the target mark sits at 60 %', () => {
    const r = report();
    const scale = tuneScale(r);
    expect(scale).toBeCloseTo(241.5);
    expect(Math.round(barPercent(210, scale))).toBe(87);
    expect(Math.round(barPercent(r.target, scale))).toBe(60);
  });

  it('a target above every run sets the scale; nothing measured gives 1 and empty bars', () => {
    expect(tuneScale(report({ target: 240, runs: [run('quality', 100)] }))).toBeCloseTo(276);
    const empty = tuneScale({ target: 0, runs: [run('quality', null)] });
    expect(empty).toBe(1);
    expect(barPercent(null, empty)).toBe(0);
    expect(barPercent(NaN, 100)).toBe(0);
    expect(barPercent(-5, 100)).toBe(0);
    expect(barPercent(500, 100)).toBe(100);
  });
});

describe('what the result shows', () => {
  it('tells failed tunes apart and needs a report to show anything', () => {
    expect(outcomeReport(null)).toBeNull();
    expect(outcomeReport({ error: 'boom' })).toBeNull();
    expect(outcomeReport({ report: report() })).not.toBeNull();
    expect(tuneFailed({ report: report(), error: null })).toBe(false);
    expect(tuneFailed({ report: report({ cancelled: true }), error: null })).toBe(true);
    expect(tuneFailed({ report: report(), error: 'Steam is not running' })).toBe(true);
  });

  it('the last auto-tune: the last run, the target and whether it was missed; else "Not run yet."', () => {
    const now = 1_700_000_000;
    const at = now - 2 * 3600;
    expect(lastTuneLine({ report: report(), at }, now)).toBe('210 avg for a 144 target · 2 h ago');
    expect(lastTuneLine({ report: report({ reached: false, chosen: 'competitive' }), at }, now)).toBe(
      '210 avg for a 144 target (not reached) · 2 h ago',
    );
    expect(lastTuneLine({ report: report({ runs: [] }), at }, now)).toBe('— avg for a 144 target · 2 h ago');
    const info = (r: TuneReport | null): FpsInfo => ({
      benchmark_available: true,
      can_revert: false,
      log: { last_session: null, last_tune: r && { report: r, at } },
    });
    expect(shownTune(info(report()))).not.toBeNull();
    expect(shownTune(info(report({ cancelled: true })))).toBeNull();
    expect(shownTune(info(report({ chosen: null })))).toBeNull();
    expect(shownTune(info(null))).toBeNull();
    expect(shownTune(null)).toBeNull();
  });

  it('profile labels and FPS figures as the dialog writes them', () => {
    expect(['competitive', 'balanced', 'quality'].map((p) => presetLabels[p])).toEqual(['Competitive', 'Balanced', 'Quality']);
    expect([59.5, 143.4, 0, -1, null, NaN].map(formatFps)).toEqual(['60', '143', '—', '—', '—', '—']);
  });
});
