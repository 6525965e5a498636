// Numbers, times and sizes as the player sees them, and the drift rating of tracks and layouts.
// A missing value is shown as a dash.
import type { Layout, Track } from './types';

export const DASH = '—';

/** The core runs on Linux: texts use its words (the Trash, Proton); else the Windows words stand. */
export const onLinux = (status: { os?: string } | null | undefined) => status?.os === 'linux';

export const presetLabels: Record<string, string> = {
  competitive: 'Competitive',
  balanced: 'Balanced',
  quality: 'Quality',
};

/** The force-feedback gain and the cockpit field of view, as a car profile names them. */
export const ffbGainId = 'ac:doc:controls:STEER:FF_GAIN';
export const fovId = 'ac:doc:camera_onboard:MODE:FOV';

const pad2 = (n: number) => String(n).padStart(2, '0');
const usable = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** h:mm:ss from an hour on, else m:ss; a dash for nothing, zero or less. */
export function formatClock(seconds: number | null | undefined): string {
  if (!usable(seconds) || seconds <= 0) return DASH;
  const total = Math.floor(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

/** m:ss.mmm from milliseconds; a dash for nothing, zero or less. */
export function formatLapTime(ms: number | null | undefined): string {
  if (!usable(ms) || ms <= 0) return DASH;
  const total = Math.floor(ms);
  const m = Math.floor(total / 60000);
  const s = Math.floor((total % 60000) / 1000);
  return `${m}:${pad2(s)}.${String(total % 1000).padStart(3, '0')}`;
}

/** 1h 5m, 4m 2s or 42s. */
export function formatDuration(seconds: number | null | undefined): string {
  if (!usable(seconds)) return DASH;
  const total = Math.max(0, Math.floor(seconds));
  if (total >= 3600) return `${Math.floor(total / 3600)}h ${Math.floor((total % 3600) / 60)}m`;
  if (total >= 60) return `${Math.floor(total / 60)}m ${total % 60}s`;
  return `${total}s`;
}

/** A layout's length as the game's files write it: metres, kilometres, or free text. */
export function formatTrackLength(text: string | null | undefined): string | null {
  if (typeof text !== 'string' || text.trim() === '') return null;
  const trimmed = text.trim();
  if (!/^\d+([.,]\d+)?$/.test(trimmed)) return trimmed;
  const value = Number(trimmed.replace(',', '.'));
  return value >= 100 ? `${(value / 1000).toFixed(2)} km` : `${value} km`;
}

/** HH:MM from hours with a fraction (14.5 is 14:30). */
export function formatHour(hours: number | null | undefined): string {
  if (!usable(hours)) return DASH;
  // Round on whole minutes first, so 14.999 becomes 15:00 rather than 14:60.
  const minutes = Math.round(hours * 60);
  return `${pad2(Math.floor(minutes / 60))}:${pad2(minutes % 60)}`;
}

export function formatFps(fps: number | null | undefined): string {
  if (!usable(fps) || fps <= 0) return DASH;
  return String(Math.round(fps));
}

export function formatBytes(bytes: number | null | undefined): string {
  if (!usable(bytes) || bytes < 0) return DASH;
  if (bytes >= 2 ** 30) return `${(bytes / 2 ** 30).toFixed(1)} GB`;
  if (bytes >= 2 ** 20) return `${Math.round(bytes / 2 ** 20)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

function cleanIdPart(part: string): string {
  return part
    .replace(/^ks_/, '')
    .replace(/_+/g, ' ')
    .replace(/\b\w/g, (c) => c.toUpperCase());
}

/** A content id made readable: ks_nordschleife-drift is "Nordschleife · Drift". */
export function prettyId(id: string | null | undefined): string {
  if (!id) return '';
  const cut = id.lastIndexOf('-');
  if (cut > 0) return `${cleanIdPart(id.slice(0, cut))} · ${cleanIdPart(id.slice(cut + 1))}`;
  return cleanIdPart(id);
}

const hasDrift = (text: unknown) => typeof text === 'string' && /drift/i.test(text);

/** 2 when the layout's id or name says drift, 1 when one of its tags does, else 0. */
export function layoutDriftScore(layout: Pick<Layout, 'layout_id' | 'name' | 'tags'>): number {
  if (hasDrift(`${layout.layout_id ?? ''} ${layout.name ?? ''}`)) return 2;
  if ((layout.tags ?? []).some(hasDrift)) return 1;
  return 0;
}

export function trackDriftScore(track: Pick<Track, 'id' | 'layouts'>): number {
  const best = (track.layouts ?? []).reduce((max, l) => Math.max(max, layoutDriftScore(l)), 0);
  if (best === 2) return 3;
  if (hasDrift(track.id)) return 2;
  return best;
}

export function isDriftTrack(track: Pick<Track, 'id' | 'layouts'>): boolean {
  return trackDriftScore(track) > 0;
}
