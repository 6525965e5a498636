import { describe, expect, it } from 'vitest';
import type { AppStatus, CspCheck, PreflightReport } from '$lib/types';
import { cspChipOf, systemChipOf } from './chips';

const status = (has_csp: boolean, csp_version: string | null) => ({ has_csp, csp_version }) as AppStatus;
const check = (update_available: boolean) => ({ installed: null, latest: null, update_available }) as CspCheck;

describe('title bar chips', () => {
  it.each([
    ['installing', status(true, '0.2.11'), check(true), true, true, 'Installing CSP…'],
    ['update found', status(true, '0.2.11'), check(true), false, true, 'CSP 0.2.11 · Update'],
    ['update found, version unknown', status(true, null), check(true), false, true, 'CSP  · Update'],
    ['installed', status(true, '0.2.11'), check(false), false, true, 'CSP 0.2.11'],
    ['installed, not checked yet', status(true, '0.2.11'), null, false, true, 'CSP 0.2.11'],
    ['not installed', status(false, null), check(false), false, true, 'Get CSP'],
    ['no game folder', status(false, null), null, false, false, null],
  ])('%s', (_name, s, c, installing, ready, text) => {
    expect(cspChipOf(s, c, installing, ready)?.text ?? null).toBe(text);
  });

  it('colours the system chip by the report', () => {
    const report = (can_start: boolean, ...levels: string[]) =>
      ({ can_start, checks: levels.map((level, i) => ({ id: `c${i}`, level })) }) as PreflightReport;
    expect(systemChipOf(null)).toBeNull();
    expect(systemChipOf(report(true, 'ok', 'ok'))).toEqual({ tone: 'ok', text: 'System ready' });
    expect(systemChipOf(report(true, 'ok', 'warn'))).toEqual({ tone: 'warn', text: 'Ready · notes' });
    expect(systemChipOf(report(false, 'error', 'warn'))).toEqual({ tone: 'err', text: 'Action required' });
  });
});
