// The tabs' screens. Drive is drawn with the first frame and stays in the page's own script; every
// other tab is a script of its own, fetched the first time the tab opens.
import type { ScreenLoader } from '$lib/lazy';
import type { Page } from '$lib/store.svelte';

export const tabScreens: Record<Exclude<Page, 'drive'>, ScreenLoader> = {
  cars: () => import('$lib/cars/CarsTab.svelte'),
  tracks: () => import('$lib/tracks/TracksTab.svelte'),
  online: () => import('$lib/servers/OnlineTab.svelte'),
  mods: () => import('$lib/mods/ModsTab.svelte'),
  progress: () => import('$lib/progress/ProgressTab.svelte'),
  settings: () => import('$lib/settings/SettingsShell.svelte'),
};

// The tour's overlay: shown once, after the first start-up with a game folder.
export const tourOverlay: ScreenLoader = () => import('./TourOverlay.svelte');

// The result of a graphics auto-tune: fetched only when the page starts with one to show.
export const autotuneDialog: ScreenLoader = () => import('./AutotuneDialog.svelte');

// The app's own yes-or-no question before a destructive action: fetched the first time one is asked.
export const confirmDialog: ScreenLoader = () => import('./ConfirmDialog.svelte');

// The Drive tab's car-profile and music rows: fetched right after the first frame.
export const driveExtras: ScreenLoader = () => import('$lib/drive/DriveExtras.svelte');

// One drive's analysis in the outcome dialog: fetched only when a drive's outcome has one to show.
export const sessionAnalysis: ScreenLoader = () => import('$lib/analysis/SessionAnalysis.svelte');
