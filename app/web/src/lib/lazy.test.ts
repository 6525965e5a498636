import { flushSync, mount, unmount, type Component } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import LazyScreen from './LazyScreen.svelte';
import { loadScreen, loadedScreen, type ScreenLoader } from './lazy';
import NotYetCard from './settings/NotYetCard.svelte';
import { settle } from './testing/mock-bridge';

const A = (() => {}) as unknown as Component;

describe('screens fetched on first open', () => {
  it('fetches once for opens that overlap, then answers at once', async () => {
    const load = vi.fn(async () => ({ default: A }));
    expect(loadedScreen(load)).toBeUndefined();
    const [x, y] = await Promise.all([loadScreen(load), loadScreen(load)]);
    expect(x).toBe(A);
    expect(y).toBe(A);
    expect(loadedScreen(load)).toBe(A);
    expect(await loadScreen(load)).toBe(A);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('tries a failed fetch again on the next open', async () => {
    const load = vi
      .fn<ScreenLoader>()
      .mockRejectedValueOnce(new Error('Failed to fetch dynamically imported module'))
      .mockResolvedValueOnce({ default: A });
    await expect(loadScreen(load)).rejects.toThrow('Failed to fetch');
    expect(loadedScreen(load)).toBeUndefined();
    expect(await loadScreen(load)).toBe(A);
    expect(load).toHaveBeenCalledTimes(2);
  });
});

describe('the placeholder of a screen', () => {
  function show(load: ScreenLoader, quiet = false) {
    const target = document.createElement('div');
    const view = mount(LazyScreen, { target, props: { load, quiet, props: { title: 'Online' } } });
    flushSync();
    return { target, done: () => unmount(view) };
  }

  it('holds the place until the script is there, and draws at once the next time', async () => {
    let arrive = (_: { default: Component<any> }) => {};
    const load: ScreenLoader = () => new Promise((r) => (arrive = r));
    const first = show(load);
    expect(first.target.querySelector('[data-testid="screen-loading"]')).not.toBeNull();
    arrive({ default: NotYetCard });
    await settle();
    flushSync();
    expect(first.target.querySelector('[data-testid="screen-loading"]')).toBeNull();
    expect(first.target.textContent).toContain('Online');
    first.done();

    const again = show(load);
    expect(again.target.textContent).toContain('Online');
    again.done();
  });

  it('says so when the script cannot be had; an overlay shows nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const load: ScreenLoader = () => Promise.reject(new Error('Failed to fetch dynamically imported module'));
    const screen = show(load);
    const overlay = show(load, true);
    await settle();
    flushSync();
    expect(screen.target.querySelector('[data-testid="screen-failed"]')!.textContent).toContain(
      'This screen could not be loaded.',
    );
    expect(overlay.target.innerHTML).not.toContain('<section');
    expect(overlay.target.querySelector('[data-testid="screen-loading"]')).toBeNull();
    screen.done();
    overlay.done();
  });
});
