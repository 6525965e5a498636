// The steps of the tour of the main screen, and where its card goes beside the highlighted element.
// Only the tour's overlay needs them: they stay out of the page's first script.

export interface TourStep {
  /** The `data-tour` value of the highlighted element; several, split by spaces, highlight them together. */
  target: string;
  title: string;
  text: string;
}

export const tourSteps: readonly TourStep[] = [
  {
    target: 'car',
    title: 'Welcome — this is your car',
    text: 'Your current car and livery. Press Change car (or the Cars tab) to pick another car and skin.',
  },
  {
    target: 'session',
    title: 'Track and conditions',
    text: 'Choose the track, time of day, weather, grip and assists here. Your setup is saved automatically.',
  },
  {
    target: 'drive',
    title: 'Drive',
    text: 'Press Drive or Enter to start. The launcher closes while you play so the game gets every frame, and comes back when you quit.',
  },
  {
    target: 'tab-cars tab-tracks',
    title: 'Cars and tracks',
    text: 'Your whole library: drift cars first, search and sort by brand or power, and every layout of every track. Pick one and it is set for your next drive.',
  },
  {
    target: 'tab-online',
    title: 'Online',
    text: "Browse drift servers, filter by ping or free slots, and install a server's missing cars and track in one click.",
  },
  {
    target: 'tab-mods',
    title: 'Install mods',
    text: 'Drop a .zip, .7z or .rar anywhere on the window — cars, tracks, skins and CSP add-ons are detected and installed.',
  },
  {
    target: 'tab-progress',
    title: 'Progress',
    text: 'After every drive: your time drifting, drift angles, top speed and your line on the track, with your best per car and per track.',
  },
  {
    target: 'tab-settings',
    title: 'Settings',
    text: 'Install Custom Shaders Patch, tune graphics for more FPS, and set up your keyboard, controller or wheel.',
  },
];

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const GROW = 8;
const GAP = 14;
const EDGE = 16;

/** The box around all of `rects` (none for an empty list). */
export function unionOf(rects: readonly Rect[]): Rect | null {
  if (!rects.length) return null;
  return {
    left: Math.min(...rects.map((r) => r.left)),
    top: Math.min(...rects.map((r) => r.top)),
    right: Math.max(...rects.map((r) => r.right)),
    bottom: Math.max(...rects.map((r) => r.bottom)),
  };
}

/** The highlighted hole: the target's box grown by 8 pixels on every side. */
export function holeOf(target: Rect): Rect {
  return { left: target.left - GROW, top: target.top - GROW, right: target.right + GROW, bottom: target.bottom + GROW };
}

/** The card's top-left corner for a card of w x h in a viewport of W x H. */
export function placeCard(
  target: Rect | null,
  w: number,
  h: number,
  W: number,
  H: number,
): { x: number; y: number } {
  const centred = { x: (W - w) / 2, y: (H - h) / 2 };
  if (!target) return centred;
  const { left: l, top: t, right: r, bottom: b } = holeOf(target);
  const clampX = (x: number) => Math.min(Math.max(x, EDGE), W - w - EDGE);
  const clampY = (y: number) => Math.min(Math.max(y, EDGE), H - h - EDGE);
  const x = (l + r) / 2 - w / 2;
  const y = (t + b) / 2 - h / 2;
  if (b + GAP + h < H - EDGE) return { x: clampX(x), y: b + GAP };
  if (t - GAP - h > EDGE) return { x: clampX(x), y: t - GAP - h };
  // A target far larger than the card (the Drive tab's car picture): the card stands in its middle,
  // on what it points at, rather than beside it over a neighbour.
  if (r - l >= 2 * w && b - t >= 2 * h) return { x: clampX(x), y: clampY(y) };
  if (l - GAP - w > EDGE) return { x: l - GAP - w, y: clampY(y) };
  if (r + GAP + w < W - EDGE) return { x: r + GAP, y: clampY(y) };
  return centred;
}
