import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, extrasApi, onlineApi, spotifyApi, updaterApi } from './api';
import { assetUrl, listen, setBridge, type EventHandler } from './bridge';

function mockBridge() {
  const calls: [string, unknown][] = [];
  const handlers = new Map<string, EventHandler>();
  const stops: string[] = [];
  const bridge = {
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
      calls.push([name, args]);
      if (name === 'fails') throw 'Access is denied. (os error 5)';
      return { answered: name };
    }),
    listen: vi.fn((event: string, handler: EventHandler) => {
      handlers.set(event, handler);
      return () => {
        stops.push(event);
        handlers.delete(event);
      };
    }),
    assetUrl: (p: string, width?: number) => `vyre-asset://${p}${width === undefined ? '' : `?w=${width}`}`,
  };
  setBridge(bridge);
  return { bridge, calls, handlers, stops };
}

afterEach(() => setBridge(null));

describe('command wrappers', () => {
  // wrapper call, command name, arguments object
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ['status', () => api.status(), 'status', {}],
    ['setRoot', () => api.setRoot('/games/ac'), 'set_root', { path: '/games/ac' }],
    ['setFullscreen', () => api.setFullscreen(true), 'set_fullscreen', { fullscreen: true }],
    ['autotuneStart', () => api.autotuneStart(144), 'autotune_start', { target: 144 }],
    ['modInstall', () => api.modInstall('j1', []), 'mod_install', { jobId: 'j1', choices: [] }],
    ['modCancel', () => api.modCancel(7), 'mod_cancel', { jobId: 7 }],
    ['takeInterrupted', () => api.takeInterrupted(), 'take_interrupted', {}],
    ['settingsSet', () => api.settingsSet([['a', '1']]), 'settings_set', { values: [['a', '1']] }],
    ['inputWatch', () => api.inputWatch(false), 'input_watch', { on: false }],
    ['assistSet', () => api.assistSet(true), 'assist_set', { enabled: true }],
    ['online.server', () => onlineApi.server('1.2.3.4', 9600, 8081), 'online_server', { ip: '1.2.3.4', cport: 9600, extPort: 8081 }],
    ['online.server without ext port', () => onlineApi.server('1.2.3.4', 9600, null), 'online_server', { ip: '1.2.3.4', cport: 9600 }],
    ['spotify.setClientId', () => spotifyApi.setClientId('abc'), 'spotify_set_client_id', { clientId: 'abc' }],
    ['extras.carProfileSave', () => extrasApi.carProfileSave('ks_car'), 'car_profile_save', { carId: 'ks_car' }],
    ['extras.musicPrefsSet', () => extrasApi.musicPrefsSet('car', 'ks_car', null), 'music_prefs_set', { kind: 'car', id: 'ks_car', playlist: null }],
    ['extras.history', () => extrasApi.history(), 'history_list', {}],
    ['updater.install', () => updaterApi.install(), 'update_install', {}],
  ];
  it.each(cases)('%s', async (_name, call, command, args) => {
    const { calls } = mockBridge();
    await expect(call()).resolves.toEqual({ answered: command });
    expect(calls).toEqual([[command, args]]);
  });

  it('covers the 73 commands of the five tables', () => {
    const n = [api, onlineApi, spotifyApi, extrasApi, updaterApi].reduce((s, t) => s + Object.keys(t).length, 0);
    expect(n).toBe(73);
  });

  it('rejects with the core message', async () => {
    mockBridge();
    const { invoke } = await import('./bridge');
    await expect(invoke('fails')).rejects.toBe('Access is denied. (os error 5)');
  });

  it('rejects when no host is connected', async () => {
    await expect(api.status()).rejects.toThrow(/not connected/);
  });
});

describe('events', () => {
  it('hands the message to the handler and stops once', async () => {
    const { handlers, stops } = mockBridge();
    const seen: unknown[] = [];
    const stop = await listen<number>('update-progress', (m) => seen.push(m.payload));
    handlers.get('update-progress')!({ event: 'update-progress', id: 1, payload: 0.25 });
    stop();
    stop();
    expect(seen).toEqual([0.25]);
    expect(stops).toEqual(['update-progress']);
  });

  it('accepts a host whose listen resolves later', async () => {
    const off = vi.fn();
    setBridge({ invoke: async () => null, listen: async () => off });
    (await listen('csp-progress', () => {}))();
    expect(off).toHaveBeenCalledOnce();
  });
});

describe('assetUrl', () => {
  it('gives nothing for no path and the host URL otherwise', () => {
    mockBridge();
    expect(assetUrl('')).toBe('');
    expect(assetUrl(null)).toBe('');
    expect(assetUrl('/games/ac/content/cars/x/badge.png')).toBe('vyre-asset:///games/ac/content/cars/x/badge.png');
  });

  it('passes a width on to the host only when there is one', () => {
    mockBridge();
    expect(assetUrl('/p.jpg', { width: 767.6 })).toBe('vyre-asset:///p.jpg?w=768');
    expect(assetUrl('/p.jpg', { width: 0 })).toBe('vyre-asset:///p.jpg');
    expect(assetUrl('/p.jpg', { width: undefined })).toBe('vyre-asset:///p.jpg');
    setBridge(null);
    expect(assetUrl('/a b.jpg', { width: 512 })).toBe('asset://localhost/%2Fa%20b.jpg?width=512');
  });
});
