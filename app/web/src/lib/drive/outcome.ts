// What the outcome dialog reads from the outcome of a drive.
import { layoutFullName, trackTitle } from '../tracks/tracks';
import type { Car, Layout, Track } from '../types';

interface Lap {
  time?: unknown;
}
interface ResultSession {
  laps?: Lap[] | null;
  bestLaps?: Lap[] | null;
}
export interface DriveResult {
  track?: string | null;
  players?: { car?: string | null }[] | null;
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

/**
 * The car and the place an outcome names: the ones the game drove (a server joined online sets
 * its own), else the current choices.
 */
export function drivenNames(
  result: DriveResult | null | undefined,
  cars: readonly Car[],
  tracks: readonly Track[],
  current: { car: Car | null; track: Track | null; layout: Layout | null },
): { car: string; place: string } {
  const carId = result?.players?.[0]?.car;
  const trackId = result?.track;
  const car = carId && carId !== current.car?.id ? (cars.find((c) => c.id === carId)?.name ?? carId) : (current.car?.name ?? 'Session');
  let place = '';
  if (trackId && trackId !== current.track?.id) {
    const layout = tracks.find((t) => t.id === trackId)?.layouts[0];
    place = layout ? trackTitle(layout) : trackId;
  } else if (current.track && current.layout) place = layoutFullName(current.track, current.layout);
  else place = trackId ?? '';
  return { car, place };
}
