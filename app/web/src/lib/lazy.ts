// Screens off the first frame's path are separate scripts, fetched the first time they open. A
// screen is named by its loader, `() => import('./SomeScreen.svelte')`, written out where the
// screen is listed (the bundler makes one script of each such import). The first open fetches it;
// later opens draw it at once.
import type { Component } from 'svelte';

export type ScreenComponent = Component<any>;
export type ScreenLoader = () => Promise<{ default: ScreenComponent }>;

const loaded = new Map<ScreenLoader, ScreenComponent>();
const loading = new Map<ScreenLoader, Promise<ScreenComponent>>();

/** The screen's component when its script has been fetched before. */
export function loadedScreen(load: ScreenLoader): ScreenComponent | undefined {
  return loaded.get(load);
}

/** Fetches the screen's script once; a failed fetch is tried again on the next open. */
export function loadScreen(load: ScreenLoader): Promise<ScreenComponent> {
  const done = loaded.get(load);
  if (done) return Promise.resolve(done);
  let pending = loading.get(load);
  if (!pending) {
    pending = load().then(
      (m) => {
        loaded.set(load, m.default);
        loading.delete(load);
        return m.default;
      },
      (e: unknown) => {
        loading.delete(load);
        throw e;
      },
    );
    loading.set(load, pending);
  }
  return pending;
}
