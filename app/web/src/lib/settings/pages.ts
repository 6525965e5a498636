// The twelve settings pages of the side navigation, and which screen the page area shows.

export interface SettingsPageEntry {
  id: string;
  label: string;
  icon: string;
  section: string | null;
  subtitle: string;
}

export const settingsPages: readonly SettingsPageEntry[] = [
  { id: 'general', label: 'General', icon: '⚙', section: null, subtitle: 'Game folder, driver profile and app preferences.' },
  { id: 'discord', label: 'Discord', icon: '◈', section: null, subtitle: "Show what you're driving on your profile and join the community." },
  { id: 'spotify', label: 'Spotify', icon: '♫', section: null, subtitle: 'Your own playlists and controls, right in the launcher.' },
  {
    id: 'graphics',
    label: 'Graphics',
    icon: '▣',
    section: 'Assetto Corsa',
    subtitle: 'Pick a profile, then fine-tune. Settings marked FPS have the biggest impact.',
  },
  { id: 'controls', label: 'Controls', icon: '◎', section: null, subtitle: 'Assign your wheel, pedals and buttons. Everything you touch is shown live.' },
  { id: 'audio', label: 'Audio', icon: '♪', section: null, subtitle: 'In-game volume levels.' },
  { id: 'camera', label: 'Camera & HUD', icon: '◐', section: null, subtitle: 'Cockpit view and on-screen helpers.' },
  { id: 'csp_drift', label: 'Drift', icon: '↯', section: 'Custom Shaders Patch', subtitle: 'CSP features that make drifting feel and look better.' },
  { id: 'csp_perf', label: 'Performance', icon: '⚡', section: null, subtitle: 'CSP options that trade looks for frames.' },
  { id: 'csp_all', label: 'All CSP settings', icon: '☰', section: null, subtitle: 'Every option from your installed CSP version.' },
  { id: 'system', label: 'System', icon: '✓', section: 'Vyre Ridirad Aduvode', subtitle: 'Health check, launch behaviour and backups.' },
  { id: 'ai', label: 'AI assistants', icon: '✦', section: null, subtitle: 'Connect Claude or Codex and let it tune your settings for you.' },
];

/** The entry of the shown page; an unknown id shows the first entry's heading. */
export function currentEntry(tab: string): SettingsPageEntry {
  return settingsPages.find((p) => p.id === tab) ?? settingsPages[0];
}

export type PageArea =
  | 'general'
  | 'system'
  | 'discord'
  | 'spotify'
  | 'ai'
  | 'controls'
  | 'csp-card'
  | 'view'
  | 'no-root';

/** What the page area shows for a page id: the first rule that applies. */
export function pageArea(tab: string, ready: boolean, hasCsp: boolean): PageArea {
  if (tab === 'general' || tab === 'system' || tab === 'discord' || tab === 'spotify' || tab === 'ai') return tab;
  if (!ready) return 'no-root';
  if (tab === 'controls') return 'controls';
  if (tab.startsWith('csp_') && !hasCsp) return 'csp-card';
  return 'view';
}

/** "{n} file{s}" with the singular for one. */
export function restoredText(n: number): string {
  return `Restored ${n} file${n === 1 ? '' : 's'}.`;
}

export function conflictText(n: number): string {
  return `${n} key or button binding(s) do two things. Open Controls to fix.`;
}

/** One content problem as the System page lists it: what kind of folder, which one, and why. */
export interface ProblemRow {
  kind: 'Car' | 'Track' | 'Content';
  folder: string;
  reason: string;
  path: string;
}

/**
 * The folder a problem is about (the car or track folder under content), and the core's message
 * without the path it repeats: "invalid JSON in /…/ui_car.json: …" becomes "Invalid JSON: …".
 */
export function problemRow(p: { path: string; message: string }): ProblemRow {
  const m = /[\\/]content[\\/](cars|tracks)[\\/]([^\\/]+)/i.exec(p.path);
  const kind = !m ? 'Content' : m[1].toLowerCase() === 'cars' ? 'Car' : 'Track';
  const folder = m?.[2] ?? p.path.split(/[\\/]/).filter(Boolean).at(-1) ?? p.path;
  const reason = (p.path ? p.message.split(` in ${p.path}`).join('').split(` at ${p.path}`).join('') : p.message).trim();
  return { kind, folder, reason: reason.charAt(0).toUpperCase() + reason.slice(1), path: p.path };
}
