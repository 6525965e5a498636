// The graphics auto-tune as the page shows it: the core's report and FPS log, the player's FPS
// target, the three graphics profiles, and the figures the result dialog and the graphics page draw.
import { DASH, formatFps, presetLabels } from './format';

export interface FpsFigures {
  avg?: number | null;
  min?: number | null;
  low_1pct?: number | null;
}

export interface TuneRun {
  profile: string;
  passed: boolean;
  fps: FpsFigures | null;
}

export interface TuneReport {
  target: number;
  runs: TuneRun[];
  chosen: string | null;
  reached: boolean;
  cancelled: boolean;
}

/** What `take_autotune` hands over once after a tune. */
export interface TuneOutcome {
  report?: TuneReport | null;
  error?: string | null;
}

export interface FpsInfo {
  benchmark_available: boolean;
  log: {
    last_session: { fps: FpsFigures | null; car_id: string; at: number } | null;
    last_tune: { report: TuneReport; at: number } | null;
  } | null;
  can_revert: boolean;
}

export const fpsTargets = [60, 120, 144, 165, 240] as const;
export const DEFAULT_FPS_TARGET = 144;

/**
 * The stored target: a missing, zero or unreadable value gives 144. Any other positive number is
 * kept, even one that is not among the chips; a fraction is rounded, as the core counts whole FPS.
 */
export function readFpsTarget(text: string | null | undefined): number {
  const n = text == null || text.trim() === '' ? NaN : Number(text);
  const whole = Math.round(n);
  return Number.isFinite(n) && whole > 0 ? whole : DEFAULT_FPS_TARGET;
}

/** "5 min ago", "2 h ago", "3 d ago" for a time in Unix seconds. */
export function ageText(at: number, nowSecs: number = Date.now() / 1000): string {
  const t = Math.max(0, nowSecs - at);
  if (t < 3600) return `${Math.max(1, Math.round(t / 60))} min ago`;
  if (t < 86400) return `${Math.round(t / 3600)} h ago`;
  return `${Math.round(t / 86400)} d ago`;
}

export const profileLabel = (id: string | null | undefined): string => (id && presetLabels[id]) || id || DASH;

export interface GraphicsProfile {
  id: 'competitive' | 'balanced' | 'quality';
  title: string;
  subtitle: string;
  points: readonly string[];
}

export const graphicsProfiles: readonly GraphicsProfile[] = [
  {
    id: 'competitive',
    title: 'Competitive',
    subtitle: 'Maximum FPS',
    points: ['Post-processing off', 'Reflections off', 'Lighter smoke & shadows'],
  },
  {
    id: 'balanced',
    title: 'Balanced',
    subtitle: 'Smooth and good-looking',
    points: ['Light post-processing', 'Low-cost reflections', '2048 shadows'],
  },
  {
    id: 'quality',
    title: 'Quality',
    subtitle: 'For strong GPUs',
    points: ['Full post-processing', 'HQ mirrors & reflections', '4096 shadows'],
  },
];

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The report of a result that carries one, else null (nothing to show). */
export function outcomeReport(outcome: unknown): TuneReport | null {
  const report = (outcome as TuneOutcome | null)?.report;
  return report && typeof report === 'object' ? report : null;
}

/** A tune that stopped with an error or was closed early. */
export function tuneFailed(outcome: TuneOutcome): boolean {
  return !!outcome.error || !!outcome.report?.cancelled;
}

/** The length that fills a bar: the target or the best average, whichever is higher, plus 15 %. */
export function tuneScale(report: Pick<TuneReport, 'target' | 'runs'>): number {
  const top = Math.max(num(report.target), ...(report.runs ?? []).map((r) => num(r.fps?.avg)));
  return top > 0 ? top * 1.15 : 1;
}

/** How much of the bar a value fills, in percent (0 to 100). */
export function barPercent(value: unknown, scale: number): number {
  return Math.max(0, Math.min(100, (num(value) / scale) * 100));
}

/** The figures under the last auto-tune: "98 avg for a 144 target (not reached) · 2 h ago". */
export function lastTuneLine(tune: { report: TuneReport; at: number }, nowSecs?: number): string {
  const { report } = tune;
  const last = report.runs?.length ? report.runs[report.runs.length - 1] : null;
  const missed = report.reached ? '' : ' (not reached)';
  return `${formatFps(last?.fps?.avg)} avg for a ${report.target} target${missed} · ${ageText(tune.at, nowSecs)}`;
}

/** The last auto-tune worth showing: finished, and one profile applied. */
export function shownTune(info: FpsInfo | null): { report: TuneReport; at: number } | null {
  const tune = info?.log?.last_tune;
  return tune?.report && !tune.report.cancelled && tune.report.chosen ? tune : null;
}
