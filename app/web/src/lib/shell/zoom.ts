/** The page is drawn 1:1 up to 1920 x 1080 and scaled up (at most twice) on larger windows. */
export function uiZoom(width: number, height: number): number {
  const z = Math.min(width / 1920, height / 1080);
  return Math.round(Math.min(2, Math.max(1, z)) * 100) / 100;
}
