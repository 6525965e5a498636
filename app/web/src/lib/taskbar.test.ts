import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from './bridge';
import { notifyDone, watchTaskbarProgress } from './taskbar';
import { installMockBridge, settle, type MockBridge } from './testing/mock-bridge';

let bridge: MockBridge;
const bars = () => bridge.called('plugin:window|set_progress_bar').map((a) => a.value);

beforeEach(() => {
  bridge = installMockBridge();
});
afterEach(() => {
  setBridge(null);
  vi.useRealTimers();
});

describe('taskbar progress', () => {
  it('mirrors the four progress events', async () => {
    const stop = watchTaskbarProgress();
    await settle();
    const cases: [string, unknown, unknown][] = [
      ['mod-progress', { stage: 'copy', done: 1, total: 0 }, { status: 'indeterminate' }],
      ['mod-progress', { stage: 'copy', done: 3, total: 200 }, { status: 'normal', progress: 2 }],
      ['mod-progress', { stage: 'copy', done: 0, total: 200 }, { status: 'normal', progress: 1 }],
      ['csp-progress', { stage: 'download', done: 50, total: 100 }, { status: 'normal', progress: 50 }],
      ['csp-progress', { stage: 'done', done: 100, total: 100 }, { status: 'none' }],
      ['online-install', { stage: 'download', done: 5, total: 10, index: 2, count: 4 }, { status: 'normal', progress: 38 }],
      ['online-install', { stage: 'download', done: 0, total: 0, index: 1, count: 4 }, { status: 'normal', progress: 1 }],
      ['online-install', { stage: 'download', done: 1, total: 2, index: 1, count: 0 }, { status: 'indeterminate' }],
      ['online-install', { stage: 'done', done: 1, total: 1, index: 4, count: 4 }, { status: 'none' }],
      ['update-progress', 0.5, { status: 'normal', progress: 50 }],
    ];
    for (const [event, payload] of cases) bridge.emit(event, payload);
    expect(bars()).toEqual(cases.map((c) => c[2]));
    stop();
    bridge.emit('mod-progress', { done: 1, total: 2 });
    expect(bars()).toHaveLength(cases.length);
  });

  it('shows a failed job as a full red bar for 4 seconds', async () => {
    vi.useFakeTimers();
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    await notifyDone('Mod install failed', 'boom', false);
    expect(bars()).toEqual([{ status: 'error', progress: 100 }]);
    vi.advanceTimersByTime(3999);
    expect(bars()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(bars()).toEqual([{ status: 'error', progress: 100 }, { status: 'none' }]);
  });
});

describe('desktop notifications', () => {
  it('stays quiet while the window has the focus', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    await notifyDone('Mods installed', '3 installed.');
    expect(bridge.called('plugin:notification|notify')).toEqual([]);
    expect(bars()).toEqual([{ status: 'none' }]);
  });

  it('asks for permission when needed, and notifies only when granted', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const cases: [boolean | null, string, number][] = [
      [true, 'denied', 1],
      [false, 'granted', 1],
      [null, 'denied', 0],
    ];
    for (const [granted, answer, notes] of cases) {
      bridge = installMockBridge({
        'plugin:notification|is_permission_granted': granted,
        'plugin:notification|request_permission': answer,
      });
      await notifyDone('Mods installed', '3 installed.');
      expect(bridge.called('plugin:notification|notify')).toEqual(
        notes ? [{ options: { title: 'Mods installed', body: '3 installed.' } }] : [],
      );
      expect(bridge.called('plugin:notification|request_permission')).toHaveLength(granted ? 0 : 1);
    }
  });
});
