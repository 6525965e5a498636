// Settings pages under test: each test runs on fake timers with clean storage and a quiet
// console.error, mounts its page inside the app's context, and ends with the page taken down, the
// bridge reset and real timers back.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import type { AppStore } from '$lib/store.svelte';
import { TourState } from '$lib/tour.svelte';
import WithApp from './WithApp.svelte';

let view: ReturnType<typeof mount> | null = null;
let target: HTMLElement | null = null;

/** Lets `ms` of fake time pass, then applies the changes. */
export const tick = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
};

/** Registers the per-test set-up and clean-up; call it once at the top of a test file. */
export function usePageHarness(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    unmountPage();
    target?.remove();
    target = null;
    setBridge(null);
    vi.useRealTimers();
  });
}

/** Mounts `component` with `props` under a context holding `store`; gives the element it is in. */
export async function mountPage(component: Component<any>, store: AppStore, props: Record<string, unknown> = {}) {
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, { target, props: { app: { store, tour: new TourState() }, component, props } });
  await tick();
  return target;
}

/** Takes the page down (as leaving it does); nothing when none is mounted. */
export function unmountPage(): void {
  if (view) unmount(view);
  view = null;
}
