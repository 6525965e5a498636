// The page's side of the bridge to the core, the same in the window and in the HTTP test bridge:
//   __vyre.invoke(name, args) -> Promise: resolves with the answer, rejects with the message text
//   __vyre.listen(event, handler) -> Promise<stop>: handler({event, payload}); stop() unsubscribes
//   __vyre.assetUrl(path, width) -> the URL under which the page may load that local image; with a
//                                   width (px), its card-size picture, made smaller by the core
// Arguments travel as JSON text, so the core sees exactly what the page wrote.
// Window operations, dialogs, notifications and the opener are invoked by name as well:
// "plugin:window|minimize", "plugin:dialog|open", "plugin:opener|open_url", ...
(() => {
  if (window.__vyre) return;
  // The window's channel: WebKit's message handler on Linux, the WebView2 runtime's on Windows.
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vyre;
  const webview2 = !webkit && window.chrome && window.chrome.webview;
  const native = webkit || webview2;
  let nextId = 1;
  const pending = new Map();
  const handlers = new Map(); // event -> Map(id -> handler)

  function deliver(event, payload) {
    const set = handlers.get(event);
    if (!set) return;
    for (const h of [...set.values()]) {
      try { h({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  function answer(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    ok ? p.resolve(value) : p.reject(value);
  }

  let send, sendListen, assetUrl;
  if (native) {
    const post = (msg) => native.postMessage(JSON.stringify(msg));
    send = (id, cmd, args) => post({ kind: 'invoke', id, cmd, args });
    sendListen = (event, on) => post({ kind: on ? 'listen' : 'unlisten', event });
    // WebView2 serves local files under its own origin for them (the policy's http://asset.localhost).
    assetUrl = webkit
      ? (path, q) => 'asset://localhost/' + encodeURIComponent(path) + (q ? '?' + q : '')
      : (path, q) => 'http://asset.localhost/' + encodeURIComponent(path) + (q ? '?' + q : '');
    // Tells the window when the page has first painted (for the start-up measurements).
    document.addEventListener('DOMContentLoaded', () =>
      requestAnimationFrame(() => requestAnimationFrame(() => post({ kind: 'painted' }))));
  } else {
    send = (id, cmd, args) => {
      fetch('/__vyre/invoke', {
        method: 'POST', credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      })
        .then((r) => r.json())
        .then((a) => answer(id, a.ok, a.ok ? a.value : a.error))
        .catch((e) => answer(id, false, String(e)));
    };
    let source = null;
    const events = new Set();
    const connect = () => {
      source = new EventSource('/__vyre/events');
      source.onmessage = (m) => {
        const e = JSON.parse(m.data);
        if (events.has(e.event)) deliver(e.event, e.payload);
      };
    };
    sendListen = (event, on) => {
      on ? events.add(event) : events.delete(event);
      if (!source) connect();
    };
    assetUrl = (path, q) => '/__vyre/asset?path=' + encodeURIComponent(path) + (q ? '&' + q : '');
  }

  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        send(id, String(cmd), JSON.stringify(args === undefined ? {} : args));
      });
    },
    listen(event, handler) {
      event = String(event);
      let set = handlers.get(event);
      if (!set) {
        set = new Map();
        handlers.set(event, set);
        sendListen(event, true);
      }
      const id = nextId++;
      set.set(id, handler);
      return Promise.resolve(() => {
        const s = handlers.get(event);
        if (!s || !s.delete(id) || s.size) return;
        handlers.delete(event);
        sendListen(event, false);
      });
    },
    assetUrl(path, width) {
      const w = Math.round(Number(width));
      return path ? assetUrl(String(path), w > 0 ? 'width=' + w : '') : '';
    },
    _answer: answer,
    _event: deliver,
  };
  Object.defineProperty(window, '__vyre', { value: Object.freeze(api), writable: false, configurable: false });
})();
