import { beforeEach, describe, expect, it } from 'vitest';
import { TourState } from './tour.svelte';
import { placeCard, tourSteps, type Rect } from './shell/tourSteps';
import { uiZoom } from './shell/zoom';

const rect = (left: number, top: number, right: number, bottom: number): Rect => ({ left, top, right, bottom });

describe('tour card placement (card 360 x 180)', () => {
  const W = 1100;
  const H = 700;
  const cases: [string, Rect | null, { x: number; y: number }][] = [
    ['no target: centred', null, { x: 370, y: 260 }],
    ['below a title-bar tab', rect(300, 0, 400, 56), { x: 170, y: 78 }],
    ['below, kept inside the left edge', rect(0, 0, 40, 56), { x: 16, y: 78 }],
    ['above a target at the bottom edge', rect(400, 600, 700, 690), { x: 370, y: 398 }],
    ['left of a full-height target on the right', rect(700, 0, 1090, 700), { x: 318, y: 260 }],
    ['right of a full-height target on the left', rect(10, 0, 400, 700), { x: 422, y: 260 }],
    ['centred when the target fills the window', rect(0, 0, 1100, 700), { x: 370, y: 260 }],
    ['inside a target far larger than the card, not over its neighbour', rect(0, 56, 760, 700), { x: 200, y: 288 }],
  ];
  it.each(cases)('%s', (_name, target, pos) => {
    expect(placeCard(target, 360, 180, W, H)).toEqual(pos);
  });
});

describe('tour state', () => {
  beforeEach(() => localStorage.clear());

  it('remembers a finished tour', () => {
    const tour = new TourState();
    expect([tour.open, tour.done]).toEqual([false, false]);
    tour.start();
    tour.finish();
    expect([tour.open, tour.done, localStorage.getItem('vizido.tourDone')]).toEqual([false, true, '1']);
    expect(new TourState().done).toBe(true);
    expect(tourSteps.map((s) => s.target)).toEqual([
      'car',
      'session',
      'drive',
      'tab-cars tab-tracks',
      'tab-online',
      'tab-mods',
      'tab-progress',
      'tab-settings',
    ]);
  });
});

describe('ui zoom', () => {
  it.each([
    [1100, 700, 1],
    [1920, 1080, 1],
    [2560, 1440, 1.33],
    [3840, 2160, 2],
    [7680, 4320, 2],
    [5120, 1440, 1.33],
  ])('%i x %i is %d', (w, h, z) => {
    expect(uiZoom(w, h)).toBe(z);
  });
});
