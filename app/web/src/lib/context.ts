// The page's state objects, made once when the page starts and handed to every component.
import { getContext, setContext } from 'svelte';
import { migrateOldKeys } from './storage';
import { AppStore } from './store.svelte';
import { TourState } from './tour.svelte';

export interface AppContext {
  store: AppStore;
  tour: TourState;
}

const KEY = Symbol('app');

/** Moves the old stored keys first, then makes the store and the tour from local storage. */
export function startApp(): AppContext {
  migrateOldKeys();
  return { store: new AppStore(), tour: new TourState() };
}

export function provideApp(app: AppContext): void {
  setContext(KEY, app);
}

export function useApp(): AppContext {
  return getContext<AppContext>(KEY);
}
