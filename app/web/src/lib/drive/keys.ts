// When the Enter key starts a drive.

export interface EnterContext {
  /** The Drive tab is shown and no dialog, menu or tour covers it. */
  free: boolean;
}

const controls = 'button, a, input, select, textarea, [contenteditable=""], [contenteditable="true"], [role="slider"], [role="switch"], [role="button"], [role="link"]';

/**
 * True for a plain Enter press (no repeat, no modifier, no composition) whose target is not a
 * control of its own, while the Drive tab is free.
 */
export function entersDrive(e: KeyboardEvent, ctx: EnterContext): boolean {
  if (e.key !== 'Enter' || e.repeat || e.isComposing || e.defaultPrevented) return false;
  if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return false;
  if (!ctx.free) return false;
  const t = e.target;
  return !(t instanceof Element && t.closest(controls));
}

/** An open dialog or menu anywhere in the page. */
export const overlayOpen = (doc: Document) => doc.querySelector('[role="dialog"], [role="menu"], [role="alertdialog"]') !== null;
