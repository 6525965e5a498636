import { beforeEach, describe, expect, it, vi } from 'vitest';
import { playSound, playTick, resetSoundsForTest, soundSettings, toggleSound } from './sound';

// A stand-in for the web view's audio context that records what a sound builds.
class FakeParam {
  value = 0;
  events: [string, number, number][] = [];
  setValueAtTime(v: number, t: number) {
    this.events.push(['set', v, t]);
  }
  exponentialRampToValueAtTime(v: number, t: number) {
    this.events.push(['ramp', v, t]);
  }
}
class FakeNode {
  connect() {}
  start() {}
  stop() {}
}
class FakeContext {
  static made = 0;
  state = 'running';
  currentTime = 0;
  sampleRate = 8000;
  destination = new FakeNode();
  oscillators: { type: string; frequency: FakeParam }[] = [];
  master: { gain: FakeParam } | null = null;
  constructor() {
    FakeContext.made++;
  }
  createGain() {
    const g = Object.assign(new FakeNode(), { gain: new FakeParam() });
    this.master ??= g;
    return g;
  }
  createDynamicsCompressor() {
    return Object.assign(new FakeNode(), { threshold: new FakeParam(), ratio: new FakeParam() });
  }
  createBuffer(_c: number, length: number) {
    const data = new Float32Array(length);
    return { getChannelData: () => data };
  }
  createOscillator() {
    const o = Object.assign(new FakeNode(), { type: 'sine', frequency: new FakeParam() });
    this.oscillators.push(o);
    return o;
  }
  createBufferSource() {
    return Object.assign(new FakeNode(), { buffer: null });
  }
  createBiquadFilter() {
    return Object.assign(new FakeNode(), { type: '', Q: new FakeParam(), frequency: new FakeParam() });
  }
  resume() {
    return Promise.resolve();
  }
}

let ctx: FakeContext | null;
let now = 1000;

beforeEach(() => {
  localStorage.clear();
  FakeContext.made = 0;
  ctx = null;
  resetSoundsForTest(() => (ctx = new FakeContext()) as unknown as AudioContext);
  vi.spyOn(performance, 'now').mockImplementation(() => now);
});

const startFrequencies = () => ctx!.oscillators.map((o) => o.frequency.events[0][1]);

describe('interface sounds', () => {
  it('never makes an audio context while sounds are off', () => {
    localStorage.setItem('vizido.sfx', '0');
    for (const name of ['click', 'hover', 'launch', 'success']) playSound(name);
    playTick(0.5);
    expect(FakeContext.made).toBe(0);
  });

  it('makes the audio graph once, on the first sound', () => {
    playSound('none');
    playSound('no-such-sound');
    expect(FakeContext.made).toBe(0);
    playSound('click');
    playSound('select');
    expect(FakeContext.made).toBe(1);
    expect(ctx!.master!.gain.value).toBe(0.6);
  });

  it('throttles hover sounds to one per 45 ms', () => {
    playSound('hover');
    now += 30;
    playSound('hover');
    now += 20; // 50 ms after the first
    playSound('hover');
    expect(ctx!.oscillators).toHaveLength(2);
  });

  it('ticks from 700 Hz to 1600 Hz, one tick per 38 ms', () => {
    const cases: [number, number][] = [
      [0, 700],
      [1, 1600],
      [0.5, 1150],
      [-3, 700],
      [7, 1600],
      [Number.NaN, 700],
    ];
    for (const [position] of cases) {
      playTick(position);
      now += 38;
    }
    expect(startFrequencies()).toEqual(cases.map((c) => c[1]));
    playTick(0.5);
    now += 10;
    playTick(0.5);
    expect(ctx!.oscillators).toHaveLength(cases.length + 1);
  });

  it('keeps playing at volume 0 and applies a new volume at once', () => {
    soundSettings.volume = 0;
    playSound('click');
    expect(soundSettings.enabled).toBe(true);
    expect(ctx!.master!.gain.value).toBe(0);
    soundSettings.volume = 0.3;
    expect(ctx!.master!.gain.value).toBe(0.3);
    expect(localStorage.getItem('vizido.sfxVol')).toBe('0.3');
  });

  it('reads its settings from storage at every use', () => {
    localStorage.setItem('vizido.sfxVol', 'loud');
    expect(soundSettings.volume).toBe(0.6);
    localStorage.setItem('vizido.sfx', 'yes');
    expect(soundSettings.enabled).toBe(true);
    soundSettings.enabled = false;
    expect(localStorage.getItem('vizido.sfx')).toBe('0');
  });

  it('stays silent when no audio context can be made', () => {
    resetSoundsForTest(() => {
      throw new Error('no audio');
    });
    expect(() => playSound('click')).not.toThrow();
    expect(() => playTick(1)).not.toThrow();
  });

  it('names the sound of the state a toggle switches to', () => {
    expect(toggleSound(true)).toBe('toggleOff');
    expect(toggleSound(false)).toBe('toggleOn');
  });
});
