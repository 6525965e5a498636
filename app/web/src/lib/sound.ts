// Short interface sounds, synthesized when they play: no sound files exist.
import { getStored, setStored } from './storage';

export type SoundName =
  | 'hover'
  | 'click'
  | 'nav'
  | 'select'
  | 'toggleOn'
  | 'toggleOff'
  | 'tick'
  | 'open'
  | 'success'
  | 'error'
  | 'launch'
  | 'none';

const DEFAULT_VOLUME = 0.6;
const HOVER_GAP_MS = 45;
const TICK_GAP_MS = 38;

/** The player's choices, read from local storage at every use. */
export const soundSettings = {
  get enabled(): boolean {
    return getStored('sfx', '1') !== '0';
  },
  set enabled(on: boolean) {
    setStored('sfx', on ? '1' : '0');
  },
  get volume(): number {
    const v = Number.parseFloat(getStored('sfxVol', String(DEFAULT_VOLUME)));
    return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : DEFAULT_VOLUME;
  },
  set volume(v: number) {
    setStored('sfxVol', String(v));
    if (graph) graph.master.gain.value = this.volume;
  },
};

interface Graph {
  ctx: AudioContext;
  master: GainNode;
  noise: AudioBuffer;
}

let graph: Graph | null = null;
let graphFailed = false;
let lastHover = -Infinity;
let lastTick = -Infinity;

type ContextFactory = () => AudioContext;

function defaultFactory(): AudioContext {
  const w = window as unknown as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) throw new Error('no Web Audio');
  return new Ctor({ latencyHint: 'interactive' });
}

let factory: ContextFactory = defaultFactory;

/** Replaces how the audio context is made, and forgets the graph and throttles (unit tests). */
export function resetSoundsForTest(make: ContextFactory = defaultFactory): void {
  factory = make;
  graph = null;
  graphFailed = false;
  lastHover = -Infinity;
  lastTick = -Infinity;
}

function ensureGraph(): Graph | null {
  if (graph) return graph;
  if (graphFailed) return null;
  try {
    const ctx = factory();
    const master = ctx.createGain();
    master.gain.value = soundSettings.volume;
    const comp = ctx.createDynamicsCompressor();
    comp.threshold.value = -18;
    comp.ratio.value = 4;
    master.connect(comp);
    comp.connect(ctx.destination);
    const noise = ctx.createBuffer(1, ctx.sampleRate, ctx.sampleRate);
    const data = noise.getChannelData(0);
    for (let i = 0; i < data.length; i++) data[i] = Math.random() * 2 - 1;
    graph = { ctx, master, noise };
    return graph;
  } catch {
    // No audio in this web view: the page stays silent.
    graphFailed = true;
    return null;
  }
}

interface ToneOptions {
  glide?: number;
  type?: OscillatorType;
  gain?: number;
  attack?: number;
  duration?: number;
  delay?: number;
}

function envelope(param: AudioParam, start: number, peak: number, peakAt: number, end: number): void {
  param.setValueAtTime(0.0001, start);
  param.exponentialRampToValueAtTime(peak, start + peakAt);
  param.exponentialRampToValueAtTime(0.0001, end);
}

function tone(g: Graph, freq: number, o: ToneOptions = {}): void {
  const { glide, type = 'sine', gain = 0.1, attack = 0.004, duration = 0.08, delay = 0 } = o;
  const t0 = g.ctx.currentTime + delay;
  const osc = g.ctx.createOscillator();
  osc.type = type;
  osc.frequency.setValueAtTime(freq, t0);
  if (glide !== undefined) osc.frequency.exponentialRampToValueAtTime(glide, t0 + duration);
  const amp = g.ctx.createGain();
  envelope(amp.gain, t0, gain, attack, t0 + duration);
  osc.connect(amp);
  amp.connect(g.master);
  osc.start(t0);
  osc.stop(t0 + duration + 0.02);
}

interface SweepOptions {
  q?: number;
  gain?: number;
  duration?: number;
  delay?: number;
}

function noiseSweep(g: Graph, from: number, to: number, o: SweepOptions = {}): void {
  const { q = 1.2, gain = 0.08, duration = 0.2, delay = 0 } = o;
  const t0 = g.ctx.currentTime + delay;
  const src = g.ctx.createBufferSource();
  src.buffer = g.noise;
  const filter = g.ctx.createBiquadFilter();
  filter.type = 'bandpass';
  filter.Q.value = q;
  filter.frequency.setValueAtTime(from, t0);
  filter.frequency.exponentialRampToValueAtTime(to, t0 + duration);
  const amp = g.ctx.createGain();
  envelope(amp.gain, t0, gain, duration * 0.35, t0 + duration);
  src.connect(filter);
  filter.connect(amp);
  amp.connect(g.master);
  src.start(t0, Math.random() * 0.5);
  src.stop(t0 + duration + 0.02);
}

function launch(g: Graph): void {
  const t0 = g.ctx.currentTime;
  const filter = g.ctx.createBiquadFilter();
  filter.type = 'lowpass';
  filter.Q.value = 6;
  filter.frequency.setValueAtTime(200, t0);
  filter.frequency.exponentialRampToValueAtTime(2600, t0 + 0.7);
  const amp = g.ctx.createGain();
  amp.gain.setValueAtTime(0.0001, t0);
  amp.gain.exponentialRampToValueAtTime(0.09, t0 + 0.12);
  amp.gain.setValueAtTime(0.09, t0 + 0.6);
  amp.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.95);
  filter.connect(amp);
  amp.connect(g.master);
  for (const [from, to] of [
    [55, 220],
    [55.6, 222],
  ]) {
    const osc = g.ctx.createOscillator();
    osc.type = 'sawtooth';
    osc.frequency.setValueAtTime(from, t0);
    osc.frequency.exponentialRampToValueAtTime(to, t0 + 0.75);
    osc.connect(filter);
    osc.start(t0);
    osc.stop(t0 + 1);
  }
  noiseSweep(g, 200, 5000, { q: 0.7, gain: 0.07, duration: 0.8, delay: 0.1 });
  tone(g, 90, { glide: 40, gain: 0.18, duration: 0.25, delay: 0.72 });
}

const sounds: Record<Exclude<SoundName, 'none'>, (g: Graph) => void> = {
  hover: (g) => tone(g, 2600, { glide: 2200, gain: 0.018, duration: 0.035 }),
  click: (g) => {
    tone(g, 540, { glide: 360, type: 'triangle', gain: 0.09, duration: 0.06 });
    noiseSweep(g, 4000, 2500, { q: 2, gain: 0.025, duration: 0.03 });
  },
  nav: (g) => {
    noiseSweep(g, 300, 2400, { q: 0.9, gain: 0.05, duration: 0.22 });
    tone(g, 420, { glide: 640, gain: 0.04, duration: 0.14 });
  },
  select: (g) => {
    tone(g, 880, { gain: 0.07, duration: 0.22 });
    tone(g, 1320, { gain: 0.05, duration: 0.3, delay: 0.05 });
  },
  toggleOn: (g) => {
    tone(g, 660, { type: 'triangle', gain: 0.07, duration: 0.06 });
    tone(g, 990, { type: 'triangle', gain: 0.07, duration: 0.08, delay: 0.05 });
  },
  toggleOff: (g) => {
    tone(g, 660, { type: 'triangle', gain: 0.06, duration: 0.06 });
    tone(g, 440, { type: 'triangle', gain: 0.06, duration: 0.08, delay: 0.05 });
  },
  tick: (g) => tone(g, 1500, { glide: 1200, gain: 0.04, duration: 0.05 }),
  open: (g) => tone(g, 520, { glide: 780, gain: 0.05, duration: 0.12 }),
  success: (g) => {
    [523.25, 659.25, 783.99].forEach((f, i) => tone(g, f, { gain: 0.06, duration: 0.32, delay: i * 0.075 }));
    tone(g, 1046.5, { gain: 0.035, duration: 0.5, delay: 0.22 });
  },
  error: (g) => {
    tone(g, 196, { type: 'square', gain: 0.035, duration: 0.1 });
    tone(g, 165, { type: 'square', gain: 0.035, duration: 0.14, delay: 0.12 });
  },
  launch,
};

function ready(): Graph | null {
  if (!soundSettings.enabled) return null;
  const g = ensureGraph();
  if (!g) return null;
  if (g.ctx.state === 'suspended') g.ctx.resume().catch(() => {});
  return g;
}

export function playSound(name: string | null | undefined): void {
  if (!name || name === 'none' || !(name in sounds)) return;
  if (name === 'hover') {
    const now = performance.now();
    if (now - lastHover < HOVER_GAP_MS) return;
    lastHover = now;
  }
  const g = ready();
  if (!g) return;
  try {
    sounds[name as keyof typeof sounds](g);
  } catch {
    // A sound that cannot be built is skipped.
  }
}

/** The slider tick: 700 Hz at the minimum rising to 1600 Hz at the maximum. */
export function playTick(position: number): void {
  const now = performance.now();
  if (now - lastTick < TICK_GAP_MS) return;
  lastTick = now;
  const g = ready();
  if (!g) return;
  const p = Number.isFinite(position) ? Math.min(1, Math.max(0, position)) : 0;
  const f = 700 + 900 * p;
  try {
    tone(g, f, { glide: f * 0.92, type: 'triangle', gain: 0.028, duration: 0.032 });
  } catch {
    // as above
  }
}

/** The sound of a two-state button for the state it switches to. */
export function toggleSound(on: boolean): SoundName {
  return on ? 'toggleOff' : 'toggleOn';
}
