// The app's own confirmation: the question and its answers through the store, in place of the web
// view's confirm box.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import { AppStore } from '$lib/store.svelte';
import { installMockBridge } from '$lib/testing/mock-bridge';
import '$lib/testing/web-animations';
import WithApp from '$lib/testing/WithApp.svelte';
import { TourState } from '$lib/tour.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';

let view: ReturnType<typeof mount>;
let target: HTMLElement;
let store: AppStore;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  localStorage.setItem('vizido.sfx', '0');
  installMockBridge();
  store = new AppStore();
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, { target, props: { app: { store, tour: new TourState() }, component: ConfirmDialog } });
});
afterEach(() => {
  unmount(view);
  target.remove();
  setBridge(null);
});

const $ = (sel: string) => target.querySelector<HTMLElement>(sel);

describe('confirmation dialog', () => {
  it('asks with the action word, starts on Cancel, and answers once', async () => {
    const answer = store.ask('Delete this session from your history?', 'Delete');
    flushSync();
    expect($('[role="alertdialog"] p')?.textContent).toBe('Delete this session from your history?');
    expect([$('[data-testid="confirm-no"]')?.textContent, $('[data-testid="confirm-yes"]')?.textContent]).toEqual(['Cancel', 'Delete']);
    expect(document.activeElement).toBe($('[data-testid="confirm-no"]'));
    $('[data-testid="confirm-yes"]')!.click();
    flushSync();
    expect(await answer).toBe(true);
    expect(store.question).toBeNull();
  });

  it.each([
    ['Cancel', () => $('[data-testid="confirm-no"]')!.click()],
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['a click beside it', () => $('[data-testid="confirm"]')!.parentElement!.click()],
  ])('%s says no', async (_, act) => {
    const answer = store.ask('Restore?', 'Restore');
    flushSync();
    act();
    flushSync();
    expect(await answer).toBe(false);
    expect($('[data-testid="confirm"]')).toBeNull();
  });

  it('a second question answers the first with no', async () => {
    const first = store.ask('One?', 'Yes');
    const second = store.ask('Two?', 'Yes');
    flushSync();
    expect(await first).toBe(false);
    expect($('[role="alertdialog"] p')?.textContent).toBe('Two?');
    store.answer(true);
    expect(await second).toBe(true);
  });
});
