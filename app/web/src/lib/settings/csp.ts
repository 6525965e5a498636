// What the Custom Shaders Patch card shows, worked out from the store's fields: the text block, the
// one action and the progress line, in the full form (General page, and in place of the patch's
// pages while it is missing) and the banner form (above the patch's pages).
import { friendlyError } from '$lib/errors';
import { formatBytes } from '$lib/format';
import type { AppStatus, CspCheck, CspProgress, CspRelease } from '$lib/types';

declare const __VYRE_CSP_SERVICE_BASE__: string | undefined;

/** The release service's address fixed when the front end is built (the core's own default). */
const serviceBase: string =
  typeof __VYRE_CSP_SERVICE_BASE__ === 'string' && __VYRE_CSP_SERVICE_BASE__
    ? __VYRE_CSP_SERVICE_BASE__
    : 'https://csp-releases.vyre-ridirad-aduvode.invalid/';

/** The host name of a service address; the text itself when it is no address. */
export function serviceHost(base: string): string {
  try {
    return new URL(base).hostname || base;
  } catch {
    return base;
  }
}

export const cspServiceHost = serviceHost(serviceBase);

/** The store's fields the card reads. */
export interface CspCardState {
  csp: CspCheck | null;
  cspChecking: boolean;
  cspCheckError: string | null;
  cspInstalling: boolean;
  cspProgress: CspProgress | null;
  status: Pick<AppStatus, 'has_csp' | 'csp_version'> | null;
}

/** The installed version: the check's record, else the status's when it says the patch is there. */
export function installedVersion(s: CspCardState): { version: string | null } | null {
  if (s.csp?.installed) return { version: s.csp.installed.version ?? null };
  if (s.status?.has_csp) return { version: s.status.csp_version ?? null };
  return null;
}

export function latestRelease(s: CspCardState): CspRelease | null {
  return s.csp?.latest ?? null;
}

/** Whole download progress in per cent, 0 while the size is unknown. */
export function cspPercent(p: CspProgress | null): number {
  if (!p || !(p.total > 0)) return 0;
  return Math.min(100, (Math.max(0, p.done) / p.total) * 100);
}

/** The line under the bar. */
export function cspStageText(p: CspProgress | null): string {
  if (!p) return 'Preparing…';
  if (p.stage === 'download') {
    return `Downloading ${formatBytes(p.done)} of ${formatBytes(p.total)} · ${Math.round(cspPercent(p))}%`;
  }
  return 'Finishing…';
}

/** The banner shows only while an update is available or an installation runs. */
export function bannerShown(s: CspCardState): boolean {
  return s.cspInstalling || (s.csp?.update_available ?? false);
}

export interface CspText {
  title: string;
  line: string;
  /** The failed check's line of the card without the patch, shown emphasised on its own line. */
  serverError: string | null;
  /** What the failed check met, word for word: shown on demand under the short sentence. */
  detail: string | null;
}

/** A failed check in one short sentence (`lead`, then the advice when the failure is a known one) and its detail. */
function checkFailure(failure: string, lead: string): { text: string; detail: string } {
  const f = friendlyError(failure);
  return { text: f.detail ? `${lead} ${f.text}` : lead, detail: f.detail ?? f.text };
}

export function cspText(s: CspCardState, banner: boolean): CspText {
  const installed = installedVersion(s);
  const latest = latestRelease(s);
  const unfinished = s.csp?.installed?.unfinished ?? false;
  if (banner && unfinished) {
    return { title: 'The last CSP installation did not finish', line: 'Install it again to put it right.', serverError: null, detail: null };
  }
  if (banner) {
    return {
      title: `CSP ${latest?.version ?? ''} is available`,
      line: `You have ${installed?.version || 'an older version'}. Updates keep your own CSP settings.`,
      serverError: null,
      detail: null,
    };
  }
  if (installed) {
    let line: string;
    let detail: string | null = null;
    if (unfinished)
      line = 'The last installation did not finish, or its files were changed since. Install it again to put it right.';
    else if (s.csp?.update_available && latest) line = `Version ${latest.version} is available (${formatBytes(latest.total_size)}).`;
    else if (s.csp) line = 'You have the recommended version.';
    else if (s.cspCheckError) ({ text: line, detail } = checkFailure(s.cspCheckError, "Couldn't check for updates."));
    else line = 'Checking for updates…';
    return { title: `Custom Shaders Patch ${installed.version ?? ''}`.trimEnd(), line, serverError: null, detail };
  }
  const failed = s.cspCheckError ? checkFailure(s.cspCheckError, "Couldn't reach the CSP release service.") : null;
  const extra = latest ? ` (${formatBytes(latest.total_size)}, v${latest.version})` : '';
  return {
    title: 'Custom Shaders Patch is not installed',
    line:
      'Adds new lighting, better force feedback, gamepad support and FPS options like FSR. ' +
      `Free, installed in one click${extra}. `,
    serverError: failed?.text ?? null,
    detail: failed?.detail ?? null,
  };
}

export type CspActionKind = 'cancel' | 'update' | 'install' | 'check' | 'retry';

export interface CspAction {
  kind: CspActionKind;
  label: string;
  disabled: boolean;
  primary: boolean;
}

/** The card's one button, or none (the banner of an installation that is up to date). */
export function cspAction(s: CspCardState, banner: boolean): CspAction | null {
  const installed = installedVersion(s);
  const latest = latestRelease(s);
  if (s.cspInstalling) {
    return { kind: 'cancel', label: 'Cancel', disabled: s.cspProgress?.stage !== 'download', primary: false };
  }
  const checking = { disabled: s.cspChecking, primary: false };
  if (latest && installed) {
    if (s.csp?.installed?.unfinished) return { kind: 'install', label: 'Install again', disabled: false, primary: true };
    if (s.csp?.update_available) return { kind: 'update', label: `Update to ${latest.version}`, disabled: false, primary: true };
    if (banner) return null;
    return { kind: 'check', label: s.cspChecking ? 'Checking…' : 'Check again', ...checking };
  }
  if (latest) return { kind: 'install', label: 'Install CSP', disabled: false, primary: true };
  return { kind: 'retry', label: s.cspChecking ? 'Checking…' : 'Retry', ...checking };
}
