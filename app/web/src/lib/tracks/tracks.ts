// The Tracks tab's search and order, and the short names of layouts.
import { trackDriftScore } from '../format';
import type { Layout, Track } from '../types';

/**
 * A layout's name less everything from its first " - " on: the track's own name. A layout without
 * a name of its own is named after its folders, "Track (layout)": the part in brackets goes too.
 */
export const trackTitle = (layout: Pick<Layout, 'name' | 'layout_id'>) => {
  const { name, layout_id } = layout;
  const cut = name.indexOf(' - ');
  if (cut >= 0) return name.slice(0, cut);
  const folder = ` (${layout_id})`;
  return layout_id && name.endsWith(folder) && name.length > folder.length ? name.slice(0, -folder.length) : name;
};

/** A layout's own label, the same on every screen: the part after " - ", else the layout id, else "Main". */
export function layoutLabel(layout: Pick<Layout, 'name' | 'layout_id'>): string {
  const cut = layout.name.indexOf(' - ');
  if (cut >= 0) return layout.name.slice(cut + 3);
  return layout.layout_id || 'Main';
}

/** The track's title, and the layout's label when the track has more than one: "Imola · gp". */
export function layoutFullName(track: Pick<Track, 'layouts'>, layout: Pick<Layout, 'name' | 'layout_id'>): string {
  const title = trackTitle(layout);
  return track.layouts.length > 1 ? `${title} · ${layoutLabel(layout)}` : title;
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
