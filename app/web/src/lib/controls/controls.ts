// The controls record as the core hands it over, and the rules the Controls page and its cards
// share: what a binding reads after the player's curve, key names, the bindable actions, binding
// conflicts and the H-shifter's gear capture.

export interface DeviceRef {
  name: string;
  instance_guid: string | null;
  product_guid: string | null;
}

export interface DeviceInfo {
  index: number;
  name: string;
  product_name: string;
  instance_guid: string;
  product_guid: string;
  axes: boolean[];
  buttons: number;
  povs: number;
  is_gamepad: boolean;
}

export interface DeviceState {
  index: number;
  axes: number[];
  known: boolean[];
  buttons: boolean[];
  povs: number[];
}

export interface AxisBinding {
  device: DeviceRef;
  axis: number;
}

export interface ButtonBinding {
  device: DeviceRef;
  /** −1 for a hat direction. */
  button: number;
  /** [hat index, direction 0 left, 1 up, 2 right, 3 down] */
  pov: [number, number] | null;
}

export type Binding = AxisBinding | ButtonBinding;

export interface Steer {
  binding: AxisBinding | null;
  lock: number;
  gamma: number;
  scale: number;
  invert: boolean;
  filter: number;
  speed_sensitivity: number;
}

export interface Pedal {
  id: string;
  binding: AxisBinding | null;
  invert: boolean;
  from: number;
  to: number;
  gamma: number;
}

export interface ButtonRecord {
  id: string;
  binding: ButtonBinding | null;
  key: number | null;
}

export interface Shifter {
  active: boolean;
  device: DeviceRef | null;
  gears: number[];
}

export interface Controls {
  steer: Steer;
  pedals: Pedal[];
  buttons: ButtonRecord[];
  shifter: Shifter;
}

export interface Conflict {
  input: string;
  actions: string[];
  labels: string[];
}

export interface ControlsPreset {
  name: string;
  path: string;
  user: boolean;
}

export const INPUT_METHOD_ID = 'ac:doc:controls:HEADER:INPUT_METHOD';

export type InputMethod = 'KEYBOARD' | 'X360' | 'WHEEL';
export const inputMethods: readonly { id: InputMethod; label: string; icon: string }[] = [
  { id: 'KEYBOARD', label: 'Keyboard & mouse', icon: '⌨' },
  { id: 'X360', label: 'Gamepad', icon: '⌘' },
  { id: 'WHEEL', label: 'Steering wheel', icon: '◎' },
];

export type WheelTab = 'axes' | 'buttons' | 'ffb';
export const wheelTabs: readonly { id: WheelTab; label: string }[] = [
  { id: 'axes', label: 'Wheel & pedals' },
  { id: 'buttons', label: 'Buttons' },
  { id: 'ffb', label: 'Force feedback' },
];

const pedalStyles: Record<string, { title: string; color: string; hint: string }> = {
  THROTTLE: { title: 'Throttle', color: 'var(--ok)', hint: 'How far the gas pedal travels.' },
  BRAKES: { title: 'Brake', color: 'var(--err)', hint: 'Gamma above 1 gives finer control at light pressure.' },
  CLUTCH: { title: 'Clutch', color: '#4da3ff', hint: 'Needed for clutch kicks.' },
  HANDBRAKE: { title: 'Handbrake', color: 'var(--accent-2)', hint: 'Analog lever, if you have one.' },
};

/** A pedal's title, colour and hint; another id is titled with itself. */
export function pedalStyle(id: string): { title: string; color?: string; hint: string } {
  return pedalStyles[id] ?? { title: id, hint: '' };
}

/** Steering after the player's invert and gamma, −1..1. */
export function steerOutput(raw: number, steer: Pick<Steer, 'invert' | 'gamma'>): number {
  const n = (steer.invert ? 1 - raw : raw) * 2 - 1;
  return Math.sign(n) * Math.abs(n) ** steer.gamma;
}

/** A pedal after invert, its travel window and gamma, 0..1. */
export function pedalOutput(raw: number, pedal: Pick<Pedal, 'invert' | 'from' | 'to' | 'gamma'>): number {
  let n = pedal.invert ? 1 - raw : raw;
  n = (n - pedal.from / 100) / (0.00000001 + pedal.to / 100 - pedal.from / 100);
  n = Math.min(1, Math.max(0, n));
  return n ** pedal.gamma;
}

/** Sets one end of a pedal's window, pushing the other end along so that `from` ≤ `to`. */
export function setPedalRange(pedal: Pedal, end: 'from' | 'to', value: number): void {
  pedal[end] = value;
  if (end === 'from' && pedal.to < value) pedal.to = value;
  if (end === 'to' && pedal.from > value) pedal.from = value;
}

/** The window measured by a calibration, or null when the pedal barely moved. */
export function calibratedRange(lowest: number, highest: number): { from: number; to: number } | null {
  if (!(highest - lowest > 0.2)) return null;
  return {
    from: Math.max(0, Math.floor(lowest * 100) + 1),
    to: Math.min(100, Math.ceil(highest * 100) - 1),
  };
}

export const CALIBRATE_TOO_LITTLE = 'The pedal barely moved. Press it all the way down, then click Done.';

const namedKeys: Record<number, string> = {
  8: 'Backspace',
  9: 'Tab',
  13: 'Enter',
  19: 'Pause',
  20: 'Caps Lock',
  27: 'Esc',
  32: 'Space',
  33: 'Page Up',
  34: 'Page Down',
  35: 'End',
  36: 'Home',
  37: '←',
  38: '↑',
  39: '→',
  40: '↓',
  45: 'Insert',
  46: 'Delete',
  106: 'Num *',
  107: 'Num +',
  109: 'Num -',
  110: 'Num .',
  111: 'Num /',
  144: 'Num Lock',
  145: 'Scroll Lock',
  186: ';',
  187: '=',
  188: ',',
  189: '-',
  190: '.',
  191: '/',
  192: '`',
  219: '[',
  220: '\\',
  221: ']',
  222: "'",
};

/** The text of a Windows virtual-key code. */
export function keyName(code: number): string {
  const named = namedKeys[code];
  if (named) return named;
  if ((code >= 48 && code <= 57) || (code >= 65 && code <= 90)) return String.fromCharCode(code);
  if (code >= 96 && code <= 105) return `Num ${code - 96}`;
  if (code >= 112 && code <= 135) return `F${code - 111}`;
  return `Key ${code}`;
}

/** Shift, Ctrl, Alt and the two Windows keys: alone they bind nothing. */
export const modifierKeys: readonly number[] = [16, 17, 18, 91, 92];

export const assistKeyHints: readonly [string, string][] = [
  ['Space', 'Handbrake (hold)'],
  ['1 – 7', 'Straight to that gear'],
  ['R', 'Reverse'],
  ['0', 'Neutral'],
];

const gears = [1, 2, 3, 4, 5, 6, 7].map((n): [string, string] => [`vyre.assist/Gear ${n}`, `Gear ${n}`]);

export const actionGroups: readonly { title: string; actions: readonly [string, string][] }[] = [
  {
    title: 'Session (needs Custom Shaders Patch)',
    actions: [
      ['__CM_TO_PITS', 'Teleport to pits'],
      ['__CM_RESET_SESSION', 'Restart session'],
      ['__CM_PAUSE', 'Pause'],
    ],
  },
  {
    title: 'Driving',
    actions: [
      ['GEARUP', 'Shift up'],
      ['GEARDN', 'Shift down'],
      ['HANDBRAKE', 'Handbrake (button)'],
    ],
  },
  {
    title: 'View',
    actions: [
      ['GLANCELEFT', 'Look left'],
      ['GLANCERIGHT', 'Look right'],
      ['GLANCEBACK', 'Look back'],
      ['ACTION_CHANGE_CAMERA', 'Change camera'],
    ],
  },
  {
    title: 'Car',
    actions: [
      ['ACTION_HORN', 'Horn'],
      ['ACTION_HEADLIGHTS', 'Headlights'],
      ['ACTION_HEADLIGHTS_FLASH', 'Flash headlights'],
      ['KERS', 'KERS'],
      ['DRS', 'DRS'],
    ],
  },
  {
    title: 'Electronics',
    actions: [
      ['TCUP', 'Traction control +'],
      ['TCDN', 'Traction control −'],
      ['ABSUP', 'ABS +'],
      ['ABSDN', 'ABS −'],
      ['BALANCEUP', 'Brake bias front'],
      ['BALANCEDN', 'Brake bias rear'],
      ['TURBOUP', 'Turbo +'],
      ['TURBODN', 'Turbo −'],
      ['ENGINE_BRAKE_UP', 'Engine brake +'],
      ['ENGINE_BRAKE_DN', 'Engine brake −'],
    ],
  },
  {
    title: 'Vyre Assist (keyboard helpers)',
    actions: [
      ['vyre.assist/Handbrake', 'Handbrake (hold)'],
      ...gears,
      ['vyre.assist/Reverse', 'Reverse'],
      ['vyre.assist/Neutral', 'Neutral'],
    ],
  },
  {
    title: 'Vyre Music (Spotify in the game)',
    actions: [
      ['vyre.music/Play or pause', 'Play / pause'],
      ['vyre.music/Next track', 'Next track'],
      ['vyre.music/Previous track', 'Previous track'],
      ['vyre.music/Volume up', 'Volume up'],
      ['vyre.music/Volume down', 'Volume down'],
    ],
  },
];

const isAxis = (c: Conflict) => c.input.includes('· Axis');

function otherLabels(c: Conflict, action: string): string {
  return c.labels.filter((_, i) => c.actions[i] !== action).join(', ');
}

/** The conflicts that involve an action. */
export function actionConflicts(conflicts: readonly Conflict[], action: string): Conflict[] {
  return conflicts.filter((c) => c.actions.includes(action));
}

/** Tooltip of a button action's warning: one line per conflict; empty without any. */
export function actionConflictText(conflicts: readonly Conflict[], action: string): string {
  return actionConflicts(conflicts, action)
    .map((c) => `${c.input} also does: ${otherLabels(c, action)}`)
    .join('\n');
}

/** Warning of the steering or a pedal: the axes it shares with other actions; empty without any. */
export function axisWarning(conflicts: readonly Conflict[], action: string): string {
  return conflicts
    .filter((c) => isAxis(c) && c.actions.includes(action))
    .map((c) => `${c.input} also drives: ${otherLabels(c, action)}`)
    .join('\n');
}

/** Whether something on a wheel tab is bound twice. */
export function tabWarning(tab: WheelTab, conflicts: readonly Conflict[], controls: Controls | null): boolean {
  if (tab === 'axes') return conflicts.some(isAxis);
  if (tab === 'buttons') {
    const ids = new Set((controls?.buttons ?? []).map((b) => b.id));
    return conflicts.some((c) => !isAxis(c) && c.actions.some((a) => a.startsWith('SHIFTER:') || ids.has(a)));
  }
  return false;
}

/** The banner's bold line: "1 input does two things at once", "3 inputs do …". */
export function conflictsHeadline(n: number): string {
  return `${n} ${n === 1 ? 'input does' : 'inputs do'} two things at once`;
}

function sameShifterDevice(a: DeviceRef, b: DeviceRef): boolean {
  if (a.instance_guid && b.instance_guid) return a.instance_guid === b.instance_guid;
  return a.name === b.name;
}

/**
 * Puts a captured button on gear `gear` (0..6 for 1..7, 7 for R). A hat result changes nothing.
 * A button of another controller makes that controller the shifter's and clears every gear first;
 * a button already on another gear moves. Returns whether the shifter changed.
 */
export function assignGear(shifter: Shifter, gear: number, captured: ButtonBinding | null): boolean {
  if (!captured || captured.button < 0) return false;
  if (!shifter.device || !sameShifterDevice(shifter.device, captured.device)) {
    shifter.device = captured.device;
    shifter.gears = Array(8).fill(-1);
  }
  shifter.gears = shifter.gears.map((b, i) => (i === gear ? captured.button : b === captured.button ? -1 : b));
  shifter.active = true;
  return true;
}

export const gearNames = ['1', '2', '3', '4', '5', '6', '7', 'R'];
