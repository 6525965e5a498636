// The records the core answers with, as far as the page reads them.

export interface PerfOptions {
  high_priority_game: boolean;
  idle_launcher: boolean;
  monitor_fps: boolean;
  record_telemetry: boolean;
}

export interface AppStatus {
  version: string;
  ac_root: string | null;
  root_error: string | null;
  has_csp: boolean;
  csp_version: string | null;
  fullscreen: boolean;
  perf: PerfOptions;
  /** "linux" or "windows": the system the core runs on, for texts in that system's words. */
  os?: string;
}

export interface Skin {
  id: string;
  name?: string | null;
  preview?: string | null;
  livery?: string | null;
}

export interface Car {
  id: string;
  name: string;
  brand?: string | null;
  class?: string | null;
  year?: string | number | null;
  bhp?: string | null;
  torque?: string | null;
  weight?: string | null;
  topspeed?: string | null;
  pwratio?: string | null;
  badge?: string | null;
  skins: Skin[];
  drift: boolean;
  modded?: boolean;
}

export interface Layout {
  layout_id: string;
  name: string;
  tags?: string[] | null;
  country?: string | null;
  length?: string | null;
  pitboxes?: number | string | null;
  preview?: string | null;
  outline?: string | null;
}

export interface Track {
  id: string;
  layouts: Layout[];
}

export interface ContentIndex {
  cars: Car[];
  tracks: Track[];
  problems: { path: string; message: string }[];
}

export interface SystemCheck {
  id: string;
  label: string;
  level: 'ok' | 'warn' | 'error';
  message: string;
  fix: string | null;
}

export interface PreflightReport {
  checks: SystemCheck[];
  can_start: boolean;
}

export interface Weather {
  id: string;
  name: string;
  temperature_coeff: number;
}

export interface UpdateInfo {
  current: string;
  version: string;
  notes?: string | null;
}

/** The patch as installed in the game folder; build and chunk are unknown for some installations. */
export interface CspInstalled {
  version: string | null;
  build: number | null;
  chunk: string | null;
  /** The last installation did not finish (or its files were changed since): install it again. */
  unfinished?: boolean;
}

/** A release of the patch's release service; `total_size` counts both of its downloads in bytes. */
export interface CspRelease {
  version: string;
  build: number;
  total_size: number;
  tags: string[];
}

export interface CspCheck {
  installed: CspInstalled | null;
  latest: CspRelease | null;
  update_available: boolean;
}

/** One "csp-progress" payload: "download" with byte counts, then "done". */
export interface CspProgress {
  stage: string;
  done: number;
  total: number;
  /** "done": files the player changed that were kept because the Recycle Bin could not take them. */
  kept?: string[];
}

/** An installation found cut short at start-up, and what was done about it. */
export interface InterruptedInstall {
  name: string;
  restored: boolean;
  message: string;
}

/** The drive preferences, the one camelCase record. */
export interface SessionPrefs {
  mode: string;
  duration: number;
  hour: number;
  weather: string;
  ambient: number;
  trackState: string;
  wind: number;
  windDir: number;
  penalties: boolean;
  autoShifter: boolean;
  autoClutch: boolean;
  autoBlip: boolean;
  idealLine: boolean;
  tc: number;
  abs: number;
  stability: number;
  fuel: number;
  damage: number;
  tyreWear: number;
  blankets: boolean;
  slipstream: number;
}

export interface Assists {
  ideal_line: boolean;
  auto_blip: boolean;
  stability_control: number;
  auto_brake: boolean;
  auto_shifter: boolean;
  abs: number;
  traction_control: number;
  auto_clutch: boolean;
  visual_damage: boolean;
  damage: number;
  fuel_rate: number;
  tyre_wear: number;
  tyre_blankets: boolean;
  slipstream: number;
}

export interface DriftSession {
  car_id: string;
  skin_id: string | null;
  track_id: string;
  layout_id: string | null;
  mode: string;
  duration_minutes: number;
  driver_name: string;
  nationality: string;
  penalties: boolean;
  time_of_day_secs: number;
  weather_id: string;
  ambient_temp: number;
  road_temp: number;
  track_state: string;
  wind_speed_kmh: number;
  wind_direction_deg: number;
  assists: Assists;
}

export interface ServerRef {
  ip: string;
  cport: number | string;
  country?: string[] | null;
}

export type ModKind = 'car' | 'track' | 'skin' | 'extension' | 'app';

/** One item found in the sources of a mod job. */
export interface ModItem {
  index: number;
  kind: ModKind;
  id: string;
  name: string;
  /** Skins: the car they belong to. */
  car_id?: string | null;
  /** Add-ons and apps: the folder they go under. */
  category?: string | null;
  version?: string | null;
  author?: string | null;
  /** An image path inside the staging folder or a dropped folder. */
  preview?: string | null;
  size_bytes?: number | null;
  /** Skins of a car, layouts of a track. */
  count?: number | null;
  /** Set when a copy is already installed. */
  existing?: { version?: string | null } | null;
  /** Why the item cannot be installed. */
  problem?: string | null;
}

export interface ModScanResult {
  job_id: string | number;
  items: ModItem[];
  warnings: string[];
}

/** The outcome of one item that was not skipped. */
export interface ModResult {
  index: number;
  kind: ModKind;
  id: string;
  name: string;
  ok: boolean;
  message?: string | null;
}
