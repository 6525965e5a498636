// Long jobs mirrored on the window's taskbar button, and a desktop notification when one ends
// while the player is looking at another window.
import { listen, notifications, windowOps, type StopFn } from './bridge';

/** null: nothing shown; 'busy': an indeterminate bar; a number: the done share 0..1. */
export type TaskbarValue = null | 'busy' | number;

export function setTaskbarProgress(value: TaskbarValue, error = false): void {
  let call: Promise<void>;
  if (value === null) call = windowOps.setProgressBar('none');
  else if (value === 'busy') call = windowOps.setProgressBar('indeterminate');
  else {
    const percent = Math.min(100, Math.max(1, Math.round((Number.isFinite(value) ? value : 0) * 100)));
    call = windowOps.setProgressBar(error ? 'error' : 'normal', percent);
  }
  call.catch(() => {});
}

export function progressFraction(done: number, total: number): TaskbarValue {
  return total > 0 ? done / total : 'busy';
}

interface Progress {
  stage?: string;
  done?: number;
  total?: number;
  index?: number;
  count?: number;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function onlineInstallValue(p: Progress): TaskbarValue {
  if (p.stage === 'done') return null;
  const total = num(p.total);
  const share = total > 0 ? num(p.done) / total : 0;
  const count = num(p.count);
  return count > 0 ? (num(p.index) - 1 + share) / count : 'busy';
}

/** Follows the four progress events for the life of the page; the answer stops all four. */
export function watchTaskbarProgress(): StopFn {
  const stops: StopFn[] = [];
  let stopped = false;
  const follow = <T>(event: string, value: (payload: T) => TaskbarValue) => {
    listen<T>(event, (m) => setTaskbarProgress(value(m.payload)))
      .then((stop) => (stopped ? stop() : stops.push(stop)))
      .catch(() => {});
  };
  follow<Progress>('mod-progress', (p) => progressFraction(num(p.done), num(p.total)));
  follow<Progress>('csp-progress', (p) => (p.stage === 'done' ? null : progressFraction(num(p.done), num(p.total))));
  follow<Progress>('online-install', onlineInstallValue);
  follow<number>('update-progress', (p) => num(p));
  return () => {
    stopped = true;
    stops.splice(0).forEach((s) => s());
  };
}

const FAILED_BAR_MS = 4000;

async function notificationsAllowed(): Promise<boolean> {
  const own = typeof Notification === 'undefined' ? 'default' : Notification.permission;
  if (own === 'default') return (await notifications.isPermissionGranted()) === true;
  return own === 'granted';
}

/** Ends a job's progress and, when the page does not have the focus, tells the player. */
export async function notifyDone(title: string, body: string, success = true): Promise<void> {
  if (success) setTaskbarProgress(null);
  else {
    setTaskbarProgress(1, true);
    setTimeout(() => setTaskbarProgress(null), FAILED_BAR_MS);
  }
  if (document.hasFocus()) return;
  try {
    let allowed = await notificationsAllowed();
    if (!allowed) allowed = (await notifications.requestPermission()) === 'granted';
    if (allowed) await notifications.notify(title, body);
  } catch {
    // No notification then; nothing to report.
  }
}
