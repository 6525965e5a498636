// The Tracks tab's search and order, and the short names of layouts.
import { trackDriftScore } from '../format';
import type { Layout, Track } from '../types';

/** A layout's name less everything from its first " - " on: the track's own name. */
export const trackTitle = (name: string) => {
  const cut = name.indexOf(' - ');
  return cut < 0 ? name : name.slice(0, cut);
};

/** The part of a layout's name after the first " - ", or the whole name. */
export const layoutPart = (name: string) => {
  const cut = name.indexOf(' - ');
  return cut < 0 ? name : name.slice(cut + 3);
};

/** A layout button's label on a track card: the part after " - ", else the layout id, else "Main". */
export function layoutLabel(layout: Pick<Layout, 'name' | 'layout_id'>): string {
  const cut = layout.name.indexOf(' - ');
  if (cut >= 0) return layout.name.slice(cut + 3);
  return layout.layout_id || 'Main';
}

export function shownTracks(tracks: readonly Track[], query: string, driftFirst: boolean): Track[] {
  const q = query.trim().toLowerCase();
  const out = tracks.filter(
    (t) =>
      !q ||
      t.id.includes(q) ||
      t.layouts.some((l) => l.name.toLowerCase().includes(q) || (l.country ?? '').toLowerCase().includes(q)),
  );
  if (!driftFirst) return out;
  const score = new Map(out.map((t) => [t, trackDriftScore(t)]));
  return out.sort((a, b) => score.get(b)! - score.get(a)!);
}
