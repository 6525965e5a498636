// The live input service against pushed controller frames with fake timers, and the rules the
// binding cards share: curves, key names, labels, calibration and the H-shifter's gears.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '$lib/bridge';
import { playSound } from '$lib/sound';
import { installMockBridge, type MockBridge } from '$lib/testing/mock-bridge';
import {
  assignGear,
  axisWarning,
  actionConflictText,
  calibratedRange,
  conflictsHeadline,
  keyName,
  pedalOutput,
  setPedalRange,
  steerOutput,
  tabWarning,
  type Conflict,
  type Controls,
  type DeviceInfo,
  type DeviceState,
  type Pedal,
  type Shifter,
} from './controls';
import { bindingLabel, deviceLabel, InputService, povMatches } from './input.svelte';

vi.mock('$lib/sound', async (original) => ({ ...(await original<typeof import('$lib/sound')>()), playSound: vi.fn() }));

const wheel: DeviceInfo = {
  index: 0,
  name: 'Wheel',
  product_name: 'G29 Racing Wheel',
  instance_guid: 'AAAA0000-0000-0000-0000-000000000001',
  product_guid: 'C24F046D-0000-0000-0000-504944564944',
  axes: [true, true, true, false, false, true, false, false],
  buttons: 8,
  povs: 1,
  is_gamepad: false,
};
const pad: DeviceInfo = {
  ...wheel,
  index: 1,
  name: 'Controller (Xbox One For Windows)',
  product_name: '',
  instance_guid: 'bbbb0000-0000-0000-0000-000000000002',
  axes: [true, true, false, false, false, false, false, false],
  buttons: 4,
};

/** A controller state: axes given are known; buttons given by index are down. */
function state(index: number, axes: (number | null)[], down: number[] = [], povs: number[] = [-1]): DeviceState {
  const full = [...axes, ...Array(8).fill(null)].slice(0, 8);
  return {
    index,
    axes: full.map((a) => a ?? 0),
    known: full.map((a) => a !== null),
    buttons: Array.from({ length: 8 }, (_, i) => down.includes(i)),
    povs,
  };
}

let bridge: MockBridge;
let svc: InputService;
const frame = (...states: DeviceState[]) => bridge.emit('input-state', { states, scan_us: 800 });
const sounds = () => vi.mocked(playSound).mock.calls.map((c) => c[0]);

beforeEach(async () => {
  vi.useFakeTimers();
  vi.mocked(playSound).mockClear();
  bridge = installMockBridge({ input_watch: null });
  svc = new InputService((draw) => setTimeout(draw, 16));
  await svc.start();
  bridge.emit('input-devices', [wheel, pad]);
});
afterEach(() => {
  svc.stop();
  setBridge(null);
  vi.useRealTimers();
});

describe('watching', () => {
  it('subscribes and switches the monitor on once for two users, and off when the last leaves', async () => {
    await svc.start();
    expect(bridge.called('input_watch')).toEqual([{ on: true }]);
    svc.stop();
    expect(bridge.called('input_watch')).toEqual([{ on: true }]);
    svc.stop();
    svc.stop(); // never below zero
    expect(bridge.called('input_watch')).toEqual([{ on: true }, { on: false }]);
    frame(state(0, [0.9]));
    vi.advanceTimersByTime(20);
    expect(svc.states.size).toBe(0);
    await svc.start(); // the afterEach stop has a user to end
  });

  it('draws only the newest of the frames that arrive between two animation frames', () => {
    frame(state(0, [0.1]));
    frame(state(0, [0.2]));
    frame(state(0, [0.3]));
    expect(svc.states.size).toBe(0);
    vi.advanceTimersByTime(16);
    expect([svc.states.get(0)?.axes[0], svc.scanUs]).toEqual([0.3, 800]);
  });

  it('reads bound axes and buttons; an unplugged or unreported one reads nothing', () => {
    frame(state(0, [0.25, null]), state(1, [0.5, 0.5], [2]));
    vi.advanceTimersByTime(16);
    const ref = { name: 'Wheel', instance_guid: wheel.instance_guid.toLowerCase(), product_guid: null };
    expect(svc.axis({ device: ref, axis: 0 })).toBe(0.25);
    expect(svc.axis({ device: ref, axis: 1 })).toBeNull();
    const gone = { name: 'Old wheel', instance_guid: 'FFFF', product_guid: null };
    expect(svc.axis({ device: gone, axis: 0 })).toBeNull();
    expect(bindingLabel({ device: gone, axis: 0 }, svc.devices)).toBe('Old wheel (not connected) · X axis');
    expect(svc.pressed({ device: { name: pad.name, instance_guid: null, product_guid: null }, button: 2, pov: null })).toBe(true);
  });
});

describe('capture', () => {
  it('does not take a button held when it starts, takes the next one pressed, and plays open then success', async () => {
    frame(state(0, [0.5], [1]));
    const got = svc.captureButton('GEARUP');
    expect(svc.capturing).toBe('GEARUP');
    frame(state(0, [0.5], [1]));
    frame(state(0, [0.5], []));
    frame(state(0, [0.5], [1])); // released and pressed again: its base is still "down"
    expect(svc.capturing).toBe('GEARUP');
    frame(state(0, [0.5], [1, 3]));
    await expect(got).resolves.toEqual({
      device: { name: 'Wheel', instance_guid: wheel.instance_guid, product_guid: wheel.product_guid },
      button: 3,
      pov: null,
    });
    expect([svc.capturing, sounds()]).toEqual([null, ['open', 'success']]);
  });

  it('takes an axis first reported during the capture as its rest, and the one that moves most', async () => {
    frame(state(0, [0.5, null, 0.5]));
    const got = svc.captureAxis('BRAKES');
    frame(state(0, [0.5, 0.95, 0.5])); // first report: rest, not a movement
    frame(state(0, [0.6, 0.95, 0.5]));
    expect(svc.capturing).toBe('BRAKES');
    frame(state(0, [0.6, 0.5, 0.5])); // moved by 0.45 from its rest
    await expect(got).resolves.toMatchObject({ axis: 1 });
  });

  it('ignores axes the controller does not have and movements under the threshold', async () => {
    frame(state(0, [0.5, 0.5, 0.5, 0.5]));
    const got = svc.captureAxis('steer', 0.15);
    frame(state(0, [0.5, 0.5, 0.5, 1])); // axis 3 is not one of the wheel's
    frame(state(0, [0.6, 0.5, 0.5, 1]));
    expect(svc.capturing).toBe('steer');
    frame(state(0, [0.66, 0.5, 0.5, 1]));
    await expect(got).resolves.toMatchObject({ axis: 0 });
  });

  it('gives up after 12 s with nothing and plays toggleOff', async () => {
    const got = svc.captureAxis('THROTTLE');
    vi.advanceTimersByTime(11999);
    expect(svc.capturing).toBe('THROTTLE');
    vi.advanceTimersByTime(1);
    await expect(got).resolves.toBeNull();
    expect([svc.capturing, sounds()]).toEqual([null, ['open', 'toggleOff']]);
  });

  it('a new capture ends the old one with nothing', async () => {
    const first = svc.captureButton('A');
    const second = svc.captureButton('B');
    await expect(first).resolves.toBeNull();
    expect(svc.capturing).toBe('B');
    svc.cancelCapture();
    await expect(second).resolves.toBeNull();
  });

  it.each([
    [4500, 1],
    [13500, 2],
    [22500, 3],
    [31500, 0],
    [9000, 2],
    [0, 1],
  ])('a hat at %i is captured as direction %i', async (reading, direction) => {
    frame(state(0, [0.5]));
    const got = svc.captureButton('GLANCELEFT');
    frame(state(0, [0.5], [], [reading]));
    await expect(got).resolves.toMatchObject({ button: -1, pov: [0, direction] });
  });

  it('reports a diagonal hat as pressed for both of its directions', () => {
    frame(state(0, [0.5], [], [4500]));
    vi.advanceTimersByTime(16);
    const hat = (dir: number) => ({ device: { name: 'Wheel', instance_guid: null, product_guid: null }, button: -1, pov: [0, dir] as [number, number] });
    expect([0, 1, 2, 3].map((d) => svc.pressed(hat(d)))).toEqual([false, true, true, false]);
  });
});

describe('shared rules', () => {
  it.each([
    [0, 1, 0, false],
    [22500, 0, 3, true],
    [31500, 0, 1, false],
    [31501, 1, 0, false],
    [-1, 1, 0, false],
  ])('povMatches at %i', (reading, dir, other, both) => {
    expect(povMatches(dir, reading)).toBe(reading >= 0);
    expect(povMatches(other, reading)).toBe(both);
  });

  it('names controllers', () => {
    expect([deviceLabel(wheel), deviceLabel(pad), deviceLabel(null)]).toEqual(['G29 Racing Wheel', 'Xbox One For Windows', '']);
    const ref = { name: 'Wheel', instance_guid: wheel.instance_guid, product_guid: null };
    expect(bindingLabel({ device: ref, axis: 9 }, [wheel])).toBe('G29 Racing Wheel · Axis 9 axis');
    expect(bindingLabel({ device: ref, button: 4, pov: null }, [wheel])).toBe('G29 Racing Wheel · Button 5');
    expect(bindingLabel({ device: ref, button: -1, pov: [0, 2] }, [wheel])).toBe('G29 Racing Wheel · Hat →');
    expect(bindingLabel(null, [wheel])).toBe('Not set');
  });

  it.each([
    [112, 'F1'],
    [99, 'Num 3'],
    [65, 'A'],
    [48, '0'],
    [255, 'Key 255'],
    [220, '\\'],
    [192, '`'],
    [135, 'F24'],
  ])('key %i is %s', (code, name) => expect(keyName(code)).toBe(name));

  it('steering output', () => {
    const s = { invert: false, gamma: 1 };
    expect(steerOutput(0.5, s)).toBe(0);
    expect((steerOutput(1, s) * 900) / 2).toBe(450);
    expect(steerOutput(0, s)).toBe(-1);
    expect(steerOutput(0, { invert: true, gamma: 1 })).toBe(1);
    expect(steerOutput(0.75, { invert: false, gamma: 2 })).toBeCloseTo(0.25);
    expect(steerOutput(0.25, { invert: false, gamma: 2 })).toBeCloseTo(-0.25);
  });

  const pedal = (p: Partial<Pedal>): Pedal => ({ id: 'BRAKES', binding: null, invert: false, from: 0, to: 100, gamma: 1, ...p });
  it.each([
    // raw, pedal, output
    [0.37, {}, 0.37],
    [0.2, { invert: true }, 0.8],
    [0.5, { from: 20, to: 80 }, 0.5],
    [0.1, { from: 20, to: 80 }, 0],
    [0.9, { from: 20, to: 80 }, 1],
    [0.5, { gamma: 2 }, 0.25],
    [0.59, { from: 60, to: 60 }, 0],
    [0.61, { from: 60, to: 60 }, 1],
    [1, { from: 60, to: 60 }, 1],
  ])('pedal output of %f with %o is %f', (raw, p, out) => {
    const got = pedalOutput(raw, pedal(p));
    expect(Number.isFinite(got)).toBe(true);
    expect(got).toBeCloseTo(out, 6);
  });

  it('keeps from ≤ to when either end is dragged past the other', () => {
    const p = pedal({ from: 10, to: 60 });
    setPedalRange(p, 'from', 80);
    expect([p.from, p.to]).toEqual([80, 80]);
    setPedalRange(p, 'to', 30);
    expect([p.from, p.to]).toEqual([30, 30]);
  });

  it('calibrates to the measured travel, and refuses too little movement', () => {
    expect(calibratedRange(0.03, 0.97)).toEqual({ from: 4, to: 96 });
    expect(calibratedRange(0, 1)).toEqual({ from: 1, to: 99 });
    expect(calibratedRange(0.4, 0.6)).toBeNull();
    expect(calibratedRange(1, 0)).toBeNull();
  });

  const shifter = (s: Partial<Shifter> = {}): Shifter => ({ active: false, device: null, gears: Array(8).fill(-1), ...s });
  const on = (device: DeviceInfo, button: number) => ({
    device: { name: device.name, instance_guid: device.instance_guid, product_guid: device.product_guid },
    button,
    pov: null,
  });
  it('gear capture: a button moves between gears, another controller resets them, a hat changes nothing', () => {
    const s = shifter();
    expect(assignGear(s, 0, on(wheel, 5))).toBe(true);
    expect([s.active, s.device?.name, s.gears]).toEqual([true, 'Wheel', [5, -1, -1, -1, -1, -1, -1, -1]]);
    assignGear(s, 1, on(wheel, 6));
    assignGear(s, 2, on(wheel, 5)); // gear 3 takes gear 1's button
    expect(s.gears).toEqual([-1, 6, 5, -1, -1, -1, -1, -1]);
    expect(assignGear(s, 3, { ...on(wheel, 0), button: -1, pov: [0, 1] })).toBe(false);
    expect(assignGear(s, 3, null)).toBe(false);
    expect(s.gears).toEqual([-1, 6, 5, -1, -1, -1, -1, -1]);
    assignGear(s, 7, on(pad, 1));
    expect([s.device?.name, s.gears]).toEqual([pad.name, [-1, -1, -1, -1, -1, -1, -1, 1]]);
  });

  it('gear capture compares by name when a GUID is missing', () => {
    const s = shifter({ device: { name: 'Wheel', instance_guid: null, product_guid: null }, gears: [1, 2, -1, -1, -1, -1, -1, -1] });
    assignGear(s, 2, on(wheel, 3));
    expect(s.gears).toEqual([1, 2, 3, -1, -1, -1, -1, -1]);
  });

  const conflicts: Conflict[] = [
    { input: 'G29 · Axis Y', actions: ['BRAKES', 'CLUTCH'], labels: ['Brake', 'Clutch'] },
    { input: 'G29 · Button 4', actions: ['GEARUP', 'HORN', 'DRS'], labels: ['Shift up', 'Horn', 'DRS'] },
    { input: 'E', actions: ['SHIFTER:GEAR_1', 'KERS'], labels: ['Gear 1', 'KERS'] },
  ];
  it('conflict texts and tab marks', () => {
    expect(axisWarning(conflicts, 'BRAKES')).toBe('G29 · Axis Y also drives: Clutch');
    expect(axisWarning(conflicts, 'STEER')).toBe('');
    expect(actionConflictText(conflicts, 'HORN')).toBe('G29 · Button 4 also does: Shift up, DRS');
    expect([conflictsHeadline(1), conflictsHeadline(3)]).toEqual(['1 input does two things at once', '3 inputs do two things at once']);
    const controls = { buttons: [{ id: 'GEARUP', binding: null, key: null }] } as unknown as Controls;
    expect([tabWarning('axes', conflicts, controls), tabWarning('buttons', conflicts, controls), tabWarning('ffb', conflicts, controls)]).toEqual([true, true, false]);
    expect(tabWarning('buttons', conflicts.slice(0, 1), controls)).toBe(false);
    expect(tabWarning('buttons', conflicts.slice(2), null)).toBe(true);
  });
});
