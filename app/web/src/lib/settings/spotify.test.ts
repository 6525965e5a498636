// The Spotify page's pure parts as tables.
import { describe, expect, it } from 'vitest';
import {
  accountMark,
  clientIdReady,
  currentDevice,
  deviceGlyph,
  formatPlayTime,
  idleLine,
  keyedById,
  lostLogin,
  nowPlayingHeading,
  playButtonAction,
  playlistAction,
  playlistLine,
  seekPosition,
  type SpotifyDevice,
  type SpotifyPlayer,
} from './spotify';

const phone: SpotifyDevice = { id: 'p1', name: 'Pixel', kind: 'Smartphone', active: false, volume: 40 };
const pc: SpotifyDevice = { id: 'pc', name: 'Desk', kind: 'Computer', active: true, volume: null };
const player = (over: Partial<SpotifyPlayer> = {}): SpotifyPlayer => ({
  playing: false,
  shuffle: false,
  progress_ms: 0,
  context_uri: null,
  track: null,
  device: null,
  ...over,
});
const track = { name: 'Eurobeat', artists: 'Dave', album: 'Super', image: null, uri: 'spotify:track:1', duration_ms: 200_000 };

describe('play times and marks', () => {
  const times: [number, string][] = [
    [0, '0:00'],
    [59_999, '0:59'],
    [60_000, '1:00'],
    [61_500, '1:01'],
    [3_600_000, '60:00'],
    [-5, '0:00'],
    [Number.NaN, '0:00'],
  ];
  it.each(times)('%i ms is %s', (ms, text) => expect(formatPlayTime(ms)).toBe(text));

  const glyphs: [string, string][] = [
    ['Smartphone', '▯'],
    ['Speaker', '◉'],
    ['TV', '▭'],
    ['Computer', '▣'],
    ['smartphone', '▣'],
  ];
  it.each(glyphs)('%s shows %s', (kind, glyph) => expect(deviceGlyph(kind)).toBe(glyph));

  const ids: [string, boolean][] = [
    ['a'.repeat(32), true],
    [`  ${'a'.repeat(32)}\t`, true],
    ['a'.repeat(31), false],
    ['a'.repeat(33), false],
    ['', false],
  ];
  it.each(ids)('client id %j ready %s', (text, ready) => expect(clientIdReady(text)).toBe(ready));

  it('marks the account and tells a lost login', () => {
    expect([accountMark({ id: '1', name: ' mika', image: null }), accountMark({ id: '1', name: null, image: null }), accountMark(null)]).toEqual(['M', 'S', 'S']);
    expect([lostLogin('Spotify is not connected.'), lostLogin('Spotify REFUSED the login: x'), lostLogin('Too many requests')]).toEqual([true, true, false]);
  });
});

describe('actions of the controls', () => {
  const plays: [string, SpotifyPlayer | null, SpotifyDevice[], unknown][] = [
    ['no player state, one device', null, [phone], { action: 'play', device_id: 'p1' }],
    ['no player state, no device', null, [], { action: 'play' }],
    ['a player with its device', player({ device: pc }), [phone], { action: 'play' }],
    ['playing', player({ playing: true, device: pc }), [phone], { action: 'pause' }],
  ];
  it.each(plays)('play button with %s', (_, p, devices, want) => expect(playButtonAction(p, devices)).toEqual(want));

  const tiles: [string, SpotifyPlayer | null, SpotifyDevice[], unknown][] = [
    ['no current device', null, [phone], { action: 'play', context_uri: 'spotify:playlist:x', device_id: 'p1' }],
    ['an active listed device', null, [phone, pc], { action: 'play', context_uri: 'spotify:playlist:x' }],
    ['the player\'s device', player({ device: phone }), [phone], { action: 'play', context_uri: 'spotify:playlist:x' }],
    ['no devices', null, [], { action: 'play', context_uri: 'spotify:playlist:x' }],
  ];
  it.each(tiles)('playlist tile with %s', (_, p, devices, want) =>
    expect(playlistAction('spotify:playlist:x', p, devices)).toEqual(want),
  );

  it('finds the current device', () => {
    expect(currentDevice(player({ device: phone }), [pc])).toBe(phone);
    expect(currentDevice(null, [phone, pc])).toBe(pc);
    expect(currentDevice(null, [phone])).toBeNull();
  });

  const seeks: [number, number, number, number, number | null][] = [
    [150, 100, 200, 200_000, 50_000],
    [100, 100, 200, 200_000, 0],
    [400, 100, 200, 200_000, 200_000],
    [150, 100, 200, 0, null],
    [150, 100, 0, 200_000, null],
  ];
  it.each(seeks)('a click at %i on a bar at %i of %i with duration %i seeks to %s', (x, left, width, duration, want) =>
    expect(seekPosition(x, left, width, duration)).toBe(want),
  );
});

describe('texts', () => {
  const headings: [SpotifyPlayer | null, SpotifyDevice | null, string][] = [
    [null, null, 'Nothing playing'],
    [player({ track, playing: true }), pc, 'Now playing · Desk'],
    [player({ track }), null, 'Paused'],
    [player({ playing: true }), phone, 'Nothing playing · Pixel'],
  ];
  it.each(headings)('heading %#', (p, d, text) => expect(nowPlayingHeading(p, d)).toBe(text));

  it('says what to do while nothing plays', () => {
    expect(idleLine('Spotify Premium is needed to control playback.', [phone])).toBe('Spotify Premium is needed to control playback.');
    expect(idleLine(null, [phone])).toBe('Or press play to resume where you left off.');
    expect(idleLine(null, [])).toBe('Open Spotify on this PC or your phone first.');
  });

  it('shows only the owner for a playlist without songs', () => {
    const list = { id: 'x', uri: 'u', name: 'N', image: null, owner: 'mika', tracks: 0 };
    expect(playlistLine(list)).toBe('mika');
    expect(playlistLine({ ...list, tracks: 12 })).toBe('mika · 12 songs');
  });
});

describe('keys of the lists', () => {
  it('gives repeated and empty ids keys of their own, in order', () => {
    const keys = keyedById([{ id: 'a' }, { id: '' }, { id: 'a' }, { id: '' }, { id: 'a' }, { id: 'b' }]).map((k) => k.key);
    expect(keys).toEqual(['a', '', 'a#2', '#2', 'a#3', 'b']);
    expect(new Set(keys).size).toBe(keys.length);
  });
});
