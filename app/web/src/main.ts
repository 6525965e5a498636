// The page's client: mounts the application into the element that holds the boot script.
import { mount } from 'svelte';
import './lib/theme.css';
import App from './App.svelte';

// Errors that escape every handler end up in the console; the page stays as it is.
window.addEventListener('error', (e) => console.error(e.error ?? e.message));
window.addEventListener('unhandledrejection', (e) => console.error(e.reason));

export function start(target: Element): void {
  mount(App, { target });
}

