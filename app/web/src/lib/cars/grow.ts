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
