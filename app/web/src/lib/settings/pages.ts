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
