// What the title bar's two chips say.
import type { AppStatus, CspCheck, PreflightReport } from '$lib/types';

export interface CspChip {
  text: string;
  title: string;
  button: boolean;
}

export function cspChipOf(
  status: AppStatus | null,
  csp: CspCheck | null,
  installing: boolean,
  ready: boolean,
): CspChip | null {
  const version = status?.csp_version ?? '';
  if (installing) return { text: 'Installing CSP…', title: '', button: true };
  if (status?.has_csp && csp?.update_available)
    return { text: `CSP ${version} · Update`, title: 'A new Custom Shaders Patch version is available', button: true };
  if (status?.has_csp) return { text: `CSP ${version}`, title: 'Custom Shaders Patch', button: false };
  if (ready) return { text: 'Get CSP', title: 'Custom Shaders Patch is not installed', button: true };
  return null;
}

export function systemChipOf(report: PreflightReport | null): { tone: 'ok' | 'warn' | 'err'; text: string } | null {
  if (!report) return null;
  if (!report.can_start) return { tone: 'err', text: 'Action required' };
  if (report.checks.some((c) => c.level !== 'ok')) return { tone: 'warn', text: 'Ready · notes' };
  return { tone: 'ok', text: 'System ready' };
}
