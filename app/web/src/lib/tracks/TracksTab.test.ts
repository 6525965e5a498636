// The Tracks tab against a mock core: the current track's card stands for the layout chosen on it.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../bridge';
import { AppStore } from '../store.svelte';
import { installMockBridge, settle } from '../testing/mock-bridge';
import '../testing/web-animations';
import WithApp from '../testing/WithApp.svelte';
import { TourState } from '../tour.svelte';
import type { ContentIndex } from '../types';
import TracksTab from './TracksTab.svelte';

const content: ContentIndex = {
  cars: [],
  tracks: [
    {
      id: 'ks_silverstone',
      layouts: [
        { layout_id: 'gp', name: 'Silverstone (gp)', country: 'United Kingdom', length: '5891' },
        { layout_id: 'national', name: 'Silverstone (national)', country: 'France', length: '4400' },
      ],
    },
    { id: 'other', layouts: [{ layout_id: '', name: 'Other', country: 'Japan', length: '2000' }] },
  ],
  problems: [],
};

let view: ReturnType<typeof mount> | null = null;
let target: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  target?.remove();
  setBridge(null);
});

async function show(layout: string) {
  installMockBridge();
  const store = new AppStore();
  store.content = content;
  store.selectTrack('ks_silverstone', layout);
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(WithApp, { target, props: { app: { store, tour: new TourState() }, component: TracksTab } });
  await settle();
  flushSync();
  return store;
}

const card = (id: string) => target.querySelector<HTMLElement>(`[data-track="${id}"]`)!;
const line = (id: string) => card(id).querySelector('.sub')!.textContent;

describe('Tracks tab', () => {
  it("the current track's card shows the layout chosen on it, the others their first", async () => {
    const store = await show('national');
    expect(card('ks_silverstone').querySelector('[data-testid="track-title"]')!.textContent).toBe('Silverstone');
    expect(line('ks_silverstone')).toBe('France · 4.40 km');
    expect([...card('ks_silverstone').querySelectorAll('.layouts .on')].map((b) => b.textContent)).toEqual(['national']);
    expect(line('other')).toBe('Japan · 2.00 km');
    // Another layout chosen from the card: the card follows.
    card('ks_silverstone').querySelectorAll<HTMLButtonElement>('[data-testid="layout-button"]')[0].click();
    flushSync();
    expect([store.layoutId, store.page]).toEqual(['gp', 'drive']);
    expect(line('ks_silverstone')).toBe('United Kingdom · 5.89 km');
  });
});
