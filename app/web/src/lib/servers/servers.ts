// The Online tab's list logic (filters, order, pages, pings) and the server panel's rules for
// missing content, downloads and joining. Everything here is plain data in, plain data out.
import { prettyId } from '../format';
import { findCarById, resolveServerTrack, serverCountryCode, serverKey, type ResolvedTrack } from '../online';
import type { Car, Track } from '../types';

export interface LobbyServer {
  ip: string;
  port?: number;
  tport?: number;
  cport: number;
  ext_port?: number | null;
  name: string;
  display_name: string;
  clients: number;
  maxclients: number;
  track_id: string;
  cars: string[];
  session?: number;
  sessiontypes?: number[];
  durations?: number[];
  timed?: boolean;
  timeleft?: number;
  timeofday?: number;
  country?: string[] | null;
  pass?: boolean;
  pickup?: boolean;
  drift?: boolean;
  csp_build?: number | null;
}

export interface OnlineFilters {
  q: string;
  drift: boolean;
  players: boolean;
  notFull: boolean;
  noPass: boolean;
  ready: boolean;
  favs: boolean;
  recent: boolean;
  region: string;
  sort: string;
}

export const defaultFilters: OnlineFilters = {
  q: '',
  drift: true,
  players: true,
  notFull: false,
  noPass: true,
  ready: false,
  favs: false,
  recent: false,
  region: '',
  sort: 'players',
};

export type ChipKey = 'drift' | 'players' | 'notFull' | 'noPass' | 'ready' | 'favs' | 'recent';

export const onlineFilterChips: { key: ChipKey; label: string; tip: string }[] = [
  { key: 'drift', label: 'Drift', tip: 'Name, track or a car mentions drift' },
  { key: 'players', label: 'Has players', tip: 'At least one driver online' },
  { key: 'notFull', label: 'Free slots', tip: 'Hide full servers' },
  { key: 'noPass', label: 'No password', tip: 'Hide password-protected servers' },
  { key: 'ready', label: 'Ready to join', tip: 'Track and at least one car installed' },
  { key: 'favs', label: '★ Favourites', tip: 'Only your favourite servers' },
  { key: 'recent', label: '↺ Recent', tip: 'Servers you joined, last one first' },
];

export const onlineSorts = [
  { value: 'players', label: 'Most players' },
  { value: 'ping', label: 'Lowest ping' },
  { value: 'free', label: 'Most free slots' },
  { value: 'name', label: 'Name' },
];

export const PAGE_SIZE = 40;
export const PING_BATCH_MAX = 120;
const UNKNOWN_PING = 99999;

/** The stored record over the defaults; a field of the wrong type keeps its default. */
export function readFilters(stored: unknown): OnlineFilters {
  const out = { ...defaultFilters };
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  const rec = stored as Record<string, unknown>;
  for (const key of Object.keys(defaultFilters) as (keyof OnlineFilters)[]) {
    const value = rec[key];
    if (typeof value === typeof defaultFilters[key]) (out as Record<string, unknown>)[key] = value;
  }
  if (!onlineSorts.some((s) => s.value === out.sort)) out.sort = defaultFilters.sort;
  return out;
}

/** Stored favourites: an array of texts; anything else counts as none. */
export function readFavourites(stored: unknown): string[] {
  return Array.isArray(stored) ? stored.filter((k): k is string => typeof k === 'string') : [];
}

export function toggleFavourite(favs: readonly string[], key: string): string[] {
  return favs.includes(key) ? favs.filter((k) => k !== key) : [...favs, key];
}

export type PingQuality = 'good' | 'mid' | 'bad' | null;

export function pingQuality(ms: number | null | undefined): PingQuality {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return null;
  return ms < 60 ? 'good' : ms < 140 ? 'mid' : 'bad';
}

export const isFull = (s: Pick<LobbyServer, 'clients' | 'maxclients'>) => s.maxclients > 0 && s.clients >= s.maxclients;

/** Track resolution and installed cars against the content, cached per track id. */
export class ContentMatch {
  private tracks = new Map<string, ResolvedTrack | null>();
  private carIds: Set<string>;
  constructor(private content: { cars: Car[]; tracks: Track[] } | null | undefined) {
    this.carIds = new Set((content?.cars ?? []).map((c) => c.id.toLowerCase()));
  }
  track(trackId: string): ResolvedTrack | null {
    if (!this.content) return null;
    if (!this.tracks.has(trackId)) this.tracks.set(trackId, resolveServerTrack(trackId, this.content.tracks));
    return this.tracks.get(trackId) ?? null;
  }
  hasCar(id: string): boolean {
    return typeof id === 'string' && this.carIds.has(id.toLowerCase());
  }
  ready(s: LobbyServer): boolean {
    return this.track(s.track_id) !== null && (s.cars ?? []).some((c) => this.hasCar(c));
  }
}

export interface ListContext {
  favs: readonly string[];
  recent: Record<string, number>;
  pings: Record<string, number | null>;
  match: ContentMatch;
}

// What every change of a filter or order asks of each server, worked out once per lobby entry
// (a new list brings new entries): its key, country code and lower-cased search text.
interface Facts {
  key: string;
  code: string;
  text: string | null;
  nameRank: number;
}
const facts = new WeakMap<LobbyServer, Facts>();
function factsOf(s: LobbyServer): Facts {
  let f = facts.get(s);
  if (!f) {
    f = { key: serverKey(s), code: serverCountryCode(s), text: null, nameRank: -1 };
    facts.set(s, f);
  }
  return f;
}
function searchText(s: LobbyServer): string {
  const f = factsOf(s);
  return (f.text ??= [s.name, s.track_id, ...(s.cars ?? [])].join(' ').toLowerCase());
}

export function filterServers(list: LobbyServer[] | null, f: OnlineFilters, ctx: Omit<ListContext, 'pings'>): LobbyServer[] {
  if (!list) return [];
  if (f.recent) {
    const joined = new Set(Object.keys(ctx.recent).filter((k) => typeof ctx.recent[k] === 'number'));
    return list.filter((s) => joined.has(factsOf(s).key));
  }
  if (f.favs) {
    const favs = new Set(ctx.favs);
    return list.filter((s) => favs.has(factsOf(s).key));
  }
  const q = f.q.trim().toLowerCase();
  return list.filter(
    (s) =>
      !(f.drift && !s.drift) &&
      !(f.players && !s.clients) &&
      !(f.notFull && isFull(s)) &&
      !(f.noPass && s.pass) &&
      !(f.region && f.region !== factsOf(s).code) &&
      !(f.ready && !ctx.match.ready(s)) &&
      !(q && !searchText(s).includes(q)),
  );
}

const collator = new Intl.Collator();

// Each entry's place in its whole list ordered by name: the locale's comparison runs once per list,
// and every later order by name compares two numbers.
const rankedLists = new WeakSet<LobbyServer[]>();
function rankByName(list: LobbyServer[]) {
  if (rankedLists.has(list)) return;
  rankedLists.add(list);
  const sorted = list.map((s, i) => ({ s, i })).sort((a, b) => collator.compare(a.s.display_name ?? '', b.s.display_name ?? '') || a.i - b.i);
  sorted.forEach((r, rank) => (factsOf(r.s).nameRank = rank));
}

/**
 * The shown servers in the chosen order; equal servers keep the lobby's order. `list`, the whole
 * lobby list the servers come from, lets the order by name be worked out once per list.
 */
export function sortServers(
  shown: LobbyServer[],
  f: OnlineFilters,
  ctx: Pick<ListContext, 'pings' | 'recent'>,
  list?: LobbyServer[] | null,
): LobbyServer[] {
  const byName = !f.recent && f.sort === 'name';
  if (byName) rankByName(list ?? shown);
  // Each server's ping, join time and rank are looked up once, not in every comparison.
  const rows = shown.map((s) => {
    const facts = factsOf(s);
    const key = facts.key;
    return { s, ping: ctx.pings[key] ?? UNKNOWN_PING, joined: ctx.recent[key] ?? 0, rank: facts.nameRank };
  });
  type Row = (typeof rows)[number];
  let cmp: (a: Row, b: Row) => number;
  if (f.recent) cmp = (a, b) => b.joined - a.joined;
  else if (f.sort === 'ping') cmp = (a, b) => a.ping - b.ping || b.s.clients - a.s.clients;
  else if (f.sort === 'free') cmp = (a, b) => b.s.maxclients - b.s.clients - (a.s.maxclients - a.s.clients);
  else if (byName) cmp = (a, b) => a.rank - b.rank;
  else cmp = (a, b) => b.s.clients - a.s.clients || a.ping - b.ping;
  // The sort is stable, so equal rows stay in the lobby's order.
  return rows.sort(cmp).map((r) => r.s);
}

/** Whether the order depends on the pings (the other orders ignore them). */
export const sortUsesPings = (f: Pick<OnlineFilters, 'recent' | 'sort'>) => !f.recent && (f.sort === 'players' || f.sort === 'ping');

/**
 * The rows of a page with a key each for the view: the server key, with a count appended to a
 * repeat, since a lobby may list one server twice.
 */
export function keyedRows(rows: LobbyServer[]): { s: LobbyServer; key: string; id: string }[] {
  const seen = new Map<string, number>();
  return rows.map((s) => {
    const key = serverKey(s);
    const n = seen.get(key) ?? 0;
    seen.set(key, n + 1);
    return { s, key, id: n ? `${key}#${n}` : key };
  });
}

export const pageCount = (shown: number) => Math.max(1, Math.ceil(shown / PAGE_SIZE));

const grouped = new Intl.NumberFormat('en-US');
export const group = (n: number) => grouped.format(n);

/** "41–80 of 1,234" for the page index shown. */
export function pageRange(page: number, shown: number): string {
  const first = page * PAGE_SIZE + 1;
  const last = Math.min(shown, (page + 1) * PAGE_SIZE);
  return `${group(first)}–${group(last)} of ${group(shown)}`;
}

export type PagerItem = number | 'gap';

export function pagerItems(pages: number, current: number): PagerItem[] {
  const out: PagerItem[] = [];
  for (let i = 0; i < pages; i++) {
    if (i === 0 || i === pages - 1 || Math.abs(i - current) <= 2) out.push(i);
    else if (out[out.length - 1] !== 'gap') out.push('gap');
  }
  return out;
}

/** The longest country name the Region menu shows whole. */
export const COUNTRY_LABEL_MAX = 24;

/** `text` cut to at most `max` characters, the cut marked with an ellipsis. */
export function ellipsized(text: string, max: number): string {
  const chars = [...text];
  return chars.length <= max ? text : `${chars.slice(0, max - 1).join('').trimEnd()}…`;
}

/** Country menu entries: code to name over the list, sorted by name. */
export function countryEntries(list: LobbyServer[]): { code: string; name: string }[] {
  const names = new Map<string, string>();
  for (const s of list) {
    const code = serverCountryCode(s);
    if (code) names.set(code, String(s.country?.[0] ?? code));
  }
  return [...names].map(([code, name]) => ({ code, name })).sort((a, b) => a.name.localeCompare(b.name));
}

/** The servers of a page not pinged yet, at most one batch. */
export function pingTargets(page: LobbyServer[], pinged: ReadonlySet<string>): LobbyServer[] {
  return page.filter((s) => !pinged.has(serverKey(s))).slice(0, PING_BATCH_MAX);
}

export function listAge(fetchedAt: number, nowMs = Date.now()): string {
  const m = Math.max(0, Math.round((nowMs / 1000 - fetchedAt) / 60));
  return m === 0 ? 'just now' : `${m} min ago`;
}

export function formatJoinedAgo(at: number, nowMs = Date.now()): string {
  const m = Math.round((nowMs - at) / 60000);
  if (m < 60) return `${Math.max(1, m)} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} h ago`;
  return `${Math.round(h / 24)} d ago`;
}

// ---- the server panel ----

export function isNewerVersion(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!b || !a) return false;
  const parts = (v: string) =>
    v
      .replace(/^[vV]/, '')
      .split(/[.\-_]/)
      .map((p) => {
        const m = /^\d+/.exec(p);
        return m ? Number(m[0]) : 0;
      });
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

export interface Slot {
  Model: string;
  Skin?: string;
  IsConnected?: boolean;
}

export interface ServerCar {
  id: string;
  local: Car | null;
  total: number;
  free: number;
  freeSkin: string | null;
}

export function serverCars(carIds: string[] | null | undefined, slots: Slot[] | null, cars: Car[]): ServerCar[] {
  let ids = (carIds ?? []).filter((c) => typeof c === 'string');
  if (!ids.length && slots) {
    const seen = new Set<string>();
    ids = [];
    for (const s of slots) {
      if (typeof s.Model === 'string' && !seen.has(s.Model.toLowerCase())) {
        seen.add(s.Model.toLowerCase());
        ids.push(s.Model);
      }
    }
  }
  return ids.map((id) => {
    const mine = (slots ?? []).filter((s) => typeof s.Model === 'string' && s.Model.toLowerCase() === id.toLowerCase());
    const open = mine.filter((s) => !s.IsConnected);
    // A slot without a skin lets the game pick one: no skin is asked for, rather than an empty name.
    return { id, local: findCarById(id, cars), total: mine.length, free: open.length, freeSkin: open[0]?.Skin || null };
  });
}

/** The car chosen after the list changed: kept when still listed, else the best installed one. */
export function chooseCar(list: ServerCar[], current: string | null, hasSlots: boolean): string | null {
  if (current && list.some((c) => c.id === current)) return current;
  const installed = list.filter((c) => c.local);
  const open = hasSlots ? installed.find((c) => c.free > 0) : installed[0];
  return (open ?? installed[0])?.id ?? null;
}

export interface SharedItem {
  kind: string;
  id?: string;
  version?: string;
  url?: string;
}

export interface SharedContent {
  items?: SharedItem[];
}

export interface ContentDownload {
  url: string;
  label: string;
}

export function outdatedCars(shared: SharedContent | null | undefined, cars: Car[]): { id: string; version: string }[] {
  const out: { id: string; version: string }[] = [];
  for (const it of shared?.items ?? []) {
    if (it.kind !== 'car' || !it.version || !it.id) continue;
    const local = findCarById(it.id, cars) as (Car & { version?: string | null }) | null;
    if (local && isNewerVersion(it.version, local.version)) out.push({ id: it.id, version: it.version });
  }
  return out;
}

export interface Needs {
  trackId: string;
  trackMissing: boolean;
  missingCars: string[];
  outdated: string[];
  shared: SharedContent | null | undefined;
}

const sharedCar = (shared: SharedContent, id: string) =>
  (shared.items ?? []).find((it) => it.kind === 'car' && typeof it.id === 'string' && it.id.toLowerCase() === id.toLowerCase());
const sharedTrack = (shared: SharedContent) => (shared.items ?? []).find((it) => it.kind === 'track');

export function contentDownloads(n: Needs): ContentDownload[] {
  if (!n.shared) return [];
  const out: ContentDownload[] = [];
  const track = sharedTrack(n.shared);
  if (n.trackMissing && track?.url) out.push({ url: track.url, label: `Track: ${prettyId(n.trackId)}` });
  const outdated = new Set(n.outdated.map((id) => id.toLowerCase()));
  for (const id of [...n.missingCars, ...n.outdated]) {
    const item = sharedCar(n.shared, id);
    if (!item?.url || out.some((d) => d.url === item.url)) continue;
    out.push({ url: item.url, label: `Car: ${id}${outdated.has(id.toLowerCase()) ? ' (update)' : ''}` });
  }
  return out;
}

export function noDownloadNames(n: Needs): string[] {
  if (!n.shared) return [];
  const out: string[] = [];
  if (n.trackMissing && !sharedTrack(n.shared)?.url) out.push(prettyId(n.trackId));
  for (const id of n.missingCars) if (!sharedCar(n.shared, id)?.url) out.push(id);
  return out;
}

export function cspRequirement(cspBuild: number | null | undefined, hasCsp: boolean, installedBuild: number | null | undefined): string | null {
  if (!cspBuild) return null;
  if (!hasCsp) return 'Needs Custom Shaders Patch';
  if (typeof installedBuild === 'number' && installedBuild < cspBuild)
    return `Needs a newer Custom Shaders Patch (build ${cspBuild}+, you have ${installedBuild})`;
  return null;
}

export interface JoinState {
  trackMissing: boolean;
  chosen: ServerCar | null;
  hasSlots: boolean;
  clients: number;
  maxclients: number;
  pass: boolean;
  password: string;
}

export function joinBlockReason(j: JoinState): string | null {
  if (j.trackMissing) return 'The track is not installed.';
  if (!j.chosen) return "None of this server's cars is installed.";
  if (!j.chosen.local) return 'This car is not installed.';
  if (j.hasSlots && j.chosen.total > 0 && j.chosen.free === 0) return 'No free slot for this car.';
  if (isFull(j)) return 'The server is full.';
  if (j.pass && !j.password) return 'Enter the server password.';
  return null;
}

const two = (n: number) => String(n).padStart(2, '0');

/** The lobby's sun angle as a clock time: 0 is 13:00, each 16 is one hour. */
export function formatServerTime(v: number | null | undefined): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '—';
  const h = 13 + v / 16;
  let hours = Math.floor(h);
  let minutes = Math.round((h - hours) * 60);
  if (minutes === 60) {
    hours += 1;
    minutes = 0;
  }
  return `${two(((hours % 24) + 24) % 24)}:${two(minutes)}`;
}

const cleanSpec = (v: string) => v.replace(/\s+/g, ' ').replace(/(\d)([A-Za-z])/g, '$1 $2').trim();

export function carSpecs(car: Pick<Car, 'bhp' | 'torque' | 'weight' | 'pwratio'>): { label: string; value: string }[] {
  const pairs: [string, string | null | undefined][] = [
    ['Power', car.bhp],
    ['Torque', car.torque],
    ['Weight', car.weight],
    ['P/W', car.pwratio],
  ];
  return pairs
    .map(([label, v]) => ({ label, value: typeof v === 'string' ? cleanSpec(v) : '' }))
    .filter((p) => p.value && /\d/.test(p.value));
}

export function formatGrip(g: number | null | undefined): string {
  if (typeof g !== 'number' || !Number.isFinite(g)) return '—';
  return `${Math.round(g <= 1 ? g * 100 : g)}%`;
}

/** "sol_05_light_rain" → "light rain". */
export const weatherName = (id: string) => id.replace(/^sol_\d+_/, '').replace(/_/g, ' ');

export { serverKey };
