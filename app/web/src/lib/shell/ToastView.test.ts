import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import { AppStore } from '$lib/store.svelte';
import { installMockBridge } from '$lib/testing/mock-bridge';
import WithApp from '$lib/testing/WithApp.svelte';
import { TourState } from '$lib/tour.svelte';
import ToastView from './ToastView.svelte';

let view: ReturnType<typeof mount>;
let target: HTMLElement;
let store: AppStore;

// jsdom has no Web Animations: transitions end at once.
function animate(this: Element) {
  const a = { onfinish: null as null | (() => void), cancel() {}, finish() {}, currentTime: 0, playState: 'finished' };
  queueMicrotask(() => a.onfinish?.());
  return a as unknown as Animation;
}

beforeEach(() => {
  vi.useFakeTimers();
  Element.prototype.animate ??= animate;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  localStorage.setItem('vizido.sfx', '0');
  installMockBridge();
  store = new AppStore();
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, { target, props: { app: { store, tour: new TourState() }, component: ToastView } });
});
afterEach(() => {
  unmount(view);
  target.remove();
  setBridge(null);
  vi.useRealTimers();
});

const shown = () => store.toast?.text ?? null;

describe('toast view', () => {
  it('shows an error with its detail, as text, for 8 s', () => {
    store.fail('Access is denied. (os error 5) <b>x</b>');
    flushSync();
    expect(target.querySelector('[role="status"]')?.textContent).toContain('Windows blocked access');
    const detail = target.querySelector('[title="Technical details, for bug reports"]');
    expect(detail?.textContent).toBe('Access is denied. (os error 5) <b>x</b>');
    expect(detail?.querySelector('b')).toBeNull();
    vi.advanceTimersByTime(7999);
    expect(shown()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(shown()).toBeNull();
  });

  it('shows information for 3 s, restarted by a new toast, and dismisses at once', () => {
    store.info('Assetto Corsa folder saved.');
    flushSync();
    vi.advanceTimersByTime(2000);
    store.info('Assetto Corsa folder saved.');
    flushSync();
    vi.advanceTimersByTime(2000);
    expect(shown()).toBe('Assetto Corsa folder saved.');
    vi.advanceTimersByTime(1000);
    expect(shown()).toBeNull();
    store.info('Installed successfully.');
    flushSync();
    (target.querySelector('[aria-label="Dismiss"]') as HTMLButtonElement).click();
    expect(shown()).toBeNull();
  });
});
