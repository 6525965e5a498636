// The Mods tab's pure parts: where an item goes, its version line, its choices, the review counts,
// the install button, the progress bar and the results' title and hints.
import { formatBytes } from '../format';
import type { ModItem, ModKind, ModResult } from '../types';
import type { ModAction } from '../store.svelte';

export const modKindLabels: Record<ModKind, string> = {
  car: 'Car',
  track: 'Track',
  skin: 'Skin',
  extension: 'CSP add-on',
  app: 'App',
};

export const kindLabel = (kind: string): string => modKindLabels[kind as ModKind] ?? kind;

const present = (v: string | null | undefined): v is string => typeof v === 'string' && v !== '';

/** Where the item goes inside the game folder, as shown in its row. */
export function modItemPath(item: Pick<ModItem, 'kind' | 'id' | 'car_id' | 'category'>): string {
  switch (item.kind) {
    case 'skin':
      return `${present(item.car_id) ? item.car_id : '?'}/skins/${item.id}`;
    case 'extension':
      return `extension/${present(item.category) ? item.category : 'lua'}/${item.id}`;
    case 'app':
      return `apps/${present(item.category) ? item.category : 'python'}/${item.id}`;
    default:
      return item.id;
  }
}

/** "New · v1.2", or the installed and the new version side by side. */
export function modVersionText(item: Pick<ModItem, 'version' | 'existing'>): string {
  const version = present(item.version) ? item.version : null;
  if (!item.existing) return version ? `New · v${version}` : 'New';
  const old = present(item.existing.version) ? item.existing.version : null;
  if (old && version && old === version) return `Already installed (v${version})`;
  return `${old ? `v${old}` : 'installed'} → ${version ? `v${version}` : 'this version'}`;
}

export interface ModChoice {
  label: string;
  action: ModAction;
}

/** The choice buttons of an item, in order. */
export function modChoices(item: Pick<ModItem, 'existing' | 'problem'>): ModChoice[] {
  if (item.problem) return [{ label: 'Skip', action: 'skip' }];
  if (item.existing)
    return [
      { label: 'Update', action: 'install' },
      { label: 'Clean install', action: 'clean' },
      { label: 'Skip', action: 'skip' },
    ];
  return [
    { label: 'Install', action: 'install' },
    { label: 'Skip', action: 'skip' },
  ];
}

/** The action of an item; an item without an entry is skipped. */
export const actionOf = (actions: Record<number, ModAction>, index: number): ModAction => actions[index] ?? 'skip';

/** The items that will be sent for installation. */
export function selectedItems(items: ModItem[], actions: Record<number, ModAction>): ModItem[] {
  return items.filter((i) => actionOf(actions, i.index) !== 'skip');
}

/** The review's header line: "3 found · 2 selected · 14 MB". */
export function reviewSummary(items: ModItem[], actions: Record<number, ModAction>): string {
  const chosen = selectedItems(items, actions);
  const size = chosen.reduce((n, i) => n + (typeof i.size_bytes === 'number' && i.size_bytes > 0 ? i.size_bytes : 0), 0);
  return `${items.length} found · ${chosen.length} selected · ${formatBytes(size)}`;
}

/** The install button: its label, and whether it can be pressed. */
export function installButton(selected: number): { label: string; disabled: boolean } {
  return { label: `Install ${selected} ${selected === 1 ? 'item' : 'items'}`, disabled: selected === 0 };
}

/** How full the progress bar is (0..1), or null for the moving bar. */
export function progressFraction(progress: unknown): number | null {
  if (!progress || typeof progress !== 'object') return null;
  const { done, total } = progress as { done?: unknown; total?: unknown };
  if (typeof total !== 'number' || !(total > 0) || typeof done !== 'number' || !Number.isFinite(done)) return null;
  return Math.min(1, Math.max(0, done / total));
}

/** The line under the busy view's title: what is being handled, or "Please wait". */
export function progressSource(progress: unknown): string {
  const source = progress && typeof progress === 'object' ? (progress as { source?: unknown }).source : null;
  return typeof source === 'string' && source !== '' ? source : 'Please wait';
}

/** The results' title. */
export function resultsTitle(results: ModResult[]): string {
  const ok = results.filter((r) => r.ok).length;
  return ok === results.length ? 'All set' : `${ok} of ${results.length} installed`;
}

/** Which hints and actions the results offer, from what was installed. */
export function resultsExtras(results: ModResult[]): { addon: boolean; app: boolean; drive: boolean } {
  const installed = results.filter((r) => r.ok);
  return {
    addon: installed.some((r) => r.kind === 'extension'),
    app: installed.some((r) => r.kind === 'app'),
    drive: installed.some((r) => r.kind === 'car' || r.kind === 'track'),
  };
}

/** The first installed car and the first installed track, for "Drive it →". */
export function driveTargets(results: ModResult[]): { car: string | null; track: string | null } {
  const first = (kind: ModKind) => results.find((r) => r.ok && r.kind === kind)?.id ?? null;
  return { car: first('car'), track: first('track') };
}
