// The one way the page reaches the core and the window: the host's bridge.
//
// The window host (and the HTTP test bridge) put an object on `window.__vyre` before the page's
// scripts run:
//   invoke(name, args)        -> Promise of the command's JSON answer; rejects with the message text
//   listen(event, handler)    -> a stop function (or a Promise of one); the handler gets
//                                { event, payload }
//   assetUrl(path, width?)    -> the URL under which the host serves that local file; with a width
//                                (px), a copy of the picture made that wide (or the original)
// Window and framework operations are commands too, named "plugin:<group>|<operation>".

export interface EventMessage<T = unknown> {
  event: string;
  id?: number;
  payload: T;
}

export type StopFn = () => void;
export type EventHandler<T = unknown> = (message: EventMessage<T>) => void;

export interface HostBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): StopFn | Promise<StopFn>;
  assetUrl?(path: string, width?: number): string;
}

declare global {
  interface Window {
    __vyre?: HostBridge;
  }
}

let override: HostBridge | null = null;

/** Puts a bridge in place of the host's (unit tests); null goes back to the host's. */
export function setBridge(bridge: HostBridge | null): void {
  override = bridge;
}

function bridge(): HostBridge {
  const b = override ?? (typeof window !== 'undefined' ? window.__vyre : undefined);
  if (!b) throw new Error('the window host is not connected');
  return b;
}

/** Sends one command with one object of arguments; resolves with its answer. */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(name, args)) as T;
}

/** Follows an event until the returned stop function is called. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<StopFn> {
  const stop = await bridge().listen(event, handler as EventHandler);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stop();
  };
}

/**
 * The URL of a local file (a car's picture, a flag) as the page may show it; '' for no path. With
 * `width`, the host answers a picture made that many pixels wide (rounded up to one of a few fixed
 * widths, kept in its cache), or the original when it is no wider: for pictures shown small.
 */
export function assetUrl(path: string | null | undefined, options: { width?: number } = {}): string {
  if (!path) return '';
  const width = options.width && options.width > 0 ? Math.round(options.width) : 0;
  const b = override ?? (typeof window !== 'undefined' ? window.__vyre : undefined);
  if (b?.assetUrl) return width ? b.assetUrl(path, width) : b.assetUrl(path);
  return `asset://localhost/${encodeURIComponent(path)}${width ? `?width=${width}` : ''}`;
}

/** Opens a web address in the default browser; its failure is not handled. */
export function openInBrowser(url: string): void {
  invoke('plugin:opener|open_url', { url }).catch(() => {});
}

// The window "main" and the framework's facilities the page is allowed to use.
export const windowOps = {
  isFullscreen: () => invoke<boolean>('plugin:window|is_fullscreen'),
  minimize: () => invoke<void>('plugin:window|minimize'),
  close: () => invoke<void>('plugin:window|close'),
  toggleMaximize: () => invoke<void>('plugin:window|toggle_maximize'),
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
  /** status: "none" | "normal" | "indeterminate" | "paused" | "error"; progress 0..100 */
  setProgressBar: (status: string, progress?: number) =>
    invoke<void>('plugin:window|set_progress_bar', { value: { status, progress } }),
};

export interface OpenDialogOptions {
  title?: string;
  /** The folder the dialog opens in. */
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: { name: string; extensions: string[] }[];
}

/** The native open dialog: the chosen path(s), or null when cancelled. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

export const notifications = {
  isPermissionGranted: () => invoke<boolean | null>('plugin:notification|is_permission_granted'),
  requestPermission: () => invoke<string>('plugin:notification|request_permission'),
  notify: (title: string, body: string) =>
    invoke<void>('plugin:notification|notify', { options: { title, body } }),
};
