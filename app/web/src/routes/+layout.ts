// One page, drawn only in the web view.
export const ssr = false;
export const prerender = true;
