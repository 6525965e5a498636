// Settings pages still to be built. Each becomes a script of its own, fetched when the page first
// opens: until then its entry is `null` and the page shows its "not available" card; the page's
// component replaces the `null` with `() => import('./<Name>Page.svelte')`.
import type { ScreenLoader } from '$lib/lazy';

export const pageScreens: Record<'controls' | 'discord' | 'spotify' | 'ai', ScreenLoader | null> = {
  controls: () => import('../controls/ControlsPage.svelte'),
  discord: () => import('./DiscordPage.svelte'),
  spotify: () => import('./SpotifyPage.svelte'),
  ai: () => import('./AiPage.svelte'),
};

// The graphics page's auto-tune and profile cards, fetched when the graphics page first opens.
export const graphicsBlocks: ScreenLoader = () => import('./GraphicsBlocks.svelte');
