// The page's own choices in the web view's local storage, every key under the "vizido." prefix.
export const PREFIX = 'vizido.';
const OLD_PREFIX = 'mg.';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored text of `name`, or `fallback` when absent or storage is unavailable. */
export function getStored(name: string, fallback: string): string {
  try {
    return storage()?.getItem(PREFIX + name) ?? fallback;
  } catch {
    return fallback;
  }
}

export function setStored(name: string, value: string): void {
  try {
    storage()?.setItem(PREFIX + name, value);
  } catch {
    // A full or missing storage loses the choice for the next start, nothing more.
  }
}

/** JSON under `name`; `fallback` when absent, unreadable, or not of the fallback's kind. */
export function getStoredJson<T extends object>(name: string, fallback: T): T {
  const text = getStored(name, '');
  if (!text) return fallback;
  try {
    const value: unknown = JSON.parse(text);
    if (value === null || typeof value !== 'object' || Array.isArray(value) !== Array.isArray(fallback)) return fallback;
    return value as T;
  } catch {
    return fallback;
  }
}

/**
 * Moves keys written under the old "mg." prefix to "vizido.": a value already stored under the new
 * key wins; the old key is removed either way. Runs once, before the store reads anything.
 */
export function migrateOldKeys(): void {
  try {
    const s = storage();
    if (!s) return;
    for (let i = s.length - 1; i >= 0; i--) {
      const key = s.key(i);
      if (key === null || !key.startsWith(OLD_PREFIX)) continue;
      const target = PREFIX + key.slice(OLD_PREFIX.length);
      if (s.getItem(target) === null) s.setItem(target, s.getItem(key) ?? '');
      s.removeItem(key);
    }
  } catch {
    // Storage unavailable: nothing to move.
  }
}
