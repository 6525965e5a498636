import { describe, expect, it } from 'vitest';
import { friendlyError, friendlyErrors } from './errors';

// The row of the table a message lands on, by a few words of that row's text.
const cases: [string, string][] = [
  ['Error: os error 5', 'Windows blocked access'],
  ['Access is denied. (os error 5)', 'Windows blocked access'],
  ['being used by another process (os error 32)', 'in use by another program'],
  ['There is not enough space on the disk. (os error 112)', 'Your disk is full'],
  ['The system cannot find the path specified. (os error 3)', 'is missing'],
  ['operation timed out', 'took too long'],
  ['dns error: failed to lookup address information', "Couldn't find the server"],
  ['error sending request: connection refused', "Couldn't connect"],
  ['An existing connection was forcibly closed (os error 10054)', "Couldn't connect"],
  ['invalid peer certificate: UnknownIssuer', 'secure connection'],
  ['HTTP 404', 'no longer works'],
  ['HTTP 503 from server', 'having problems'],
  ['status 403 Forbidden', 'was refused'],
  ['expected value at line 1 column 1', 'damaged and couldn'],
  ['zip: unexpected end of archive', 'The archive is damaged'],
  ['installer is not a valid Microsoft signature', 'Microsoft installer failed'],
  ['minisign: signature mismatch', "couldn't be verified"],
  ['could not start the game: exec failed', "Assetto Corsa couldn't be started"],
  ['installer not found', 'installer file is missing'],
  // The server list, whatever the network said.
  ['The Assetto Corsa lobby is not reachable: HTTP 404', "Couldn't reach the Assetto Corsa server list"],
  ['The Assetto Corsa lobby is not reachable: io: Connection refused', "Couldn't reach the Assetto Corsa server list"],
  ['The Assetto Corsa lobby is not reachable: timeout: global', "Couldn't reach the Assetto Corsa server list"],
  // The Linux forms of the same failures.
  ['I/O error at /games/ac/cfg/video.ini: Permission denied (os error 13)', 'Access to a game file was blocked'],
  ['I/O error at /tmp/x: No space left on device (os error 28)', 'Your disk is full'],
  ['I/O error at /games/ac/content: No such file or directory (os error 2)', 'is missing'],
];

describe('friendlyError', () => {
  it.each(cases)('%s', (message, words) => {
    const f = friendlyError(message);
    expect(f.text).toContain(words);
    expect(f.detail).toBe(message.replace(/^Error:\s*/, ''));
  });

  it('keeps the narrower rows ahead of the wider ones', () => {
    const rowOf = (m: string) => friendlyErrors.findIndex(([re]) => re.test(m));
    expect(rowOf('not a valid Microsoft signature')).toBeLessThan(rowOf('signature'));
    expect(rowOf('HTTP 404 from server')).toBeLessThan(rowOf('HTTP 503 from server'));
    expect(rowOf('Permission denied (os error 13)')).toBeLessThan(rowOf('permission denied'));
  });

  it('points a failed update check to the website', () => {
    expect(friendlyError('minisign: signature mismatch').text).toMatch(/^The update couldn't be verified.* from https?:\/\/\S+\.$/);
  });

  it('capitalises an unknown message and gives no detail', () => {
    expect(friendlyError('set your folder first.')).toEqual({ text: 'Set your folder first.', detail: null });
    expect(friendlyError(new Error('boom'))).toEqual({ text: 'Boom', detail: null });
    expect(friendlyError('Error:   spaced  ')).toEqual({ text: 'Spaced', detail: null });
    expect(friendlyError(42)).toEqual({ text: '42', detail: null });
    expect(friendlyError(Object.create(null))).toEqual({ text: '', detail: null });
  });

  it('only strips "Error:" at the very start, as written', () => {
    expect(friendlyError('error: lower').text).toBe('Error: lower');
    expect(friendlyError('Bad Error: inside').text).toBe('Bad Error: inside');
  });
});
