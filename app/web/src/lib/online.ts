// Lookups of the online screens: server keys, recently joined servers, matching a server's track
// and cars with the installed ones, flags, and the links and markup in server descriptions.
import { iso3ByIso2 } from './countries';
import type { Car, Layout, ServerRef, Track } from './types';

export const sessionLetters: Record<number, string> = { 0: 'B', 1: 'P', 2: 'Q', 3: 'R' };
export const sessionNames: Record<number, string> = { 0: 'Booking', 1: 'Practice', 2: 'Qualifying', 3: 'Race' };

export { readRecentServers, rememberRecentServer, serverKey } from './recent';

export interface ResolvedTrack {
  track: Track;
  layout: Layout | null;
}

const sameId = (a: string | null | undefined, b: string) => typeof a === 'string' && a.toLowerCase() === b;

/** The installed track (and layout) a server's "track[-layout]" text names, or null. */
export function resolveServerTrack(text: string | null | undefined, tracks: Track[]): ResolvedTrack | null {
  if (typeof text !== 'string') return null;
  const wanted = text.toLowerCase().trim();
  const whole = tracks.find((t) => sameId(t.id, wanted));
  if (whole) {
    const layouts = whole.layouts ?? [];
    return { track: whole, layout: layouts.find((l) => !l.layout_id) ?? layouts[0] ?? null };
  }
  for (let i = wanted.lastIndexOf('-'); i >= 1; i = wanted.lastIndexOf('-', i - 1)) {
    const trackId = wanted.slice(0, i);
    const layoutId = wanted.slice(i + 1);
    for (const track of tracks) {
      if (!sameId(track.id, trackId)) continue;
      const layout = (track.layouts ?? []).find((l) => sameId(l.layout_id, layoutId));
      if (layout) return { track, layout };
    }
  }
  return null;
}

export function findCarById(id: string | null | undefined, cars: Car[]): Car | null {
  if (typeof id !== 'string') return null;
  const wanted = id.toLowerCase();
  return cars.find((c) => sameId(c.id, wanted)) ?? null;
}

export function serverCountryCode(server: Pick<ServerRef, 'country'>): string {
  const code = server.country?.[1];
  return typeof code === 'string' ? code.toUpperCase().slice(0, 2) : '';
}

/** The game's flag picture for the server's country, in the game folder's own path style. */
export function flagImagePath(server: Pick<ServerRef, 'country'>, gameFolder: string | null | undefined): string | null {
  if (!gameFolder) return null;
  const iso3 = iso3ByIso2[serverCountryCode(server)];
  if (!iso3) return null;
  const sep = gameFolder.includes('\\') && !gameFolder.includes('/') ? '\\' : '/';
  const root = gameFolder.replace(/[\\/]+$/, '');
  return [root, 'content', 'gui', 'NationFlags', `${iso3}.png`].join(sep);
}

const linkPattern = /https?:\/\/[^\s|]+|discord\.gg\/[\w-]+/gi;

/** Web addresses and chat invite links in a server's name or description, each once, in order. */
export function extractLinks(text: string | null | undefined): string[] {
  if (typeof text !== 'string') return [];
  const out: string[] = [];
  for (const m of text.matchAll(linkPattern)) {
    const link = /^https?:\/\//i.test(m[0]) ? m[0] : `https://${m[0]}`;
    if (!out.includes(link)) out.push(link);
  }
  return out;
}

export type MarkupPart =
  | { kind: 'text'; text: string }
  | { kind: 'image'; src: string; alt: string }
  | { kind: 'link'; href: string; text: string };

const tagPattern =
  /\[img=([^\]]*)\]([\s\S]*?)\[\/img\]|\[img\]([\s\S]*?)\[\/img\]|\[url=([^\]]*)\]([\s\S]*?)\[\/url\]/gi;
const innerImage = /\[img(?:=([^\]]*))?\]([\s\S]*?)\[\/img\]/i;
const anyTag = /\[\/?[a-z]+(?:=[^\]]*)?\]/gi;

const stripTags = (text: string) => text.replace(anyTag, '');
const acceptable = (address: string) => /^https?:\/\//i.test(address);

/** A server description's [img] and [url] tags as parts to draw; every text stays text. */
export function parseServerMarkup(text: string | null | undefined): MarkupPart[] {
  if (typeof text !== 'string') return [];
  const parts: MarkupPart[] = [];
  const pushText = (t: string) => {
    const clean = stripTags(t);
    if (clean.trim()) parts.push({ kind: 'text', text: clean });
  };
  let last = 0;
  for (const m of text.matchAll(tagPattern)) {
    pushText(text.slice(last, m.index));
    last = m.index + m[0].length;
    if (m[1] !== undefined || m[3] !== undefined) {
      const src = (m[1] ?? m[3]).trim();
      const alt = m[1] !== undefined ? stripTags(m[2]) : '';
      if (acceptable(src)) parts.push({ kind: 'image', src, alt });
      continue;
    }
    const href = m[4].trim();
    if (!acceptable(href)) continue;
    const content = m[5];
    const img = innerImage.exec(content);
    if (img) {
      const src = (img[1] ?? img[2]).trim();
      const alt = stripTags(img[2]);
      if (acceptable(src)) parts.push({ kind: 'image', src, alt });
      parts.push({ kind: 'link', href, text: alt || href });
    } else {
      parts.push({ kind: 'link', href, text: stripTags(content) || href });
    }
  }
  pushText(text.slice(last));
  return parts;
}
