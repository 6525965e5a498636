import { beforeEach, describe, expect, it } from 'vitest';
import { iso3ByIso2 } from './countries';
import {
  extractLinks,
  findCarById,
  flagImagePath,
  parseServerMarkup,
  readRecentServers,
  rememberRecentServer,
  resolveServerTrack,
  serverCountryCode,
  serverKey,
} from './online';
import type { Car, Track } from './types';

const tracks: Track[] = [
  { id: 'ks_drift_park', layouts: [{ layout_id: 'short', name: 'Short' }, { layout_id: 'long', name: 'Long' }] },
  { id: 'ebisu-minami', layouts: [{ layout_id: '', name: 'Minami' }] },
  { id: 'ebisu', layouts: [{ layout_id: 'minami-drift', name: 'Minami drift' }] },
  { id: 'no_layouts', layouts: [] },
];

describe('resolveServerTrack', () => {
  const cases: [string, string | null, string | null][] = [
    ['ks_Drift_Park-long', 'ks_drift_park', 'long'],
    ['  KS_DRIFT_PARK  ', 'ks_drift_park', 'short'],
    ['ebisu-minami', 'ebisu-minami', ''],
    // two hyphens: the last one is tried first, then the one before it
    ['ebisu-minami-drift', 'ebisu', 'minami-drift'],
    ['ks_drift_park-missing', null, null],
    ['no_layouts', 'no_layouts', null],
    ['-long', null, null],
    ['', null, null],
  ];
  it.each(cases)('%s', (text, trackId, layoutId) => {
    const r = resolveServerTrack(text, tracks);
    expect(r?.track.id ?? null).toBe(trackId);
    expect(r?.layout?.layout_id ?? null).toBe(layoutId);
  });
});

describe('server lookups', () => {
  it('keys, cars and countries', () => {
    expect(serverKey({ ip: '1.2.3.4', cport: 8081 })).toBe('1.2.3.4:8081');
    const cars = [{ id: 'ks_Toyota_AE86' } as Car];
    expect(findCarById('KS_toyota_ae86', cars)?.id).toBe('ks_Toyota_AE86');
    expect(findCarById('other', cars)).toBeNull();
    expect(serverCountryCode({ country: ['Germany', 'de'] })).toBe('DE');
    expect(serverCountryCode({ country: ['Somewhere', 'gbr'] })).toBe('GB');
    expect(serverCountryCode({ country: ['Nowhere'] })).toBe('');
    expect(serverCountryCode({})).toBe('');
  });

  it('finds the game flag in the folder style of the game folder', () => {
    expect(flagImagePath({ country: ['', 'de'] }, 'C:\\Games\\assettocorsa')).toBe(
      'C:\\Games\\assettocorsa\\content\\gui\\NationFlags\\DEU.png',
    );
    expect(flagImagePath({ country: ['', 'uk'] }, '/games/ac/')).toBe('/games/ac/content/gui/NationFlags/GBR.png');
    expect(flagImagePath({ country: ['', 'ax'] }, '/games/ac')).toBeNull();
    expect(flagImagePath({ country: ['', 'de'] }, null)).toBeNull();
  });

  it('knows the countries the game has flags for', () => {
    expect(Object.keys(iso3ByIso2)).toHaveLength(218);
    expect(iso3ByIso2.KM).toBe('COM');
    expect(iso3ByIso2.UK).toBe('GBR');
    for (const absent of ['AX', 'KP', 'VA', 'YT']) expect(iso3ByIso2[absent]).toBeUndefined();
  });
});

describe('recently joined servers', () => {
  beforeEach(() => localStorage.clear());

  it('keeps the 30 newest, newest first', () => {
    for (let i = 0; i < 35; i++) rememberRecentServer('10.0.0.1', 9000 + i, 1000 + i);
    rememberRecentServer('10.0.0.1', 9010, 5000);
    const keys = Object.keys(readRecentServers());
    expect(keys).toHaveLength(30);
    expect(keys[0]).toBe('10.0.0.1:9010');
    expect(keys[1]).toBe('10.0.0.1:9034');
    expect(keys).not.toContain('10.0.0.1:9004');
  });

  it('treats unreadable storage as empty and rewrites it', () => {
    for (const junk of ['{broken', '[1,2]', '"text"', 'null']) {
      localStorage.setItem('vizido.onlineRecent', junk);
      expect(readRecentServers()).toEqual({});
    }
    rememberRecentServer('h', 1, 7);
    expect(JSON.parse(localStorage.getItem('vizido.onlineRecent')!)).toEqual({ 'h:1': 7 });
  });
});

describe('extractLinks', () => {
  it('finds addresses and invites once each, in order', () => {
    const text = 'Join discord.gg/Drift_Kings | rules https://example.com/rules|more http://a.b/c https://example.com/rules DISCORD.GG/x-y';
    expect(extractLinks(text)).toEqual([
      'https://discord.gg/Drift_Kings',
      'https://example.com/rules',
      'http://a.b/c',
      'https://DISCORD.GG/x-y',
    ]);
    expect(extractLinks('https://discord.gg/abc')).toEqual(['https://discord.gg/abc']);
    expect(extractLinks(null)).toEqual([]);
  });
});

describe('parseServerMarkup', () => {
  const cases: [string, string, unknown[]][] = [
    ['plain text', 'Welcome [b]drifters[/b]!', [{ kind: 'text', text: 'Welcome drifters!' }]],
    [
      'image with alt',
      'a [IMG=https://x/i.png]Logo [i]big[/i][/img] b',
      [
        { kind: 'text', text: 'a ' },
        { kind: 'image', src: 'https://x/i.png', alt: 'Logo big' },
        { kind: 'text', text: ' b' },
      ],
    ],
    ['image by content', '[img] https://x/i.png [/img]', [{ kind: 'image', src: 'https://x/i.png', alt: '' }]],
    ['image with a bad address', '[img]javascript:alert(1)[/img]tail', [{ kind: 'text', text: 'tail' }]],
    ['link', '[url=https://x.org]Our [b]site[/b][/url]', [{ kind: 'link', href: 'https://x.org', text: 'Our site' }]],
    ['link without text', '[url= https://x.org ][/url]', [{ kind: 'link', href: 'https://x.org', text: 'https://x.org' }]],
    ['link with a bad address disappears with its text', 'x [url=file:///etc/passwd]click me[/url] y', [
      { kind: 'text', text: 'x ' },
      { kind: 'text', text: ' y' },
    ]],
    [
      'link around an image',
      '[url=https://x.org][img=https://x/b.png]Banner[/img][/url]',
      [
        { kind: 'image', src: 'https://x/b.png', alt: 'Banner' },
        { kind: 'link', href: 'https://x.org', text: 'Banner' },
      ],
    ],
    [
      'link around an image given by content',
      '[url=https://x.org][img]https://x/b.png[/img][/url]',
      [
        { kind: 'image', src: 'https://x/b.png', alt: 'https://x/b.png' },
        { kind: 'link', href: 'https://x.org', text: 'https://x/b.png' },
      ],
    ],
    [
      'link around an image with a bad address keeps the link',
      '[url=https://x.org][img=data:x]Pic[/img][/url]',
      [{ kind: 'link', href: 'https://x.org', text: 'Pic' }],
    ],
    ['markup-looking html stays text', '<b>hi</b>', [{ kind: 'text', text: '<b>hi</b>' }]],
    ['only white space', '  [b] [/b] ', []],
  ];
  it.each(cases)('%s', (_name, text, parts) => {
    expect(parseServerMarkup(text)).toEqual(parts);
  });
});
