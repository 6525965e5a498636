// What the outcome dialog reads from the outcome of a drive.

interface Lap {
  time?: unknown;
}
interface ResultSession {
  laps?: Lap[] | null;
  bestLaps?: Lap[] | null;
}
export interface DriveResult {
  track?: string | null;
  sessions?: ResultSession[] | null;
  drift?: { points?: number; combos?: number; levels?: number } | null;
}
export interface SessionOutcome {
  error?: string | null;
  result?: DriveResult | null;
  fps?: { avg?: number | null; min?: number | null; low_1pct?: number | null } | null;
  duration_secs?: number | null;
  session_at?: number | null;
  summary?: unknown;
}

const sessionsOf = (r: DriveResult | null | undefined) => (Array.isArray(r?.sessions) ? r.sessions : []);

export function lapCount(result: DriveResult | null | undefined): number {
  return sessionsOf(result).reduce((n, s) => n + (Array.isArray(s.laps) ? s.laps.length : 0), 0);
}

/** The quickest best lap above 0 ms over all sessions; 0 when there is none. */
export function bestLap(result: DriveResult | null | undefined): number {
  let best = 0;
  for (const s of sessionsOf(result))
    for (const l of Array.isArray(s.bestLaps) ? s.bestLaps : []) {
      const t = l?.time;
      if (typeof t === 'number' && t > 0 && (best === 0 || t < best)) best = t;
    }
  return best;
}

export const points = (n: unknown) => (typeof n === 'number' ? n.toLocaleString('en-US') : '—');
