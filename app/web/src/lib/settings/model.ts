// A settings page as the core describes it, and the rules that draw and edit it: which groups and
// rows show, when two values are the same, and how a range turns into a slider and a value text.
// Nothing here knows any particular setting.

export interface VisibleIf {
  id: string;
  equals: string | null;
}

export type SettingKind =
  | { type: 'range'; min: number; max: number; step: number | null; unit: string; percent: boolean }
  | { type: 'choice'; options: [string, string][] }
  | { type: 'text' }
  | { type: 'script'; file: string; dir: string }
  | { type: 'bool' };

export type RangeKind = Extract<SettingKind, { type: 'range' }>;

export interface SettingField {
  id: string;
  label: string;
  help: string | null;
  kind: SettingKind;
  value: string;
  default: string | null;
  visible_if: VisibleIf | null;
  impact: 'fps' | 'drift' | null;
}

export interface SettingGroup {
  id: string;
  title: string;
  description: string | null;
  module: string | null;
  visible_if: VisibleIf | null;
  fields: SettingField[];
}

export interface SettingsPage {
  id: string;
  groups: SettingGroup[];
  unavailable: string | null;
}

/** A value that switches something on: present, not empty and not "0". */
export function isOn(value: string | null | undefined): boolean {
  return value !== null && value !== undefined && value !== '' && value !== '0';
}

/** Setting id → current value over every field of the page (a later duplicate wins). */
export function pageValues(page: SettingsPage): Map<string, string> {
  const values = new Map<string, string>();
  for (const g of page.groups) for (const f of g.fields) values.set(f.id, f.value);
  return values;
}

/**
 * Without `equals` the item shows while the named setting is on (a setting missing from the page
 * counts as off); with `equals` it shows while that setting is missing or equals it, ignoring case.
 */
export function isVisible(rule: VisibleIf | null | undefined, values: Map<string, string>): boolean {
  if (!rule) return true;
  const value = values.get(rule.id);
  if (rule.equals === null || rule.equals === undefined) return isOn(value);
  if (value === undefined) return true;
  return value.toLowerCase() === rule.equals.toLowerCase();
}

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/** The text as a finite number, or null when it is not one. */
export function numberOf(text: string | null | undefined): number | null {
  const t = (text ?? '').trim();
  if (!NUMBER.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/**
 * Half a unit of the fourth decimal: choices are written with four decimals at most, while the game
 * writes its own values in its own precision ("16.666667" is the choice "16.6667").
 */
const NUMBER_TOLERANCE = 5e-5;

/** Two numbers compare as numbers ("1.0" equals "1"), within the tolerance; anything else trimmed and case-blind. */
export function valuesEqual(a: string, b: string): boolean {
  const x = numberOf(a);
  const y = numberOf(b);
  if (x !== null && y !== null) return Math.abs(x - y) <= NUMBER_TOLERANCE * (1 + 1e-9);
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

export function isChanged(field: SettingField): boolean {
  return field.default !== null && !valuesEqual(field.value, field.default);
}

/** Not at its recommended value, which every field without one is. */
export function isModified(field: SettingField): boolean {
  return field.default === null || !valuesEqual(field.value, field.default);
}

/** A field with its place in the page, so that groups and rows with the same id stay apart. */
export interface ShownField {
  field: SettingField;
  index: number;
}

export interface ShownGroup {
  group: SettingGroup;
  index: number;
  fields: ShownField[];
}

export interface PageFilter {
  only?: readonly string[] | null;
  module?: string;
  query?: string;
}

/** The groups and rows to draw, in page order, each with its position in the page. */
export function shownGroups(page: SettingsPage, filter: PageFilter = {}): ShownGroup[] {
  const values = pageValues(page);
  const query = (filter.query ?? '').trim().toLowerCase();
  const module = filter.module ?? '';
  const out: ShownGroup[] = [];
  page.groups.forEach((group, index) => {
    if (filter.only && !filter.only.includes(group.id)) return;
    if (!isVisible(group.visible_if, values)) return;
    if (module !== '' && group.module !== module) return;
    const fields: ShownField[] = [];
    group.fields.forEach((field, fi) => {
      if (!isVisible(field.visible_if, values)) return;
      if (query) {
        const text = [field.label, field.help ?? '', group.title, group.module ?? ''].join(' ').toLowerCase();
        if (!text.includes(query)) return;
      }
      fields.push({ field, index: fi });
    });
    if (fields.length) out.push({ group, index, fields });
  });
  return out;
}

/** Writes the value into every field with that id, so duplicates and the rules follow at once. */
export function setPageValue(page: SettingsPage, id: string, value: string): void {
  for (const g of page.groups) for (const f of g.fields) if (f.id === id) f.value = value;
}

export function fieldCount(page: SettingsPage): number {
  return page.groups.reduce((n, g) => n + g.fields.length, 0);
}

/**
 * A module's name as shown: a module whose description gives no full name is named by its file's
 * id ("grass_fx"), read here as a player would ("Grass FX").
 */
export function moduleLabel(name: string): string {
  if (!/^[a-z0-9]+([_-][a-z0-9]+)*$/.test(name)) return name;
  return name
    .split(/[_-]/)
    .map((w) => (w === 'fx' || w === 'ffb' ? w.toUpperCase() : w.charAt(0).toUpperCase() + w.slice(1)))
    .join(' ');
}

/** Each module name once, in the order of first appearance. */
export function moduleNames(page: SettingsPage): string[] {
  const seen: string[] = [];
  for (const g of page.groups) if (g.module && !seen.includes(g.module)) seen.push(g.module);
  return seen;
}

// ---- ranges

/** The given step; a missing step, or one of zero or less, is a hundredth of the span. */
export function rangeStep(kind: RangeKind): number {
  return kind.step !== null && kind.step > 0 ? kind.step : (kind.max - kind.min) / 100;
}

/** Where the slider sits: the value, or the minimum for a value that is not a number. */
export function rangePosition(kind: RangeKind, value: string): number {
  return numberOf(value) ?? kind.min;
}

/** The filled share of the track, in percent; a zero span counts as one. */
export function rangeFill(kind: RangeKind, value: string): number {
  const span = kind.max - kind.min || 1;
  return ((rangePosition(kind, value) - kind.min) / span) * 100;
}

/** The slider's number as a setting value: four decimals at most, no trailing zeros. */
export function rangeValueText(n: number): string {
  const rounded = Number(n.toFixed(4));
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

/** The value text beside a slider. */
export function formatRange(kind: RangeKind, value: string): string {
  const n = numberOf(value);
  if (n === null) return value;
  if (kind.percent) return `${Math.round(n * 100)}%`;
  const step = rangeStep(kind);
  const decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
  const text = n.toFixed(decimals);
  const unit = kind.unit ?? '';
  if (!unit) return text;
  return unit.startsWith('°') || unit.startsWith('%') ? text + unit : `${text} ${unit}`;
}

// ---- choices

/** The option matching the value, or -1. */
export function choiceIndex(options: [string, string][], value: string): number {
  return options.findIndex(([v]) => valuesEqual(v, value));
}

/** Segmented buttons for up to four short options when the value is one of them; else a list. */
export function choiceIsSegmented(options: [string, string][], value: string): boolean {
  return (
    options.length >= 1 &&
    options.length <= 4 &&
    options.every(([, label]) => [...label].length <= 14) &&
    choiceIndex(options, value) >= 0
  );
}
