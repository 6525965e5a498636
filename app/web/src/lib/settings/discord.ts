// The Discord page's records and the pure parts of what it shows: the connection's status text,
// the preview of the presence and the preview's elapsed time.

export interface DiscordUser {
  id: string;
  username: string;
  display_name: string | null;
  avatar_url: string | null;
}

export interface DiscordStatus {
  configured: boolean;
  enabled: boolean;
  connected: boolean;
  user: DiscordUser | null;
  error: string | null;
}

export interface DiscordPrefs {
  enabled: boolean;
  show_in_menus: boolean;
  show_car: boolean;
  show_track: boolean;
  show_timer: boolean;
  show_buttons: boolean;
}

/** `discord_info`: the status, the choices and the two addresses of the build. */
export interface DiscordInfo {
  status: DiscordStatus;
  prefs: DiscordPrefs;
  invite_url: string | null;
  website_url: string | null;
}

export type PreviewCase = 'app' | 'driving';

export interface PreviewSample {
  car: string;
  track: string;
  drift: boolean;
}

export interface PresencePreview {
  details: string;
  state: string | null;
}

export const PRODUCT = 'Vyre Ridirad Aduvode';
export const SAMPLE_CAR = 'Toyota AE86';
export const SAMPLE_TRACK = 'Ebisu Minami';
export const WAITING_TEXT = 'Waiting for Discord. Open the Discord app on this PC.';
export const NOTHING_SHOWN = "Nothing is shown while you're in the app.";

/** The four switches the page offers, in their order. */
export const presenceSwitches: readonly { key: keyof DiscordPrefs; label: string }[] = [
  { key: 'show_in_menus', label: `Also while I'm in ${PRODUCT}` },
  { key: 'show_car', label: 'Show the car' },
  { key: 'show_track', label: 'Show the track' },
  { key: 'show_timer', label: 'Show elapsed time' },
];

/** The connection's status text: the first case that applies. */
export function statusText(s: DiscordStatus | null): string {
  if (!s) return '';
  if (!s.configured) return 'Rich Presence is not available in this build yet.';
  if (!s.enabled) return 'Rich Presence is off.';
  if (s.connected) return 'Connected';
  if (s.error) return s.error;
  return WAITING_TEXT;
}

/** What the presence would show in the chosen case, or null when it shows nothing. */
export function presencePreview(
  prefs: DiscordPrefs | null,
  which: PreviewCase,
  sample: PreviewSample,
): PresencePreview | null {
  if (!prefs) return null;
  if (which === 'driving') {
    const mode = sample.drift ? 'Drift challenge' : 'Free roam';
    return {
      details: prefs.show_track ? `${mode} · ${sample.track}` : mode,
      state: prefs.show_car ? `In a ${sample.car}` : null,
    };
  }
  if (!prefs.show_in_menus) return null;
  return {
    details: `In ${PRODUCT}`,
    state: prefs.show_car ? `Getting ready: ${sample.car}` : 'Getting ready to drive',
  };
}

/** The time from `since` to `now` as "mm:ss" (minutes padded to two digits or more), never negative. */
export function elapsedText(since: number, now: number): string {
  const secs = Math.max(0, Math.floor((now - since) / 1000));
  const m = Math.floor(secs / 60);
  return `${String(m).padStart(2, '0')}:${String(secs % 60).padStart(2, '0')}`;
}

/** An address without its scheme: "https://discord.gg/x" gives "discord.gg/x". */
export function withoutScheme(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
}

/** The first letter of a name, upper-cased; '' for none. */
export function initial(name: string | null | undefined): string {
  const first = [...(name ?? '').trim()][0];
  return first ? first.toUpperCase() : '';
}

/** A plain copy of the six choices, as `discord_set_prefs` takes them. */
export function plainPrefs(p: DiscordPrefs): DiscordPrefs {
  return {
    enabled: p.enabled,
    show_in_menus: p.show_in_menus,
    show_car: p.show_car,
    show_track: p.show_track,
    show_timer: p.show_timer,
    show_buttons: p.show_buttons,
  };
}
