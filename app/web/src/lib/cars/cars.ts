// The Cars tab's filter, search and sort orders.
import type { Car } from '../types';

export type CarFilter = 'drift' | 'all';
export type CarSort = 'name' | 'brand' | 'power';
export const carSorts: readonly CarSort[] = ['name', 'brand', 'power'];

/** The car folders the last scan could not read (their problems lie under content/cars). */
export const carProblemCount = (problems: readonly { path: string }[] | undefined) =>
  (problems ?? []).filter((p) => /[\\/]content[\\/]cars[\\/]/i.test(p.path)).length;

/** The number in a power text such as "420bhp" or "380 bhp"; 0 when there is none. */
export function powerOf(bhp: string | null | undefined): number {
  const n = Number.parseFloat((bhp ?? '').replace(/[^0-9.]/g, ''));
  return Number.isFinite(n) ? n : 0;
}

/** Distinct non-empty brands in plain character-code order. */
export function brandsOf(cars: readonly Car[]): string[] {
  const set = new Set<string>();
  for (const c of cars) if (c.brand) set.add(c.brand);
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function shownCars(cars: readonly Car[], filter: CarFilter, brand: string, query: string, sort: CarSort): Car[] {
  const q = query.trim().toLowerCase();
  const out = cars.filter(
    (c) =>
      (filter === 'all' || c.drift) &&
      (!brand || c.brand === brand) &&
      (!q || c.name.toLowerCase().includes(q) || c.id.includes(q) || (c.brand ?? '').toLowerCase().includes(q)),
  );
  if (sort === 'brand')
    // Cars without a brand go last: a player sorting by brand looks for one.
    out.sort((a, b) => +!a.brand - +!b.brand || (a.brand ?? '').localeCompare(b.brand ?? '') || a.name.localeCompare(b.name));
  else if (sort === 'power') {
    const power = new Map(out.map((c) => [c, powerOf(c.bhp)]));
    out.sort((a, b) => power.get(b)! - power.get(a)!);
  }
  return out;
}
