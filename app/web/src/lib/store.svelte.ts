// The page's one state object: what the core reported, the player's choices and their persistence,
// the results handed over after a drive, the mod installation flow and the one toast.
import { api, onlineApi } from './api';
import { listen, type StopFn } from './bridge';
import { roadTemperature } from './conditions';
import { friendlyError, friendlyText } from './errors';
import { layoutDriftScore, trackDriftScore } from './format';
import { rememberRecentServer } from './recent';
import { playSound } from './sound';
import { getStored, getStoredJson, setStored } from './storage';
import { notifyDone, setTaskbarProgress } from './taskbar';
import type {
  AppStatus,
  Assists,
  Car,
  ContentIndex,
  CspCheck,
  CspProgress,
  DriftSession,
  InterruptedInstall,
  Layout,
  ModResult,
  ModScanResult,
  PreflightReport,
  SessionPrefs,
  Skin,
  Track,
  Weather,
} from './types';

export type Page = 'drive' | 'cars' | 'tracks' | 'online' | 'mods' | 'progress' | 'settings';
export type ModPhase = 'idle' | 'scanning' | 'review' | 'installing' | 'done';
export type ModAction = 'install' | 'clean' | 'skip';

export interface Toast {
  kind: 'error' | 'info';
  text: string;
  detail?: string | null;
  /** Tells two toasts with the same words apart, so a repeated one shows its full time again. */
  seq: number;
}

/** A yes-or-no question the confirmation dialog asks; `yes` is the word of the action. */
export interface Question {
  text: string;
  yes: string;
  answer: (yes: boolean) => void;
}

export const NOT_AVAILABLE = 'This feature is not available yet.';
const isNotAvailable = (e: unknown) => String(e).replace(/^Error:\s*/, '').trim() === NOT_AVAILABLE;

const SAVE_DELAY_MS = 300;
const LAUNCH_DELAY_MS = 750;

export const defaultPrefs: Readonly<SessionPrefs> = Object.freeze({
  mode: 'practice',
  duration: 0,
  hour: 14,
  weather: '3_clear',
  ambient: 22,
  trackState: 'optimum',
  wind: 0,
  windDir: 0,
  penalties: false,
  autoShifter: false,
  autoClutch: true,
  autoBlip: false,
  idealLine: false,
  tc: 0,
  abs: 0,
  stability: 0,
  fuel: 0,
  damage: 0,
  tyreWear: 0,
  blankets: true,
  slipstream: 1,
});

/**
 * `defaultPrefs` overlaid with the fields of `stored` that have the right kind. A boolean traction
 * control or ABS counts as level 1 or 0; any other value of the wrong kind (a text where a number
 * belongs, a number that is not finite) keeps the default, so one damaged field cannot break a drive.
 */
export function overlayPrefs(stored: unknown): SessionPrefs {
  const out: SessionPrefs = { ...defaultPrefs };
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return out;
  const src = stored as Record<string, unknown>;
  const target = out as unknown as Record<string, unknown>;
  for (const key of Object.keys(defaultPrefs) as (keyof SessionPrefs)[]) {
    let v = src[key];
    if ((key === 'abs' || key === 'tc') && typeof v === 'boolean') v = v ? 1 : 0;
    const want = typeof defaultPrefs[key];
    if (typeof v !== want) continue;
    if (want === 'number' && !Number.isFinite(v as number)) continue;
    target[key] = v;
  }
  return out;
}

export function loadPrefs(): SessionPrefs {
  return overlayPrefs(getStoredJson<Record<string, unknown>>('prefs', {}));
}

export function assistsOf(p: SessionPrefs): Assists {
  return {
    ideal_line: p.idealLine,
    auto_blip: p.autoBlip,
    stability_control: p.stability,
    auto_brake: false,
    auto_shifter: p.autoShifter,
    abs: p.abs,
    traction_control: p.tc,
    auto_clutch: p.autoClutch,
    visual_damage: p.damage > 0,
    damage: p.damage,
    fuel_rate: p.fuel,
    tyre_wear: p.tyreWear,
    tyre_blankets: p.blankets,
    slipstream: p.slipstream,
  };
}

/** The sentence a finished patch installation adds when changed files were kept as they were. */
export function keptText(kept: string[]): string {
  if (!kept.length) return '';
  const files = kept.length === 1 ? '1 file you changed was' : `${kept.length} files you changed were`;
  return ` ${files} kept as ${kept.length === 1 ? 'it is' : 'they are'}, because the Recycle Bin could not take ${kept.length === 1 ? 'it' : 'them'}: ${kept.join(', ')}.`;
}

export function driverNameOf(name: string): string {
  return name.trim() || 'Player';
}

export function nationalityOf(code: string): string {
  return code.trim().toUpperCase().slice(0, 3) || 'ITA';
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** The store's reactive members, made properties of each store by its constructor. */
function initialState() {
  return {
    page: 'drive' as Page,
    status: null as AppStatus | null,
    content: null as ContentIndex | null,
    report: null as PreflightReport | null,
    outcome: null as unknown,
    tuneOutcome: null as unknown,
    loading: true,
    scanning: false,
    launching: false,
    fixing: null as string | null,
    toast: null as Toast | null,
    question: null as Question | null,
    carId: getStored('car', ''),
    skinId: getStored('skin', ''),
    trackId: getStored('track', ''),
    layoutId: getStored('layout', ''),
    driverName: getStored('driverName', 'Player'),
    nationality: getStored('nationality', 'ITA'),
    prefs: loadPrefs(),
    weathers: [] as Weather[],
    assistsOpen: false,
    csp: null as CspCheck | null,
    cspChecking: false,
    cspCheckError: null as string | null,
    cspInstalling: false,
    cspProgress: null as CspProgress | null,
    cspRev: 0,
    settingsTab: 'general',
    progressSession: null as number | null,
    controlConflicts: [] as unknown[],
    modPhase: 'idle' as ModPhase,
    dragOver: false,
    modProgress: null as unknown,
    modScanResult: null as ModScanResult | null,
    modActions: {} as Record<number, ModAction>,
    modResults: [] as ModResult[],
  };
}

type State = ReturnType<typeof initialState>;

export interface AppStore extends State {}

export class AppStore {
  constructor() {
    // One deep state record instead of a signal per member keeps the shipped script smaller; each
    // member still tracks and updates on its own.
    const state = $state(initialState());
    for (const key of Object.keys(state) as (keyof State)[]) {
      Object.defineProperty(this, key, {
        get: () => state[key],
        set: (v: never) => (state[key] = v),
      });
    }
  }

  /** The JSON text of the last drive preferences received from the core. */
  prefsJson = '';
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private savesInFlight = 0;
  private prefsEdits = 0;
  private toastSeq = 0;

  weather = $derived(this.weathers.find((w) => w.id === this.prefs.weather) ?? null);

  roadTemp = $derived(
    roadTemperature(this.prefs.hour * 3600, this.prefs.ambient, this.weather?.temperature_coeff ?? 1),
  );

  car = $derived.by((): Car | null => {
    const cars = this.content?.cars ?? [];
    return cars.find((c) => c.id === this.carId) ?? cars.find((c) => c.drift) ?? cars[0] ?? null;
  });

  skin = $derived.by((): Skin | null => {
    const skins = this.car?.skins ?? [];
    return skins.find((s) => s.id === this.skinId) ?? skins[0] ?? null;
  });

  defaultTrack = $derived.by((): Track | null => {
    let best: Track | null = null;
    let bestScore = -1;
    for (const t of this.content?.tracks ?? []) {
      const score = trackDriftScore(t);
      if (score > bestScore) {
        best = t;
        bestScore = score;
      }
    }
    return best;
  });

  track = $derived((this.content?.tracks ?? []).find((t) => t.id === this.trackId) ?? this.defaultTrack);

  layout = $derived.by((): Layout | null => {
    const layouts = this.track?.layouts ?? [];
    const exact = layouts.find((l) => l.layout_id === this.layoutId);
    if (exact) return exact;
    if (this.layoutId === '') {
      let best: Layout | null = null;
      let bestScore = -1;
      for (const l of layouts) {
        const score = layoutDriftScore(l);
        if (score > bestScore) {
          best = l;
          bestScore = score;
        }
      }
      if (best) return best;
    }
    return layouts[0] ?? null;
  });

  ready = $derived(!this.status?.root_error);
  blocking = $derived(this.report !== null && !this.report.can_start);
  issues = $derived(this.report?.checks.filter((c) => c.level !== 'ok') ?? []);

  // ---- start-up

  async init(): Promise<void> {
    this.loading = true;
    try {
      await this.loadSessionPrefs(true);
      this.outcome = await this.takeOnce(api.takeOutcome);
      this.tuneOutcome = await this.takeOnce(api.takeAutotune);
      const interrupted = (await this.takeOnce(api.takeInterrupted)) as InterruptedInstall[] | null;
      if (interrupted?.length) this.info(interrupted.map((i) => i.message).join(' '));
      await this.refresh();
    } catch (e) {
      // Start-up ends early; without a status the store counts as ready.
      console.error(e);
    } finally {
      this.loading = false;
    }
  }

  /** A result handed over once; a core that cannot hand such results over yet has none. */
  private async takeOnce(take: () => Promise<unknown>): Promise<unknown> {
    try {
      return await take();
    } catch (e) {
      if (isNotAvailable(e)) return null;
      throw e;
    }
  }

  async refresh(): Promise<void> {
    this.status = await api.status();
    void this.checkSystem();
    if (this.status.root_error) return;
    void this.cspCheck();
    api
      .weathers()
      .then((w) => {
        if (Array.isArray(w)) this.weathers = w;
      })
      .catch(() => {});
    await this.rescan();
  }

  async rescan(): Promise<void> {
    this.scanning = true;
    try {
      this.content = await api.scan();
    } catch (e) {
      this.fail(e);
    } finally {
      this.scanning = false;
    }
  }

  async checkSystem(): Promise<void> {
    try {
      this.report = await api.preflight();
    } catch (e) {
      // Without a system check in the core there is simply no report to show.
      if (!isNotAvailable(e)) this.fail(e);
    }
  }

  async fix(id: string): Promise<void> {
    this.fixing = id;
    try {
      this.report = await api.applyFix(id);
      this.info('Installed successfully.');
    } catch (e) {
      this.fail(e);
    } finally {
      this.fixing = null;
    }
  }

  async setRoot(path: string): Promise<void> {
    try {
      await api.setRoot(path);
      await this.refresh();
      this.info('Assetto Corsa folder saved.');
    } catch (e) {
      this.fail(e);
    }
  }

  // ---- choices

  selectCar(carId: string, skinId = ''): void {
    this.carId = carId;
    this.skinId = skinId;
    setStored('car', carId);
    setStored('skin', skinId);
  }

  selectSkin(skinId: string): void {
    this.skinId = skinId;
    setStored('skin', skinId);
  }

  selectTrack(trackId: string, layoutId = ''): void {
    this.trackId = trackId;
    this.layoutId = layoutId;
    setStored('track', trackId);
    setStored('layout', layoutId);
  }

  /** Stores the preferences now and tells the core 300 ms after the last change. */
  savePrefs(): void {
    setStored('prefs', JSON.stringify(this.prefs));
    setStored('driverName', this.driverName);
    setStored('nationality', this.nationality);
    this.prefsEdits++;
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => this.sendPrefs(), SAVE_DELAY_MS);
  }

  /** Sends a save that is still waiting for its delay at once (a drive starts, the page goes). */
  flushPrefs(): void {
    if (this.saveTimer) this.sendPrefs();
  }

  get savePending(): boolean {
    return this.saveTimer !== null;
  }

  private sendPrefs(): void {
    if (this.saveTimer) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    this.savesInFlight++;
    api
      .sessionPrefsSet({ ...this.prefs })
      .catch(() => {})
      .finally(() => this.savesInFlight--);
  }

  async loadSessionPrefs(first = false): Promise<void> {
    // A change waiting to be saved (or on its way) is newer than anything the core can answer.
    if (!first && (this.saveTimer || this.savesInFlight)) return;
    const edits = this.prefsEdits;
    try {
      const saved = await api.sessionPrefsGet();
      if (saved !== null && typeof saved === 'object') {
        if (!first && (this.saveTimer || this.savesInFlight || this.prefsEdits !== edits)) return;
        const text = JSON.stringify(saved);
        if (text === this.prefsJson) return;
        this.prefsJson = text;
        Object.assign(this.prefs, overlayPrefs(saved));
      } else if (saved === null && first) {
        this.sendPrefs();
      }
    } catch {
      // Background call: the preferences in local storage stay.
    }
  }

  // ---- Custom Shaders Patch

  async cspCheck(): Promise<void> {
    if (this.cspChecking) return;
    this.cspChecking = true;
    try {
      this.csp = await api.cspCheck();
      this.cspCheckError = null;
    } catch (e) {
      this.cspCheckError = String(e);
    } finally {
      this.cspChecking = false;
    }
  }

  async cspInstall(): Promise<void> {
    const version = this.csp?.latest?.version;
    if (!version || this.cspInstalling) return;
    const state = this.csp?.installed ? 'updated' : 'installed';
    playSound('open');
    this.cspInstalling = true;
    this.cspProgress = null;
    let stop: StopFn | null = null;
    let kept: string[] = [];
    try {
      stop = await listen<CspProgress>('csp-progress', (m) => {
        this.cspProgress = m.payload;
        if (m.payload.stage === 'done') kept = m.payload.kept ?? [];
      }).catch(() => null);
      await api.cspInstall(version);
      this.status = await api.status();
      await this.cspCheck();
      this.cspRev++;
      this.settingsTab = 'csp_drift';
      this.page = 'settings';
      this.info(`Custom Shaders Patch ${version} ${state}.${keptText(kept)}`);
      void notifyDone(`Custom Shaders Patch ${state}`, `Version ${version} is ready.`);
    } catch (e) {
      if (/cancelled/i.test(String(e))) setTaskbarProgress(null);
      else {
        this.fail(e);
        void notifyDone('Custom Shaders Patch install failed', friendlyText(e), false);
      }
    } finally {
      stop?.();
      this.cspInstalling = false;
      this.cspProgress = null;
    }
  }

  cspCancel(): void {
    api.cspCancel().catch(() => {});
  }

  // ---- drives

  assistsNow(): Assists {
    return assistsOf(this.prefs);
  }

  /** The session record of the current choices, or null without a car, track and layout. */
  buildSession(): DriftSession | null {
    const { car, track, layout, skin } = this;
    if (!car || !track || !layout) return null;
    const p = this.prefs;
    const weatherId = this.weathers.some((w) => w.id === p.weather) ? p.weather : (this.weathers[0]?.id ?? '3_clear');
    return {
      car_id: car.id,
      skin_id: skin?.id ?? null,
      track_id: track.id,
      layout_id: layout.layout_id || null,
      mode: p.mode,
      duration_minutes: p.duration,
      driver_name: driverNameOf(this.driverName),
      nationality: nationalityOf(this.nationality),
      penalties: p.penalties,
      time_of_day_secs: Math.round(p.hour * 3600),
      weather_id: weatherId,
      ambient_temp: p.ambient,
      road_temp: Math.round(this.roadTemp),
      track_state: p.trackState,
      wind_speed_kmh: p.wind,
      wind_direction_deg: ((Math.round(p.windDir) % 360) + 360) % 360,
      assists: this.assistsNow(),
    };
  }

  // The launching flag is claimed before the first wait, so a second press while the system check
  // runs cannot start a second drive, join or benchmark.
  private async launch(blockedText: string, send: () => Promise<unknown>, before?: () => void): Promise<void> {
    this.launching = true;
    try {
      await this.checkSystem();
      if (this.blocking) {
        this.launching = false;
        this.openSystemCheck();
        this.fail(blockedText);
        return;
      }
      before?.();
      this.flushPrefs();
      playSound('launch');
      await sleep(LAUNCH_DELAY_MS);
      await send();
    } catch (e) {
      this.launching = false;
      this.fail(e);
    }
  }

  async drive(): Promise<void> {
    if (this.launching || !this.car || !this.track || !this.layout) return;
    await this.launch(
      'System check failed. Fix the items below before driving.',
      async () => {
        const session = this.buildSession();
        if (!session) throw new Error('Choose a car and a track first.');
        await api.start(session);
      },
      () => this.savePrefs(),
    );
  }

  async joinOnline(join: Record<string, unknown> & { ip: string; cport: number | string }): Promise<void> {
    if (this.launching) return;
    await this.launch(
      'System check failed. Fix the items below before joining.',
      () =>
        onlineApi.join({
          ...join,
          driver_name: driverNameOf(this.driverName),
          nationality: nationalityOf(this.nationality),
          assists: this.assistsNow(),
        }),
      () => rememberRecentServer(join.ip, join.cport),
    );
  }

  async autotune(target: number): Promise<void> {
    if (this.launching) return;
    await this.launch('System check failed. Fix the items below first.', () => api.autotuneStart(target));
  }

  // ---- mods

  async modScan(paths: string[]): Promise<void> {
    if (!paths.length || this.modPhase === 'scanning' || this.modPhase === 'installing') return;
    if (this.modPhase === 'review') this.modCancel();
    this.page = 'mods';
    this.modPhase = 'scanning';
    this.modProgress = null;
    try {
      const result = await api.modScan(paths);
      this.modScanResult = result;
      this.modActions = Object.fromEntries(result.items.map((i) => [i.index, i.problem ? 'skip' : 'install']));
      if (result.items.length) {
        this.modPhase = 'review';
        playSound('open');
      } else {
        this.modPhase = 'idle';
        this.fail(result.warnings?.[0] ?? 'No cars, tracks, skins, CSP add-ons or apps were found.');
      }
    } catch (e) {
      this.modPhase = 'idle';
      if (!/cancelled/i.test(String(e))) this.fail(e);
    } finally {
      setTaskbarProgress(null);
    }
  }

  /** The job of the scan that is unpacking, from its progress reports; none before the first. */
  get modScanJob(): string | null {
    if (this.modPhase !== 'scanning') return null;
    const job = (this.modProgress as { job_id?: unknown } | null)?.job_id;
    return typeof job === 'string' ? job : null;
  }

  /** Stops the scan that is unpacking; it answers "Cancelled." and keeps nothing. */
  modStopScan(): void {
    const job = this.modScanJob;
    if (job) api.modCancel(job).catch(() => {});
  }

  async modInstall(): Promise<void> {
    const scan = this.modScanResult;
    if (!scan || this.modPhase === 'installing') return;
    const choices = scan.items.map((i) => ({ index: i.index, action: this.modActions[i.index] ?? 'skip' }));
    this.modPhase = 'installing';
    this.modProgress = null;
    try {
      const results = await api.modInstall(scan.job_id, choices);
      this.modResults = results;
      this.modPhase = 'done';
      const failed = results.filter((r) => !r.ok).length;
      const installed = results.length - failed;
      playSound(failed ? 'error' : 'success');
      void notifyDone(
        failed ? 'Some mods failed to install' : 'Mods installed',
        failed ? `${installed} installed, ${failed} failed.` : `${installed} installed.`,
        failed === 0,
      );
      await this.rescan();
    } catch (e) {
      this.modPhase = 'review';
      this.fail(e);
      void notifyDone('Mod install failed', friendlyText(e), false);
    }
  }

  modCancel(): void {
    const scan = this.modScanResult;
    if (scan) api.modCancel(scan.job_id).catch(() => {});
    setTaskbarProgress(null);
    this.modScanResult = null;
    this.modPhase = 'idle';
  }

  modReset(): void {
    this.modScanResult = null;
    this.modResults = [];
    this.modPhase = 'idle';
  }

  // ---- navigation and messages

  openSystemCheck(): void {
    this.settingsTab = 'system';
    this.page = 'settings';
  }

  fail(failure: unknown): void {
    playSound('error');
    console.error(failure);
    const { text, detail } = friendlyError(failure);
    this.toast = { kind: 'error', text, detail, seq: ++this.toastSeq };
  }

  info(text: string): void {
    playSound('success');
    this.toast = { kind: 'info', text, seq: ++this.toastSeq };
  }

  dismissToast(): void {
    this.toast = null;
  }

  /** Asks `text` in the app's confirmation dialog; true when the player chose `yes`. */
  ask(text: string, yes: string): Promise<boolean> {
    this.question?.answer(false);
    return new Promise((answer) => (this.question = { text, yes, answer }));
  }

  answer(yes: boolean): void {
    const q = this.question;
    this.question = null;
    q?.answer(yes);
  }
}
