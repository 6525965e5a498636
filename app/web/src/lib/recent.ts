// Server keys and the servers joined lately, kept apart from the other online lookups: the store
// notes every join, and this small part is all of them that the first screen needs.
import { getStoredJson, setStored } from './storage';
import type { ServerRef } from './types';

const RECENT_KEY = 'onlineRecent';
const RECENT_MAX = 30;

export function serverKey(server: Pick<ServerRef, 'ip' | 'cport'>): string {
  return `${server.ip}:${server.cport}`;
}

/** Server key to the Unix time in ms of the last join. */
export function readRecentServers(): Record<string, number> {
  return getStoredJson<Record<string, number>>(RECENT_KEY, {});
}

export function rememberRecentServer(ip: string, cport: number | string, now = Date.now()): void {
  const recent = { ...readRecentServers(), [serverKey({ ip, cport })]: now };
  const kept = Object.entries(recent)
    .filter(([, t]) => typeof t === 'number' && Number.isFinite(t))
    .sort((a, b) => b[1] - a[1])
    .slice(0, RECENT_MAX);
  setStored(RECENT_KEY, JSON.stringify(Object.fromEntries(kept)));
}

