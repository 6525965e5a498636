// Long card grids render a first screenful and grow as the end nears the viewport, so a library of
// thousands of cars opens at once and scrolls without building every card up front.

export const GRID_PAGE = 60;

/**
 * Calls `more` whenever the element (the grid's last child) comes within 1,000 px of the scrolled
 * view, and again after each growth while it stays that near.
 */
export function nearEnd(el: Element, more: () => boolean) {
  if (typeof IntersectionObserver === 'undefined') return;
  const io = new IntersectionObserver(
    (entries) => {
      if (!entries.some((e) => e.isIntersecting) || !more()) return;
      // Watching anew reports the new position once the added cards are laid out.
      requestAnimationFrame(() => {
        io.unobserve(el);
        io.observe(el);
      });
    },
    { root: el.parentElement, rootMargin: '1000px 0px' },
  );
  io.observe(el);
  return () => io.disconnect();
}

/** Rows of cards in one block of a long grid. */
export const BLOCK_ROWS = 6;

/** `items` in blocks of `size`, each with the index of its first item. */
export function inBlocks<T>(items: T[], size: number): { start: number; items: T[] }[] {
  const out: { start: number; items: T[] }[] = [];
  const n = Math.max(1, size);
  for (let start = 0; start < items.length; start += n) out.push({ start, items: items.slice(start, start + n) });
  return out;
}

/**
 * Reports the number of columns of the grid `el` and their width (CSS px) now and whenever the
 * grid's width changes.
 */
export function gridColumns(el: HTMLElement, set: (n: number, width: number) => void) {
  const read = () => {
    const cols = getComputedStyle(el).gridTemplateColumns.split(' ').filter(Boolean);
    if (cols.length > 0) set(cols.length, parseFloat(cols[0]) || 0);
  };
  read();
  if (typeof ResizeObserver === 'undefined') return;
  const ro = new ResizeObserver(read);
  ro.observe(el);
  return () => ro.disconnect();
}

/**
 * Tells which blocks of a long grid are within `margin` of its scrolled view: the attachment for
 * the block with key `key` calls `set(key, near)` as it comes near and goes away again. Taken off,
 * it only stops watching: the grid attaches its blocks again whenever it grows, and a block in
 * view must not lose its pictures meanwhile (being watched again reports the block at once).
 * Without IntersectionObserver every block counts as near. A grid made anew (after a search that
 * left it empty) gets an observer of its own: the old one would measure against a grid long gone.
 */
export function nearBlocks(margin: string, set: (key: number, near: boolean) => void) {
  let io: IntersectionObserver | null = null;
  let root: Element | null = null;
  const keys = new WeakMap<Element, number>();
  return (key: number) => (el: HTMLElement) => {
    if (typeof IntersectionObserver === 'undefined') {
      set(key, true);
      return;
    }
    if (io && root !== el.parentElement) {
      io.disconnect();
      io = null;
    }
    root = el.parentElement;
    io ??= new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const k = keys.get(e.target);
          if (k !== undefined) set(k, e.isIntersecting);
        }
      },
      { root: el.parentElement, rootMargin: margin },
    );
    keys.set(el, key);
    io.observe(el);
    return () => io?.unobserve(el);
  };
}

/**
 * The attachment that gives a grid's picture its address `url` and has it fetched and decoded at
 * once. The grid puts pictures only into blocks near the view (a screen or so ahead), so a picture
 * is ready before it scrolls in; left to the browser ("lazy" loading, or decoding when first
 * painted) it was fetched and decoded in the very frame that first showed it. Without an address
 * the picture has none (it is hidden). A picture that cannot be read shows as missing, as before.
 */
export function pictureAhead(url: string | null | undefined) {
  return (img: HTMLImageElement) => {
    if (!url) {
      img.removeAttribute('src');
      return;
    }
    img.src = url;
    img.decode?.().catch(() => {});
  };
}

/** The widths the host makes smaller copies of pictures at (its own list). */
export const PICTURE_WIDTHS = [128, 256, 384, 512, 768, 1024, 1280, 1536];

/**
 * The width to ask a picture shown `cssWidth` pixels wide at: as many device pixels as it covers on
 * this screen (`ratio`, the screen's device pixels to a CSS pixel), rounded up to the host's next
 * fixed width, so that a picture is made once however the window is sized and is drawn near its own
 * size (a picture drawn much smaller than it is gets scaled again on every repaint); undefined (the
 * original) when it is wider than every fixed width.
 */
export function pictureWidth(
  cssWidth: number,
  ratio: number = typeof window !== 'undefined' ? window.devicePixelRatio : 1,
): number | undefined {
  const want = Math.ceil(cssWidth * (ratio > 0 ? ratio : 1));
  return PICTURE_WIDTHS.find((w) => w >= want);
}
