// Every core command the page uses, as wrappers with the argument keys the core expects.
// Screens call these, never `invoke` with a literal name.
import { invoke } from './bridge';
import type {
  AppStatus,
  ContentIndex,
  CspCheck,
  DriftSession,
  InterruptedInstall,
  ModResult,
  ModScanResult,
  PerfOptions,
  PreflightReport,
  SessionPrefs,
  UpdateInfo,
  Weather,
} from './types';

type Json = unknown;

export const api = {
  status: () => invoke<AppStatus>('status'),
  setRoot: (path: string) => invoke<null>('set_root', { path }),
  detectRoot: () => invoke<string | null>('detect_root'),
  setPerf: (perf: PerfOptions) => invoke<null>('set_perf', { perf }),
  setFullscreen: (fullscreen: boolean) => invoke<null>('set_fullscreen', { fullscreen }),
  takeOutcome: () => invoke<Json>('take_outcome'),
  fpsInfo: () => invoke<Json>('fps_info'),
  autotuneStart: (target: number) => invoke<null>('autotune_start', { target }),
  takeAutotune: () => invoke<Json>('take_autotune'),
  autotuneRevert: () => invoke<Json>('autotune_revert'),
  scan: () => invoke<ContentIndex>('scan'),
  start: (session: DriftSession) => invoke<null>('start', { session }),
  weathers: () => invoke<Weather[]>('weathers'),
  sessionPrefsGet: () => invoke<Partial<SessionPrefs> | null>('session_prefs_get'),
  sessionPrefsSet: (prefs: SessionPrefs) => invoke<null>('session_prefs_set', { prefs }),
  preflight: () => invoke<PreflightReport>('preflight'),
  applyFix: (fix: string) => invoke<PreflightReport>('apply_fix', { fix }),
  modScan: (paths: string[]) => invoke<ModScanResult>('mod_scan', { paths }),
  modInstall: (jobId: string | number, choices: { index: number; action: string }[]) =>
    invoke<ModResult[]>('mod_install', { jobId, choices }),
  modCancel: (jobId: string | number) => invoke<null>('mod_cancel', { jobId }),
  takeInterrupted: () => invoke<InterruptedInstall[]>('take_interrupted'),
  settingsPage: (page: string) => invoke<Json>('settings_page', { page }),
  settingsSet: (values: [string, string][]) => invoke<null>('settings_set', { values }),
  settingsProfile: (profile: string) => invoke<Json>('settings_profile', { profile }),
  settingsRestore: () => invoke<number>('settings_restore'),
  settingsHasBackups: () => invoke<boolean>('settings_has_backups'),
  controlsPresets: () => invoke<Json>('controls_presets'),
  controlsApply: (path: string) => invoke<Json>('controls_apply', { path }),
  controlsGet: () => invoke<Json>('controls_get'),
  controlsSet: (controls: Json) => invoke<Json>('controls_set', { controls }),
  controlsConflicts: () => invoke<Json>('controls_conflicts'),
  controlsSavePreset: (name: string) => invoke<Json>('controls_save_preset', { name }),
  inputWatch: (on: boolean) => invoke<Json>('input_watch', { on }),
  inputRescan: () => invoke<Json>('input_rescan'),
  assistInfo: () => invoke<Json>('assist_info'),
  assistSet: (enabled: boolean) => invoke<Json>('assist_set', { enabled }),
  mcpInfo: () => invoke<Json>('mcp_info'),
  mcpInstall: (client: string) => invoke<Json>('mcp_install', { client }),
  mcpStatus: () => invoke<Json>('mcp_status'),
  mcpSetRunning: (running: boolean) => invoke<Json>('mcp_set_running', { running }),
  discordInfo: () => invoke<Json>('discord_info'),
  discordSetPrefs: (prefs: Json) => invoke<Json>('discord_set_prefs', { prefs }),
  discordView: (view: Json) => invoke<Json>('discord_view', { view }),
  discordOpenInvite: () => invoke<Json>('discord_open_invite'),
  cspCheck: () => invoke<CspCheck>('csp_check'),
  cspInstall: (version: string) => invoke<Json>('csp_install', { version }),
  cspCancel: () => invoke<Json>('csp_cancel'),
};

export const onlineApi = {
  list: (force: boolean) => invoke<Json>('online_list', { force }),
  ping: (targets: Json) => invoke<Json>('online_ping', { targets }),
  server: (ip: string, cport: number, extPort?: number | null) =>
    invoke<Json>('online_server', typeof extPort === 'number' ? { ip, cport, extPort } : { ip, cport }),
  join: (join: Json) => invoke<null>('online_join', { join }),
  install: (items: Json) => invoke<Json>('online_install', { items }),
  cancel: () => invoke<Json>('online_cancel'),
};

export const spotifyApi = {
  info: () => invoke<Json>('spotify_info'),
  setClientId: (clientId: string) => invoke<Json>('spotify_set_client_id', { clientId }),
  login: () => invoke<Json>('spotify_login'),
  cancelLogin: () => invoke<Json>('spotify_cancel_login'),
  logout: () => invoke<Json>('spotify_logout'),
  player: () => invoke<Json>('spotify_player'),
  playlists: () => invoke<Json>('spotify_playlists'),
  devices: () => invoke<Json>('spotify_devices'),
  control: (action: Json) => invoke<Json>('spotify_control', { action }),
};

export const extrasApi = {
  carProfiles: () => invoke<Json>('car_profiles'),
  carProfileSave: (carId: string) => invoke<Json>('car_profile_save', { carId }),
  carProfileDelete: (carId: string) => invoke<Json>('car_profile_delete', { carId }),
  musicPrefs: () => invoke<Json>('music_prefs_get'),
  musicPrefsSet: (kind: string, id: string, playlist: Json) => invoke<Json>('music_prefs_set', { kind, id, playlist }),
  history: () => invoke<Json>('history_list'),
  telemetry: (at: number) => invoke<Json>('history_telemetry', { at }),
  historyDelete: (at: number) => invoke<Json>('history_delete', { at }),
};

export const updaterApi = {
  check: () => invoke<UpdateInfo | null>('update_check'),
  install: () => invoke<null>('update_install'),
  openLogs: () => invoke<null>('open_logs'),
};
