// What the Settings screen keeps while it is open: the update-check text and whether there are
// backed-up game files to put back. Both go when the screen closes.
import { api, updaterApi } from '$lib/api';
import type { AppStore } from '$lib/store.svelte';
import { restoredText } from './pages';

export const RESTORE_QUESTION =
  'Restore every game and CSP settings file Vyre Ridirad Aduvode changed to its original version?';

export class SettingsShellState {
  updateText = $state<string | null>(null);
  backups = $state(false);

  constructor(
    private readonly store: AppStore,
    private readonly confirm: (question: string) => boolean | Promise<boolean> = (q) => store.ask(q, 'Restore'),
  ) {}

  async checkForUpdates(): Promise<void> {
    this.updateText = 'Checking…';
    try {
      const info = await updaterApi.check();
      this.updateText = info ? `v${info.version} available — restart the app to update` : 'Up to date';
    } catch {
      this.updateText = 'Could not reach the update server';
    }
  }

  /** Asks the core whether anything can be restored; a failure means nothing can. */
  async readBackups(): Promise<void> {
    try {
      this.backups = (await api.settingsHasBackups()) === true;
    } catch {
      this.backups = false;
    }
  }

  async loadConflicts(): Promise<void> {
    try {
      const conflicts = await api.controlsConflicts();
      if (Array.isArray(conflicts)) this.store.controlConflicts = conflicts;
    } catch {
      // Conflicts are a hint in the navigation; without them there is no mark.
    }
  }

  async restore(): Promise<void> {
    if (!(await this.confirm(RESTORE_QUESTION))) return;
    try {
      const n = await api.settingsRestore();
      this.backups = false;
      this.store.info(restoredText(Number(n) || 0));
    } catch (e) {
      this.store.fail(e);
    }
  }
}
