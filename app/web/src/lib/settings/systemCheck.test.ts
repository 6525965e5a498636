import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PreflightReport, SystemCheck } from '$lib/types';
import { runningText, SystemCheckReveal, type CheckSource } from './systemCheck.svelte';

const check = (id: string, level: SystemCheck['level'] = 'ok', fix: string | null = null): SystemCheck => ({
  id,
  label: id,
  level,
  message: `${id} message`,
  fix,
});

function source(report: PreflightReport | null, next: PreflightReport | Error | null = report) {
  const src: CheckSource & { report: PreflightReport | null; checks: number } = {
    report,
    get blocking(): boolean {
      return src.report !== null && !src.report.can_start;
    },
    checks: 0,
    async checkSystem() {
      src.checks++;
      if (next instanceof Error) return; // the store keeps the previous report on a failure
      src.report = next;
    },
  };
  return src;
}

const six = (level: SystemCheck['level'] = 'ok'): PreflightReport => ({
  can_start: level !== 'error',
  checks: ['game', 'documents', 'vc2013', 'vc2010', 'directx', 'steam'].map((id, i) =>
    check(id, i === 4 ? level : 'ok', i === 4 && level === 'error' ? 'direct_x' : null),
  ),
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('system check reveal', () => {
  it('shows everything at first, then reveals one check every 2.5 s after the check finished', async () => {
    const src = source(six(), six('error'));
    const sounds: string[] = [];
    const r = new SystemCheckReveal(src, { play: (s) => sounds.push(s) });
    expect([r.running, r.stateOf(5), r.barFraction]).toEqual([false, 'done', 1]);

    const done = r.run();
    await vi.advanceTimersByTimeAsync(0);
    expect(src.checks).toBe(1);
    expect([r.step, r.total, r.barFraction]).toEqual([1, 6, 0]);
    expect([0, 1, 2].map((i) => r.stateOf(i))).toEqual(['active', 'pending', 'pending']);

    await vi.advanceTimersByTimeAsync(2499);
    expect(r.revealed).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect([r.revealed, r.step, r.barFraction]).toEqual([1, 2, 1 / 6]);
    expect([0, 1, 2].map((i) => r.stateOf(i))).toEqual(['done', 'active', 'pending']);

    // The fix of the failing fifth check only counts as revealed once its step is done.
    await vi.advanceTimersByTimeAsync(2500 * 3);
    expect(r.stateOf(4)).toBe('active');
    await vi.advanceTimersByTimeAsync(2500 * 2);
    expect([r.running, r.step, sounds]).toEqual([true, 6, Array(6).fill('tick')]);
    await vi.advanceTimersByTimeAsync(300);
    await done;
    expect([r.running, r.stateOf(4), r.barFraction]).toEqual([false, 'done', 1]);
    expect(sounds.at(-1)).toBe('error');
  });

  it('a failed check walks through the previous report and ends with success', async () => {
    const src = source(six('warn'), new Error('preflight failed'));
    const sounds: string[] = [];
    const r = new SystemCheckReveal(src, { play: (s) => sounds.push(s) });
    const done = r.run();
    await vi.advanceTimersByTimeAsync(6 * 2500 + 300);
    await done;
    expect(sounds).toEqual([...Array(6).fill('tick'), 'success']);
  });

  it('without a report counts six steps and reveals nothing', async () => {
    const src = source(null, null);
    const sounds: string[] = [];
    const r = new SystemCheckReveal(src, { play: (s) => sounds.push(s) });
    expect([r.total, r.barFraction]).toEqual([6, 1]);
    const done = r.run();
    await vi.advanceTimersByTimeAsync(300);
    await done;
    expect([r.running, sounds]).toEqual([false, ['success']]);
  });

  it('stopping ends the reveal without further sounds', async () => {
    const src = source(six());
    const sounds: string[] = [];
    const r = new SystemCheckReveal(src, { play: (s) => sounds.push(s) });
    const done = r.run();
    await vi.advanceTimersByTimeAsync(2500);
    r.stop();
    await vi.advanceTimersByTimeAsync(20000);
    await done;
    expect([r.running, sounds]).toEqual([false, ['tick']]);
  });

  it('names the step being revealed', () => {
    expect(runningText('directx')).toBe('Verifying DirectX components…');
    expect(runningText('other')).toBe('Checking…');
  });
});
