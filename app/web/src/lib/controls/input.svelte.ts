// The connected game controllers and what they read right now, while a screen asks for them, and
// the capture of a new binding (the first axis that moves, the first button or hat pressed).
//
// The core sends a state frame after every poll of the controllers (about every 16 ms). Captures
// look at every frame, so a quick tap is not missed; what is drawn changes once per animation
// frame, with the newest frame only: nothing queues up behind a slow frame.
import { api } from '$lib/api';
import { listen, type StopFn } from '$lib/bridge';
import { playSound } from '$lib/sound';
import type { AxisBinding, Binding, ButtonBinding, DeviceInfo, DeviceRef, DeviceState } from './controls';

export const axisNames = ['X', 'Y', 'Z', 'Rx', 'Ry', 'Rz', 'Slider 1', 'Slider 2'];
/** By hat direction: 0 left, 1 up, 2 right, 3 down. */
export const hatArrows = ['←', '↑', '→', '↓'];

export const CAPTURE_TIMEOUT_MS = 12000;

export function sameDevice(ref: DeviceRef | null | undefined, d: DeviceInfo): boolean {
  if (!ref) return false;
  if (ref.instance_guid) return ref.instance_guid.toLowerCase() === (d.instance_guid ?? '').toLowerCase();
  return ref.name === d.name;
}

export function deviceRef(d: DeviceInfo): DeviceRef {
  return { name: d.name, instance_guid: d.instance_guid, product_guid: d.product_guid };
}

/** A controller's short name: "Controller (X)" reads as X; else its product name, else its name. */
export function deviceLabel(d: DeviceInfo | null | undefined): string {
  if (!d) return '';
  const m = /^Controller \((.*)\)$/.exec(d.name);
  if (m) return m[1];
  return d.product_name || d.name;
}

export function bindingLabel(b: Binding | null | undefined, devices: readonly DeviceInfo[]): string {
  if (!b) return 'Not set';
  const d = devices.find((x) => sameDevice(b.device, x));
  const who = d ? deviceLabel(d) : `${b.device.name} (not connected)`;
  if ('axis' in b) return `${who} · ${axisNames[b.axis] ?? `Axis ${b.axis}`} axis`;
  if (b.pov) return `${who} · Hat ${hatArrows[b.pov[1]] ?? '?'}`;
  return `${who} · Button ${b.button + 1}`;
}

/**
 * Whether a hat reading (hundredths of a degree, −1 centred) lies in a direction. The diagonals
 * 4500, 13500 and 22500 lie in two directions; 31500 is left only.
 */
export function povMatches(direction: number, reading: number): boolean {
  if (reading < 0) return false;
  switch (direction) {
    case 0:
      return reading >= 22500 && reading <= 31500;
    case 1:
      return reading > 31500 || reading <= 4500;
    case 2:
      return reading >= 4500 && reading <= 13500;
    case 3:
      return reading >= 13500 && reading <= 22500;
    default:
      return false;
  }
}

type AxisBase = { axes: number[]; known: boolean[] };

interface Capture {
  kind: 'axis' | 'button';
  threshold: number;
  resolve: (b: Binding | null) => void;
  base: Map<number, AxisBase | DeviceState>;
  timer: ReturnType<typeof setTimeout>;
}

export type Scheduler = (draw: () => void) => void;

const nextFrame: Scheduler = (draw) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => draw());
  else setTimeout(draw, 16);
};

function copyState(s: DeviceState): DeviceState {
  return { index: s.index, axes: [...s.axes], known: [...s.known], buttons: [...s.buttons], povs: [...s.povs] };
}

export class InputService {
  devices = $state.raw<DeviceInfo[]>([]);
  /** Controller index → its state in the frame drawn last; each frame replaces the whole map. */
  states = $state.raw<Map<number, DeviceState>>(new Map());
  scanUs = $state(0);
  capturing = $state<string | null>(null);

  private latest = new Map<number, DeviceState>();
  private latestScan = 0;
  private drawQueued = false;
  private capture: Capture | null = null;
  private users = 0;
  private generation = 0;
  private stops: StopFn[] = [];

  constructor(private readonly schedule: Scheduler = nextFrame) {}

  async start(): Promise<void> {
    this.users += 1;
    if (this.users !== 1) return;
    const generation = ++this.generation;
    const stops = await Promise.all([
      listen<DeviceInfo[]>('input-devices', (m) => {
        if (Array.isArray(m.payload)) this.devices = m.payload;
      }),
      listen<{ states?: DeviceState[]; scan_us?: number }>('input-state', (m) => this.frame(m.payload)),
    ]).catch((e: unknown) => {
      console.error(e);
      return [] as StopFn[];
    });
    // Everyone left while the subscriptions were being made.
    if (generation !== this.generation) {
      stops.forEach((s) => s());
      return;
    }
    this.stops = stops;
    await api.inputWatch(true).catch((e: unknown) => console.error(e));
  }

  stop(): void {
    if (this.users === 0) return;
    this.users -= 1;
    if (this.users > 0) return;
    this.generation += 1;
    this.cancelCapture();
    this.stops.forEach((s) => s());
    this.stops = [];
    void api.inputWatch(false).catch((e: unknown) => console.error(e));
  }

  /** The controller list of a command's answer, taken while no event has given one yet. */
  offerDevices(list: unknown): void {
    if (this.devices.length === 0 && Array.isArray(list)) this.devices = list as DeviceInfo[];
  }

  device(ref: DeviceRef | null | undefined): DeviceInfo | undefined {
    return this.devices.find((d) => sameDevice(ref, d));
  }

  /** What a bound axis reads now (0..1), or null without a controller, a state or a report of that axis. */
  axis(b: AxisBinding | null | undefined): number | null {
    if (!b) return null;
    const d = this.device(b.device);
    const s = d && this.states.get(d.index);
    if (!s || !s.known[b.axis]) return null;
    return s.axes[b.axis] ?? null;
  }

  pressed(b: ButtonBinding | null | undefined): boolean {
    if (!b) return false;
    const d = this.device(b.device);
    const s = d && this.states.get(d.index);
    if (!s) return false;
    if (b.pov) return povMatches(b.pov[1], s.povs[b.pov[0]] ?? -1);
    return !!s.buttons[b.button];
  }

  captureAxis(id: string, threshold = 0.35): Promise<AxisBinding | null> {
    return this.arm('axis', id, threshold) as Promise<AxisBinding | null>;
  }

  captureButton(id: string): Promise<ButtonBinding | null> {
    return this.arm('button', id, 0) as Promise<ButtonBinding | null>;
  }

  cancelCapture(): void {
    if (this.capture) playSound('toggleOff');
    this.end(null);
  }

  private arm(kind: Capture['kind'], id: string, threshold: number): Promise<Binding | null> {
    this.cancelCapture();
    const base = new Map<number, AxisBase | DeviceState>();
    for (const [i, s] of this.latest)
      base.set(i, kind === 'axis' ? { axes: [...s.axes], known: [...s.known] } : copyState(s));
    return new Promise((resolve) => {
      const timer = setTimeout(() => this.cancelCapture(), CAPTURE_TIMEOUT_MS);
      this.capture = { kind, threshold, resolve, base, timer };
      this.capturing = id;
      playSound('open');
    });
  }

  private end(result: Binding | null): void {
    const c = this.capture;
    this.capture = null;
    this.capturing = null;
    if (!c) return;
    clearTimeout(c.timer);
    if (result) {
      // The screen reads the capturing frame right away (a pedal's direction).
      this.draw();
      playSound('success');
    }
    c.resolve(result);
  }

  private frame(payload: { states?: DeviceState[]; scan_us?: number } | null): void {
    const map = new Map<number, DeviceState>();
    for (const s of payload?.states ?? []) map.set(s.index, s);
    this.latest = map;
    this.latestScan = Number(payload?.scan_us) || 0;
    if (this.capture) this.test(this.capture);
    if (!this.drawQueued) {
      this.drawQueued = true;
      this.schedule(() => this.draw());
    }
  }

  private draw(): void {
    this.drawQueued = false;
    if (this.states !== this.latest) this.states = this.latest;
    this.scanUs = this.latestScan;
  }

  private test(c: Capture): void {
    for (const d of this.devices) {
      const s = this.latest.get(d.index);
      if (!s) continue;
      let base = c.base.get(d.index);
      if (!base) {
        base = c.kind === 'axis' ? { axes: [...s.axes], known: [...s.known] } : copyState(s);
        c.base.set(d.index, base);
      }
      const found = c.kind === 'axis' ? this.movedAxis(d, s, base, c.threshold) : this.pressedInput(d, s, base as DeviceState);
      if (found) return this.end(found);
    }
  }

  private movedAxis(d: DeviceInfo, s: DeviceState, base: AxisBase, threshold: number): AxisBinding | null {
    let best = -1;
    let most = 0;
    s.axes.forEach((v, i) => {
      if (!s.known[i]) return;
      // An axis's first report is where it rests, not a movement.
      if (!base.known[i]) {
        base.axes[i] = v;
        base.known[i] = true;
        return;
      }
      const moved = Math.abs(v - base.axes[i]);
      if (d.axes[i] && moved > most) {
        best = i;
        most = moved;
      }
    });
    return best >= 0 && most >= threshold ? { device: deviceRef(d), axis: best } : null;
  }

  private pressedInput(d: DeviceInfo, s: DeviceState, base: DeviceState): ButtonBinding | null {
    const button = s.buttons.findIndex((down, i) => down && !base.buttons[i]);
    if (button >= 0) return { device: deviceRef(d), button, pov: null };
    for (let h = 0; h < s.povs.length; h++) {
      const r = s.povs[h];
      if (r === base.povs[h] || r < 0) continue;
      const dir = [1, 2, 3, 0].find((x) => povMatches(x, r));
      if (dir !== undefined) return { device: deviceRef(d), button: -1, pov: [h, dir] };
    }
    return null;
  }
}

/** The page's one input service. */
export const input = new InputService();
