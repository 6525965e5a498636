// The Spotify page's records and its pure parts: play times, device marks, the now-playing texts
// and the action records the playback controls send.

export interface SpotifyUser {
  id: string;
  name: string | null;
  image: string | null;
}

/** `spotify_info`: the account as the core keeps it. */
export interface SpotifyAccount {
  connected: boolean;
  client_id: string | null;
  redirect_uri: string;
  dashboard_url: string;
  user: SpotifyUser | null;
}

export interface SpotifyDevice {
  id: string;
  name: string;
  kind: string;
  active: boolean;
  volume: number | null;
}

export interface SpotifyTrack {
  name: string;
  artists: string;
  album: string | null;
  image: string | null;
  uri: string;
  duration_ms: number;
}

/** `spotify_player`: null when the service reports no playback. */
export interface SpotifyPlayer {
  playing: boolean;
  shuffle: boolean;
  repeat?: string | null;
  progress_ms: number | null;
  context_uri: string | null;
  track: SpotifyTrack | null;
  device: SpotifyDevice | null;
}

export interface SpotifyPlaylist {
  id: string;
  uri: string;
  name: string;
  image: string | null;
  owner: string;
  tracks: number;
}

export type SpotifyAction =
  | { action: 'play'; context_uri?: string; device_id?: string }
  | { action: 'pause' }
  | { action: 'next' }
  | { action: 'previous' }
  | { action: 'volume'; percent: number }
  | { action: 'shuffle'; on: boolean }
  | { action: 'seek'; position_ms: number }
  | { action: 'transfer'; device_id: string };

export const PLAYER_POLL_MS = 2500;
export const PROGRESS_TICK_MS = 250;
export const VOLUME_DELAY_MS = 300;
export const AFTER_CONTROL_MS = 400;
export const CLIENT_ID_LENGTH = 32;
export const DISCONNECT_QUESTION = 'Disconnect Spotify from Vyre Ridirad Aduvode?';

/** "m:ss" of a time in ms: whole minutes, then the seconds padded to two digits. */
export function formatPlayTime(ms: number): string {
  const s = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function deviceGlyph(kind: string): string {
  if (kind === 'Smartphone') return '▯';
  if (kind === 'Speaker') return '◉';
  if (kind === 'TV') return '▭';
  return '▣';
}

/** Connect is offered only for a client id of exactly 32 characters after trimming. */
export function clientIdReady(text: string): boolean {
  return text.trim().length === CLIENT_ID_LENGTH;
}

/** The device playback is on: the player's, else the listed one that is active. */
export function currentDevice(player: SpotifyPlayer | null, devices: SpotifyDevice[]): SpotifyDevice | null {
  return player?.device ?? devices.find((d) => d.active) ?? null;
}

/** The play button: pause while playing, else play (on the first listed device when none is known). */
export function playButtonAction(player: SpotifyPlayer | null, devices: SpotifyDevice[]): SpotifyAction {
  if (player?.playing) return { action: 'pause' };
  const id = player?.device ? undefined : devices[0]?.id;
  return id === undefined ? { action: 'play' } : { action: 'play', device_id: id };
}

/** A playlist tile: play its list, on the first listed device when no device is current. */
export function playlistAction(
  uri: string,
  player: SpotifyPlayer | null,
  devices: SpotifyDevice[],
): SpotifyAction {
  const id = currentDevice(player, devices) ? undefined : devices[0]?.id;
  return id === undefined ? { action: 'play', context_uri: uri } : { action: 'play', context_uri: uri, device_id: id };
}

/** The position a click at `x` on a bar from `left` of `width` asks for; null while there is no duration. */
export function seekPosition(x: number, left: number, width: number, duration: number): number | null {
  if (!(duration > 0) || !(width > 0)) return null;
  const part = Math.min(1, Math.max(0, (x - left) / width));
  return Math.round(part * duration);
}

/** The small heading of the now-playing card, with the device after " · ". */
export function nowPlayingHeading(player: SpotifyPlayer | null, device: SpotifyDevice | null): string {
  const head = player?.track ? (player.playing ? 'Now playing' : 'Paused') : 'Nothing playing';
  return device ? `${head} · ${device.name}` : head;
}

/** The line under "Pick a playlist below" while no track is known. */
export function idleLine(playerError: string | null, devices: SpotifyDevice[]): string {
  if (playerError) return playerError;
  return devices.length ? 'Or press play to resume where you left off.' : 'Open Spotify on this PC or your phone first.';
}

/** A playlist tile's second line. */
export function playlistLine(p: SpotifyPlaylist): string {
  return p.tracks ? `${p.owner} · ${p.tracks} songs` : p.owner;
}

/** The account's round mark: the first letter of the name, else "S". */
export function accountMark(user: SpotifyUser | null): string {
  const first = [...(user?.name ?? '').trim()][0];
  return first ? first.toUpperCase() : 'S';
}

/** A failure that means the login is gone: the account is loaded again. */
export function lostLogin(text: string): boolean {
  return /not connected|refused/i.test(text);
}

/**
 * Each item with a key of its own for a keyed list: its id, and for a repeat of an id "id#2",
 * "id#3"... Spotify's lists may repeat one (paging can return a playlist twice; a device without
 * an id reads as ""), and two equal keys would stop the page from drawing.
 */
export function keyedById<T extends { id: string }>(items: T[]): { item: T; key: string }[] {
  const seen = new Map<string, number>();
  return items.map((item) => {
    const n = (seen.get(item.id) ?? 0) + 1;
    seen.set(item.id, n);
    return { item, key: n === 1 ? item.id : `${item.id}#${n}` };
  });
}
