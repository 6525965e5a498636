// The summary of a car profile and the music choice in force.
import { ffbGainId, fovId } from '../format';

export interface CarProfile {
  settings?: [string, string][] | null;
  lock?: number | null;
  saved_at?: number | null;
}
export interface PlaylistRef {
  uri: string;
  name: string;
  image?: string | null;
}
export interface MusicPrefs {
  car: Record<string, PlaylistRef>;
  track: Record<string, PlaylistRef>;
}

/** "900° · FFB 75% · FOV 56°" from the pieces present; empty when there are none. */
export function profileSummary(p: CarProfile): string {
  const settings = new Map(Array.isArray(p.settings) ? p.settings : []);
  const parts: string[] = [];
  if (p.lock) parts.push(`${p.lock}°`);
  const ffb = settings.get(ffbGainId);
  if (ffb !== undefined && Number.isFinite(Number(ffb))) parts.push(`FFB ${Math.round(Number(ffb) * 100)}%`);
  const fov = settings.get(fovId);
  if (fov !== undefined) parts.push(`FOV ${fov}°`);
  return parts.join(' · ');
}

export function musicPrefsOf(v: unknown): MusicPrefs {
  const o = (v && typeof v === 'object' ? v : {}) as Partial<MusicPrefs>;
  return { car: o.car ?? {}, track: o.track ?? {} };
}
