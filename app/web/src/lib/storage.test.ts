import { beforeEach, describe, expect, it } from 'vitest';
import { getStored, getStoredJson, migrateOldKeys, setStored } from './storage';

beforeEach(() => localStorage.clear());

describe('one-time move of old keys', () => {
  it('moves mg. keys unless the new key already holds a value', () => {
    localStorage.setItem('mg.car', 'ks_old_car');
    localStorage.setItem('mg.skin', 'red');
    localStorage.setItem('vizido.skin', 'blue');
    localStorage.setItem('mg.', 'bare');
    localStorage.setItem('other', 'kept');
    migrateOldKeys();
    expect(getStored('car', '')).toBe('ks_old_car');
    expect(getStored('skin', '')).toBe('blue');
    expect(localStorage.getItem('vizido.')).toBe('bare');
    expect(localStorage.getItem('other')).toBe('kept');
    expect(Object.keys(localStorage).filter((k) => k.startsWith('mg.'))).toEqual([]);
    migrateOldKeys();
    expect(getStored('car', '')).toBe('ks_old_car');
  });
});

describe('stored values', () => {
  it('falls back when absent, unreadable or of the wrong kind', () => {
    expect(getStored('driverName', 'Player')).toBe('Player');
    setStored('driverName', '');
    expect(getStored('driverName', 'Player')).toBe('');
    for (const text of ['{', '[]', '3', 'null']) {
      setStored('prefs', text);
      expect(getStoredJson('prefs', { a: 1 })).toEqual({ a: 1 });
    }
    setStored('onlineFavs', '{"x":1}');
    expect(getStoredJson<string[]>('onlineFavs', [])).toEqual([]);
  });
});
