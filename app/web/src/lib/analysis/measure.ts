// Follows the width of a chart's container, so that the picture is drawn at its real size.
export function measureWidth(node: HTMLElement, set: (width: number) => void) {
  if (typeof ResizeObserver === 'undefined') return;
  const observer = new ResizeObserver(([e]) => {
    const width = Math.round(e.contentRect.width);
    if (width > 0) set(width);
  });
  observer.observe(node);
  return { destroy: () => observer.disconnect() };
}

/** The pointer's place in the picture's own units (the page may be zoomed). */
export function pointerIn(e: PointerEvent, width: number, height: number): { x: number; y: number } {
  const box = (e.currentTarget as Element).getBoundingClientRect();
  return {
    x: ((e.clientX - box.left) * width) / (box.width || width),
    y: ((e.clientY - box.top) * height) / (box.height || height),
  };
}
