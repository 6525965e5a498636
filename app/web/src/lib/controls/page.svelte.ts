// What the Controls page keeps while it is open: the controls record, the input method, the wheel
// tab and the presets, and the delayed save of the record after every card edit.
import { api } from '$lib/api';
import { playSound } from '$lib/sound';
import type { AppStore } from '$lib/store.svelte';
import type { SettingsPage } from '$lib/settings/model';
import { INPUT_METHOD_ID, type Conflict, type Controls, type ControlsPreset, type WheelTab } from './controls';
import type { InputService } from './input.svelte';

export const SAVE_DELAY_MS = 250;
export const PRESET_QUESTION = 'Replace your current controls with this preset?';

export class ControlsPageState {
  controls = $state<Controls | null>(null);
  method = $state('WHEEL');
  tab = $state<WheelTab>('axes');
  presets = $state.raw<ControlsPreset[]>([]);
  chosen = $state('');
  presetName = $state('');
  saving = $state(false);
  rebuild = $state(0);

  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = 0;

  constructor(
    private readonly store: AppStore,
    private readonly input: InputService,
    private readonly confirm: (question: string) => boolean | Promise<boolean> = (q) => store.ask(q, 'Load preset'),
  ) {}

  /** A save is waiting for its timer or has not been answered yet. */
  get savePending(): boolean {
    return this.timer !== null || this.inFlight > 0;
  }

  async load(): Promise<void> {
    try {
      const [got, page, presets] = await Promise.all([
        api.controlsGet() as Promise<{ controls: Controls; devices: unknown; conflicts: Conflict[] }>,
        api.settingsPage('controls') as Promise<SettingsPage>,
        api.controlsPresets(),
      ]);
      this.input.offerDevices(got.devices);
      this.controls = got.controls;
      this.store.controlConflicts = Array.isArray(got.conflicts) ? got.conflicts : [];
      const field = page?.groups?.flatMap((g) => g.fields).find((f) => f.id === INPUT_METHOD_ID);
      this.method = field?.value ? field.value.trim().toUpperCase() : 'WHEEL';
      this.presets = Array.isArray(presets) ? (presets as ControlsPreset[]) : [];
    } catch (e) {
      this.store.fail(e);
    }
  }

  /** The window came back to the front: changes made in the game show up, unless they would undo an edit. */
  refocus(): void {
    if (this.input.capturing !== null || this.savePending) return;
    void this.load();
  }

  /** Every card edit: the record goes to the core once the edits stop for a moment. */
  requestSave(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.send();
    }, SAVE_DELAY_MS);
  }

  /** Sends a save still waiting for its timer now (the page is being left). */
  flush(): void {
    if (!this.timer) return;
    clearTimeout(this.timer);
    this.timer = null;
    void this.send();
  }

  private cancelSave(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async send(): Promise<void> {
    if (!this.controls) return;
    this.inFlight += 1;
    try {
      const conflicts = await api.controlsSet($state.snapshot(this.controls));
      if (Array.isArray(conflicts)) this.store.controlConflicts = conflicts;
    } catch (e) {
      this.store.fail(e);
    } finally {
      this.inFlight -= 1;
    }
  }

  async setMethod(method: string): Promise<void> {
    if (method === this.method) return;
    playSound('select');
    this.method = method;
    try {
      await api.settingsSet([[INPUT_METHOD_ID, method]]);
      this.rebuild += 1;
    } catch (e) {
      this.store.fail(e);
    }
  }

  async loadPreset(): Promise<void> {
    const path = this.chosen;
    if (!path || !(await this.confirm(PRESET_QUESTION))) return;
    try {
      // The preset replaces the record: an edit still waiting would write the old one over it.
      this.cancelSave();
      await api.controlsApply(path);
      this.chosen = '';
      await this.load();
      this.rebuild += 1;
      this.store.info('Preset loaded.');
    } catch (e) {
      this.store.fail(e);
    }
  }

  async savePreset(): Promise<void> {
    const name = this.presetName.trim();
    if (!name || this.saving) return;
    this.saving = true;
    try {
      this.cancelSave();
      // The preset is made from the file, so the edits of the last moment go there first.
      if (this.controls) await api.controlsSet($state.snapshot(this.controls));
      await api.controlsSavePreset(name);
      const presets = await api.controlsPresets();
      this.presets = Array.isArray(presets) ? (presets as ControlsPreset[]) : [];
      this.presetName = '';
      this.store.info(`Saved preset “${name}”.`);
    } catch (e) {
      this.store.fail(e);
    } finally {
      this.saving = false;
    }
  }
}
