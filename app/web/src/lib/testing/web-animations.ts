// Transitions run through the Web Animations interface, which jsdom lacks: a stand-in that finishes
// at once. Import it in a component test whose component animates.
Element.prototype.animate ??= function (this: Element) {
  const a = { finished: Promise.resolve(), onfinish: null as null | (() => void), cancel() {}, currentTime: 0, play() {}, pause() {} };
  queueMicrotask(() => a.onfinish?.());
  return a as unknown as Animation;
};

export {};
