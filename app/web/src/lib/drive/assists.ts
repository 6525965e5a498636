// The assist presets, the quick switches of the Drive tab and the simulation sliders of the assists
// dialog, with the matching of the player's preferences to a preset.
import type { SessionPrefs } from '../types';

type PresetValues = Pick<
  SessionPrefs,
  | 'autoShifter'
  | 'autoClutch'
  | 'autoBlip'
  | 'idealLine'
  | 'tc'
  | 'abs'
  | 'stability'
  | 'fuel'
  | 'damage'
  | 'tyreWear'
  | 'blankets'
  | 'slipstream'
>;

export interface AssistPreset {
  id: string;
  label: string;
  values: PresetValues;
}

const preset = (id: string, label: string, v: [boolean, boolean, boolean, boolean, number, number, number, number, number, number, boolean, number]): AssistPreset => ({
  id,
  label,
  values: {
    autoShifter: v[0],
    autoClutch: v[1],
    autoBlip: v[2],
    idealLine: v[3],
    tc: v[4],
    abs: v[5],
    stability: v[6],
    fuel: v[7],
    damage: v[8],
    tyreWear: v[9],
    blankets: v[10],
    slipstream: v[11],
  },
});

export const assistPresets: readonly AssistPreset[] = [
  preset('drift', 'Drift', [false, true, false, false, 0, 0, 0, 0, 0, 0, true, 1]),
  preset('gamer', 'Gamer', [true, true, true, true, 2, 2, 100, 0, 0, 1, true, 1]),
  preset('intermediate', 'Intermediate', [false, true, true, false, 1, 2, 50, 0, 20, 1, true, 1]),
  preset('pro', 'Pro', [false, false, false, false, 1, 1, 0, 1, 100, 1, false, 1]),
];

export const assistPresetKeys = Object.keys(assistPresets[0].values) as (keyof PresetValues)[];

/** The first preset whose every value equals the preferences' (same type too), or null. */
export function matchAssistPreset(prefs: SessionPrefs): string | null {
  return assistPresets.find((p) => assistPresetKeys.every((k) => p.values[k] === prefs[k]))?.id ?? null;
}

export function presetLabel(prefs: SessionPrefs): string {
  const id = matchAssistPreset(prefs);
  return assistPresets.find((p) => p.id === id)?.label ?? 'Custom';
}

type BoolKey = 'autoClutch' | 'autoShifter' | 'idealLine' | 'blankets' | 'autoBlip';
type LevelKey = 'abs' | 'tc';

export const quickAssists: readonly { key: BoolKey | LevelKey; label: string; level?: true }[] = [
  { key: 'autoClutch', label: 'Auto clutch' },
  { key: 'autoShifter', label: 'Auto gearbox' },
  { key: 'idealLine', label: 'Racing line' },
  { key: 'blankets', label: 'Tyre blankets' },
  { key: 'abs', label: 'ABS', level: true },
  { key: 'tc', label: 'Traction control', level: true },
];

export const carSwitches: readonly { key: BoolKey; label: string }[] = [
  { key: 'autoShifter', label: 'Automatic shifting' },
  { key: 'autoClutch', label: 'Automatic clutch' },
  { key: 'autoBlip', label: 'Auto-blip on downshift' },
  { key: 'idealLine', label: 'Ideal line' },
  { key: 'blankets', label: 'Tyre blankets (warm tyres at start)' },
];

type SliderKey = 'stability' | 'damage' | 'fuel' | 'tyreWear' | 'slipstream';

export const simulationSliders: readonly { key: SliderKey; label: string; max: number; step: number; unit: '%' | '×'; hint: string }[] = [
  { key: 'stability', label: 'Stability control', max: 100, step: 5, unit: '%', hint: 'Electronic help against spins. Keep 0% for drifting.' },
  { key: 'damage', label: 'Mechanical damage', max: 100, step: 5, unit: '%', hint: 'How much hits break the car.' },
  { key: 'fuel', label: 'Fuel consumption', max: 5, step: 0.5, unit: '×', hint: '0× = the tank never empties.' },
  { key: 'tyreWear', label: 'Tyre wear', max: 5, step: 0.5, unit: '×', hint: '0× = tyres never wear out.' },
  { key: 'slipstream', label: 'Slipstream effect', max: 5, step: 0.5, unit: '×', hint: 'Drag reduction behind other cars.' },
];

/** 55% or 0.5×: a percentage as a whole number, a factor as it is. */
export function sliderText(value: number, unit: '%' | '×'): string {
  return unit === '%' ? `${Math.round(value)}%` : `${value}×`;
}

/** The quick switch of a level: on above 0; a click turns 0 into factory (1) and anything else off. */
export const nextQuickLevel = (level: number) => (level === 0 ? 1 : 0);
