import { describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { loadScreen, loadedScreen } from './lazy';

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
      .fn<() => Promise<{ default: Component }>>()
      .mockRejectedValueOnce(new Error('Failed to fetch dynamically imported module'))
      .mockResolvedValueOnce({ default: A });
    await expect(loadScreen(load)).rejects.toThrow('Failed to fetch');
    expect(loadedScreen(load)).toBeUndefined();
    expect(await loadScreen(load)).toBe(A);
    expect(load).toHaveBeenCalledTimes(2);
  });
});
