// The sound of every control, wired once for the whole page: a button plays its data-sfx sound
// (click without one) with a ripple, hovering plays `hover`, checkboxes and selects play when they
// change, sliders tick; anything inside an element marked data-sfx="none" stays silent.
import { playSound, playTick } from '$lib/sound';

const silenced = (el: Element) => el.closest('[data-sfx="none"]') !== null;

function enabledButton(t: EventTarget | null): HTMLButtonElement | null {
  const b = t instanceof Element ? t.closest('button') : null;
  return b && !b.disabled ? b : null;
}

function hoverTarget(t: EventTarget | null): Element | null {
  if (!(t instanceof Element)) return null;
  const c = t.closest('button, select, label');
  if (!c) return null;
  if (c instanceof HTMLButtonElement || c instanceof HTMLSelectElement) return c.disabled ? null : c;
  return c.querySelector(':scope > input[type="checkbox"]') ? c : null;
}

function ripple(b: HTMLButtonElement, e: PointerEvent) {
  const r = b.getBoundingClientRect();
  const zoom = Number.parseFloat(document.documentElement.style.zoom) || 1;
  const size = (2.2 * Math.max(r.width, r.height)) / zoom;
  const span = document.createElement('span');
  span.className = 'ripple';
  span.style.width = span.style.height = `${size}px`;
  span.style.left = `${(e.clientX - r.left) / zoom - size / 2}px`;
  span.style.top = `${(e.clientY - r.top) / zoom - size / 2}px`;
  span.addEventListener('animationend', () => span.remove());
  b.appendChild(span);
}

/** Position 0..1 of a range input; min defaults to 0, max to 100. */
export function sliderPosition(input: HTMLInputElement): number {
  const min = input.min === '' ? 0 : Number(input.min);
  const max = input.max === '' ? 100 : Number(input.max);
  return max > min ? (Number(input.value) - min) / (max - min) : 0;
}

export function wireInterfaceSounds(doc: Document, play = playSound, tick = playTick): () => void {
  const onPointerDown = (e: PointerEvent) => {
    const b = enabledButton(e.target);
    if (!b) return;
    play(b.dataset.sfx || 'click');
    ripple(b, e);
  };
  const onPointerOver = (e: PointerEvent) => {
    const c = hoverTarget(e.target);
    if (!c || (e.relatedTarget instanceof Node && c.contains(e.relatedTarget))) return;
    play('hover');
  };
  const onChange = (e: Event) => {
    const t = e.target;
    if (!(t instanceof Element) || silenced(t)) return;
    if (t instanceof HTMLInputElement && t.type === 'checkbox') play(t.checked ? 'toggleOn' : 'toggleOff');
    else if (t instanceof HTMLSelectElement) play('select');
  };
  const onInput = (e: Event) => {
    const t = e.target;
    if (!(t instanceof HTMLInputElement) || t.type !== 'range' || t.disabled || silenced(t)) return;
    tick(sliderPosition(t));
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.key !== 'Enter' && e.key !== ' ') || e.repeat) return;
    const b = enabledButton(doc.activeElement);
    if (b && b === doc.activeElement) play(b.dataset.sfx || 'click');
  };
  const pairs: [string, EventListener][] = [
    ['pointerdown', onPointerDown as EventListener],
    ['pointerover', onPointerOver as EventListener],
    ['change', onChange],
    ['input', onInput],
    ['keydown', onKeyDown as EventListener],
  ];
  for (const [type, fn] of pairs) doc.addEventListener(type, fn);
  return () => {
    for (const [type, fn] of pairs) doc.removeEventListener(type, fn);
  };
}
