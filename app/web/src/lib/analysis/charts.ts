// What the core recorded during one drive, and the geometry of the pictures drawn from it: the
// time-series chart (one value per sample) and the driven line seen from above, coloured by drift
// angle. Everything here is plain arithmetic on numbers; the components only draw what it returns.

/** The figures the core keeps of one drive; the drift fields are 0 when `angle_ok` is false. */
export interface Summary {
  seconds: number;
  distance_km: number;
  top_speed: number;
  max_angle: number;
  avg_drift_angle: number;
  drift_seconds: number;
  drift_share: number;
  longest_drift: number;
  drifts: number;
  angle_ok: boolean;
}

/** One drive's samples: one value of each list per sample, `hz` samples a second. */
export interface Recording {
  hz: number;
  speed: number[];
  angle: number[];
  steer?: number[];
  gas?: number[];
  brake?: number[];
  gear?: number[];
  x: number[];
  z: number[];
  angle_ok: boolean;
  position_ok: boolean;
}

const list = (v: unknown): number[] => (Array.isArray(v) ? v : []);

/**
 * The sample rate to draw with. The core hands the file's rate over as it stands, so a rate of 0,
 * below 0 or not a number is drawn as 10 a second (with 0 the duration would be endless).
 */
export function chartHz(hz: unknown): number {
  return typeof hz === 'number' && Number.isFinite(hz) && hz > 0 ? hz : 10;
}

/** The number of samples that every named list of the recording has (the shortest list wins). */
export function sampleCount(rec: Partial<Recording>, keys: readonly (keyof Recording)[]): number {
  return keys.reduce((n, k) => Math.min(n, list(rec[k]).length), Infinity) || 0;
}

/** The drift-angle series: |angle| up to 90 while the car does at least 20 km/h, else 0. */
export function angleSeries(rec: Partial<Recording>): number[] {
  const speed = list(rec.speed);
  const angle = list(rec.angle);
  const n = sampleCount(rec, ['speed', 'angle']);
  const out = new Array<number>(n);
  for (let i = 0; i < n; i++) out[i] = speed[i] >= 20 ? Math.min(Math.abs(angle[i]), 90) : 0;
  return out;
}

const round1 = (v: number) => Math.round(v * 10) / 10;
const pad2 = (n: number) => String(n).padStart(2, '0');

/** m:ss of a time in seconds. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
}

// ---- the time-series chart

export const TRACE_LEFT = 40;
export const TRACE_RIGHT = 10;
export const TRACE_TOP = 10;
export const TRACE_BOTTOM = 22;

export interface TracePoint {
  /** Seconds from the start. */
  t: number;
  v: number;
}

/**
 * At most `maxPoints` points: the samples in buckets of equal size, each bucket drawn as its
 * largest value at the time of its first sample, so that short spikes stay visible.
 */
export function tracePoints(values: readonly number[], hz: number, maxPoints = 600): TracePoint[] {
  const n = values.length;
  const bucket = Math.max(1, Math.ceil(n / Math.max(1, maxPoints)));
  const points: TracePoint[] = [];
  for (let r = 0; r < n; r += bucket) {
    let v = values[r];
    const end = Math.min(n, r + bucket);
    for (let i = r + 1; i < end; i++) if (values[i] > v) v = values[i];
    points.push({ t: r / hz, v });
  }
  return points;
}

/** The time the chart spans: at least one second. */
export const traceDuration = (samples: number, hz: number) => Math.max(1, samples / hz);

/** The top of the value axis: the given one, else the largest value rounded up to one figure. */
export function axisTop(points: readonly TracePoint[], fixedMax?: number | null): number {
  if (typeof fixedMax === 'number') return fixedMax;
  const m = points.reduce((max, p) => (p.v > max ? p.v : max), 1);
  const p = 10 ** Math.floor(Math.log10(m));
  return Math.ceil(m / p) * p;
}

/** Seconds between time ticks: the first step that gives at most six, else an hour. */
export function tickStep(duration: number): number {
  for (const step of [10, 30, 60, 120, 300, 600, 900, 1800]) if (duration / step <= 6) return step;
  return 3600;
}

export function timeTicks(duration: number): number[] {
  const step = tickStep(duration);
  const ticks: number[] = [];
  for (let t = 0; t <= duration; t += step) ticks.push(t);
  return ticks;
}

export interface TraceFrame {
  width: number;
  height: number;
  duration: number;
  top: number;
}

/** The plot's width and height inside the margins. */
export const plotWidth = (f: TraceFrame) => Math.max(10, f.width - TRACE_LEFT - TRACE_RIGHT);
export const plotHeight = (f: TraceFrame) => f.height - TRACE_TOP - TRACE_BOTTOM;
export const traceX = (f: TraceFrame, t: number) => TRACE_LEFT + (t / f.duration) * plotWidth(f);
export const traceY = (f: TraceFrame, v: number) => TRACE_TOP + plotHeight(f) - (Math.max(0, v) / f.top) * plotHeight(f);

/** The line through the points and the area under it, as path data. */
export function tracePaths(f: TraceFrame, points: readonly TracePoint[]): { line: string; area: string } {
  if (points.length === 0) return { line: '', area: '' };
  const coords = points.map((p) => `${round1(traceX(f, p.t))},${round1(traceY(f, p.v))}`);
  const line = `M${coords.join('L')}`;
  const base = round1(traceY(f, 0));
  const first = round1(traceX(f, points[0].t));
  const last = round1(traceX(f, points[points.length - 1].t));
  return { line, area: `${line}L${last},${base}L${first},${base}Z` };
}

/**
 * The point under a pointer at `px` from the chart's left edge: the one nearest in time (the
 * earlier one on a tie); none outside the plotted time or without points.
 */
export function tracePick(f: TraceFrame, points: readonly TracePoint[], px: number): number | null {
  const t = ((px - TRACE_LEFT) / plotWidth(f)) * f.duration;
  if (points.length === 0 || !(t >= 0 && t <= f.duration)) return null;
  let lo = 0;
  let hi = points.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid].t < t) lo = mid + 1;
    else hi = mid;
  }
  if (lo > 0 && t - points[lo - 1].t <= Math.abs(points[lo].t - t)) return lo - 1;
  return lo;
}

/** Where the read-out box of the time chart stands, from the left. */
export const traceReadoutLeft = (width: number, x: number) => Math.min(width - 110, Math.max(0, x + 10));

// ---- the driven line

export const MAP_MARGIN = 12;

export interface DriftBand {
  label: string;
  color: string;
}

export const driftBands: readonly DriftBand[] = [
  { label: 'Not drifting', color: 'rgba(255,255,255,0.22)' },
  { label: '12–30°', color: 'rgba(255,77,46,0.45)' },
  { label: '30–50°', color: 'rgba(255,77,46,0.75)' },
  { label: '50°+', color: 'rgba(255,77,46,1)' },
];

export function bandOf(speed: number, angle: number): number {
  if (!(speed >= 20)) return 0;
  const a = Math.abs(angle);
  return a >= 50 ? 3 : a >= 30 ? 2 : a >= 12 ? 1 : 0;
}

export interface MapPoint {
  /** The sample's index in the recording. */
  i: number;
  x: number;
  y: number;
}

export interface MapSegment {
  band: number;
  d: string;
}

export interface LineMap {
  /** Every used sample's place, in order (the hover search walks these). */
  points: MapPoint[];
  /** Stretches of one band each, lowest band first so that drifts lie on top. */
  segments: MapSegment[];
  turned: boolean;
}

/**
 * The driven line fitted into `width` × `height`: about 4,000 samples evenly taken, centred, turned
 * a quarter when that makes it more than 15 % larger, broken where the car jumped, and cut into
 * stretches of one drift band each.
 */
export function lineMap(rec: Partial<Recording>, width: number, height: number): LineMap {
  const xs = list(rec.x);
  const zs = list(rec.z);
  const speed = list(rec.speed);
  const angle = list(rec.angle);
  const n = sampleCount(rec, ['x', 'z', 'speed', 'angle']);
  const step = Math.max(1, Math.ceil(n / 4000));
  let x0 = Infinity;
  let x1 = -Infinity;
  let z0 = Infinity;
  let z1 = -Infinity;
  for (let i = 0; i < n; i += step) {
    x0 = Math.min(x0, xs[i]);
    x1 = Math.max(x1, xs[i]);
    z0 = Math.min(z0, zs[i]);
    z1 = Math.max(z1, zs[i]);
  }
  if (n === 0) return { points: [], segments: [], turned: false };
  const w = Math.max(1, x1 - x0);
  const h = Math.max(1, z1 - z0);
  const across = width - 2 * MAP_MARGIN;
  const down = height - 2 * MAP_MARGIN;
  const s = Math.min(across / w, down / h);
  const sTurned = Math.min(across / h, down / w);
  const turned = sTurned > 1.15 * s;
  const spanAcross = turned ? h : w;
  const spanDown = turned ? w : h;
  const scale = Math.min(across / spanAcross, down / spanDown);
  const ox = MAP_MARGIN + (across - spanAcross * scale) / 2;
  const oy = MAP_MARGIN + (down - spanDown * scale) / 2;

  const gap = step * 8 + 10;
  const points: MapPoint[] = [];
  const open: { band: number; parts: string[] }[] = [];
  let current: { band: number; parts: string[] } | null = null;
  let prev = -1;
  let prevAt = '';
  for (let i = 0; i < n; i += step) {
    const x = round1(turned ? ox + (zs[i] - z0) * scale : ox + (xs[i] - x0) * scale);
    const y = round1(turned ? oy + (xs[i] - x0) * scale : oy + (z1 - zs[i]) * scale);
    const at = `${x},${y}`;
    const band = bandOf(speed[i], angle[i]);
    points.push({ i, x, y });
    if (prev >= 0 && Math.hypot(xs[i] - xs[prev], zs[i] - zs[prev]) > gap) {
      current = { band, parts: [at] };
      open.push(current);
    } else if (!current || current.band !== band) {
      current = { band, parts: prev >= 0 ? [prevAt, at] : [at] };
      open.push(current);
    } else {
      current.parts.push(at);
    }
    prev = i;
    prevAt = at;
  }
  const segments = open
    .map((seg) => ({ band: seg.band, d: `M${seg.parts.join('L')}` }))
    .sort((a, b) => a.band - b.band);
  return { points, segments, turned };
}

/** The used sample nearest to the pointer, if one lies closer than 20 px. */
export function mapPick(points: readonly MapPoint[], px: number, py: number): number | null {
  let best: number | null = null;
  let bestD = 400;
  for (let k = 0; k < points.length; k++) {
    const dx = points[k].x - px;
    const dy = points[k].y - py;
    const d = dx * dx + dy * dy;
    if (d < bestD) {
      bestD = d;
      best = k;
    }
  }
  return best;
}
