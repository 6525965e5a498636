// The player's history of drives as the Progress tab shows it: the totals, the bars of the last
// drives by one metric, the best figures per car and per track, and the rows of recent drives.
import type { Summary } from '../analysis/charts';
import { DASH, formatDuration } from '../format';

export interface HistoryEntry {
  at: number;
  car_id: string;
  car_name: string;
  track_id: string;
  track_name: string;
  layout_id?: string | null;
  mode: string;
  duration_secs: number;
  drift: { points: number; combos: number; levels: number } | null;
  fps: { avg: number | null } | null;
  summary: Summary | null;
  has_telemetry?: boolean;
}

export type MetricId = 'drift' | 'angle' | 'points';

export interface ProgressMetric {
  id: MetricId;
  button: string;
  label: string;
  value: (e: HistoryEntry) => number | null;
  format: (v: number) => string;
}

export const thousands = (n: number) => n.toLocaleString('en-US');
const degrees = (v: number) => `${Math.round(v)}°`;
const drifting = (v: number) => formatDuration(Math.round(v));

export const progressMetrics: readonly ProgressMetric[] = [
  {
    id: 'drift',
    button: 'Drift time',
    label: 'Time drifting',
    value: (e) => e.summary?.drift_seconds ?? null,
    format: drifting,
  },
  {
    id: 'angle',
    button: 'Angle',
    label: 'Average drift angle',
    value: (e) => (e.summary?.angle_ok && e.summary.drift_seconds > 0 ? e.summary.avg_drift_angle : null),
    format: degrees,
  },
  {
    id: 'points',
    button: 'Points',
    label: 'Drift points (Drift challenge)',
    value: (e) => e.drift?.points ?? null,
    format: thousands,
  },
];

export const metricOf = (id: MetricId) => progressMetrics.find((m) => m.id === id) ?? progressMetrics[0];

const dateFormat = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

/** A drive's time (Unix seconds) in the player's locale: short month, day, hour and minute. */
export const formatDate = (at: number) => dateFormat.format(new Date(at * 1000));

export interface Totals {
  sessions: number;
  driven: string;
  drifting: string;
  distance: string;
  bestScore: string;
}

export function progressTotals(entries: readonly HistoryEntry[]): Totals {
  let driven = 0;
  let drift = 0;
  let km = 0;
  let best = 0;
  // Drift time and distance are known only for drives with a recording (angles usable, for drift).
  let recorded = false;
  let angles = false;
  for (const e of entries) {
    driven += e.duration_secs ?? 0;
    drift += e.summary?.drift_seconds ?? 0;
    km += e.summary?.distance_km ?? 0;
    best = Math.max(best, e.drift?.points ?? 0);
    recorded ||= !!e.summary;
    angles ||= !!e.summary?.angle_ok;
  }
  return {
    sessions: entries.length,
    driven: formatDuration(driven),
    drifting: angles ? formatDuration(Math.round(drift)) : DASH,
    distance: recorded ? `${Math.round(km)} km` : DASH,
    bestScore: best > 0 ? thousands(best) : DASH,
  };
}

export interface BarDatum {
  entry: HistoryEntry;
  value: number;
}

/** The 30 newest drives that have a value for the metric, oldest on the left. */
export function barSeries(entries: readonly HistoryEntry[], metric: ProgressMetric): BarDatum[] {
  const out: BarDatum[] = [];
  for (const entry of entries) {
    if (out.length === 30) break;
    const value = metric.value(entry);
    if (value != null) out.push({ entry, value });
  }
  return out.reverse();
}

export const BAR_BASE = 172;
const BAR_LEFT = 8;

export interface Bar {
  x: number;
  width: number;
  height: number;
  /** The bar's outline, its two top corners rounded. */
  d: string;
}

/** The bars across `width`: scaled to the largest value, never lower than 2 px. */
export function barLayout(values: readonly number[], width: number): Bar[] {
  const n = values.length;
  if (n === 0) return [];
  const max = Math.max(1, ...values);
  const slot = (width - 2 * BAR_LEFT) / n;
  const w = Math.min(36, slot - 2);
  return values.map((v, i) => {
    const x = BAR_LEFT + i * slot + 1;
    const height = Math.max(2, (160 * v) / max);
    const top = BAR_BASE - height;
    const r = Math.min(4, w / 2, height);
    const d =
      `M${x},${BAR_BASE}V${top + r}Q${x},${top} ${x + r},${top}` +
      `H${x + w - r}Q${x + w},${top} ${x + w},${top + r}V${BAR_BASE}Z`;
    return { x, width: w, height, d };
  });
}

/** Where the read-out box of a bar stands, from the left. */
export const barReadoutLeft = (width: number, x: number) => Math.min(width - 180, Math.max(0, x - 60));

export interface GroupRow {
  name: string;
  sessions: number;
  mostDrift: number;
  bestAngle: number;
  bestPoints: number;
}

/**
 * The drives grouped by car (or track) name, by id where the name is empty: the eight groups
 * with the most drives, in order of first appearance among equals.
 */
export function groupRows(entries: readonly HistoryEntry[], by: 'car' | 'track'): GroupRow[] {
  const groups = new Map<string, GroupRow>();
  for (const e of entries) {
    const name = by === 'car' ? e.car_name : e.track_name;
    const id = by === 'car' ? e.car_id : e.track_id;
    const key = name ? `n:${name}` : `i:${id}`;
    let g = groups.get(key);
    if (!g) {
      g = { name: name || id, sessions: 0, mostDrift: 0, bestAngle: 0, bestPoints: 0 };
      groups.set(key, g);
    }
    g.sessions += 1;
    g.mostDrift = Math.max(g.mostDrift, e.summary?.drift_seconds ?? 0);
    if (e.summary?.angle_ok) g.bestAngle = Math.max(g.bestAngle, e.summary.avg_drift_angle);
    g.bestPoints = Math.max(g.bestPoints, e.drift?.points ?? 0);
  }
  return [...groups.values()].sort((a, b) => b.sessions - a.sessions).slice(0, 8);
}

export const groupCells = (g: GroupRow) => [
  String(g.sessions),
  g.mostDrift ? drifting(g.mostDrift) : DASH,
  g.bestAngle ? degrees(g.bestAngle) : DASH,
  g.bestPoints ? thousands(g.bestPoints) : DASH,
];

/** The recent row's drift time, average angle and points. */
export function recentCells(e: HistoryEntry): [string, string, string] {
  const s = e.summary;
  return [
    s?.angle_ok ? drifting(s.drift_seconds) : DASH,
    s?.angle_ok && s.drift_seconds > 0 ? degrees(s.avg_drift_angle) : DASH,
    e.drift ? thousands(e.drift.points) : DASH,
  ];
}

/** The detail's muted line: track, length, and the points and FPS when the drive has them. */
export function detailLine(e: HistoryEntry): string {
  let text = `${e.track_name} · ${formatDuration(e.duration_secs)}`;
  if (e.drift) text += ` · ${thousands(e.drift.points)} drift points`;
  if (e.fps) text += ` · ${Math.round(e.fps.avg ?? 0)} FPS avg`;
  return text;
}

export const modeName = (mode: string) => (mode === 'drift' ? 'Drift challenge' : 'Free roam');
