// The tabs' screens. Drive is drawn with the first frame and stays in the page's own script; every
// other tab is a script of its own, fetched the first time the tab opens. A tab whose screen is not
// built yet has `null` and shows its "not available" stand-in; its screen replaces the `null` with
// `() => import('$lib/<tab>/<Tab>Tab.svelte')`.
import type { ScreenLoader } from '$lib/lazy';
import type { Page } from '$lib/store.svelte';

export const tabScreens: Record<Exclude<Page, 'drive'>, ScreenLoader | null> = {
  cars: () => import('$lib/cars/CarsTab.svelte'),
  tracks: () => import('$lib/tracks/TracksTab.svelte'),
  online: () => import('$lib/servers/OnlineTab.svelte'),
  mods: () => import('$lib/mods/ModsTab.svelte'),
  progress: null,
  settings: () => import('$lib/settings/SettingsShell.svelte'),
};

// The tour's overlay: shown once, after the first start-up with a game folder.
export const tourOverlay: ScreenLoader = () => import('./TourOverlay.svelte');

// The result of a graphics auto-tune: fetched only when the page starts with one to show.
export const autotuneDialog: ScreenLoader = () => import('./AutotuneDialog.svelte');

// The Drive tab's car-profile and music rows: fetched right after the first frame.
export const driveExtras: ScreenLoader = () => import('$lib/drive/DriveExtras.svelte');
