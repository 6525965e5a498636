// Turns a failure message of the core into the words the player reads.
import { websiteUrl } from './config';

export interface FriendlyError {
  text: string;
  detail: string | null;
}

// Tested in order; the first match wins, so a narrower row must stand before a wider one that
// would also match (the Microsoft installer check before the update signature, a 404 before 5xx).
export const friendlyErrors: ReadonlyArray<readonly [RegExp, string]> = [
  // The server list's own failure, whatever the network said (a 404 there is no download link).
  [/lobby is not reachable/i, "Couldn't reach the Assetto Corsa server list. Check your internet connection and try again."],
  // The same failures in their Linux form, before the Windows rows that would also match them.
  [
    /os error 13\b/i,
    "Access to a game file was blocked. Close Assetto Corsa and any other launcher, then try again. If it keeps happening, check that you can write to the Assetto Corsa folder.",
  ],
  [/os error 28\b|no space left on device/i, 'Your disk is full. Free up some space and try again.'],
  [
    /os error 5\b|access is denied|permission denied/i,
    "Windows blocked access to a game file. Close Assetto Corsa and any other launcher, then try again. If it keeps happening, check that your antivirus isn't blocking the Assetto Corsa folder.",
  ],
  [
    /os error 32\b|being used by another process/i,
    'A file is in use by another program — usually the game or another launcher. Close it and try again.',
  ],
  [/os error 112\b|not enough space|disk (is )?full/i, 'Your disk is full. Free up some space and try again.'],
  [
    /os error (2|3)\b|cannot find the (file|path)|no such file/i,
    'A file or folder the app needs is missing. Check your Assetto Corsa folder in Settings, or verify the game files in Steam.',
  ],
  [/timed? ?out|deadline/i, 'The server took too long to answer. Check your internet connection and try again.'],
  [
    /dns error|failed to lookup address|no such host|name or service not known|could not resolve host/i,
    "Couldn't find the server. Check your internet connection and try again.",
  ],
  [
    /connection (refused|reset|closed|aborted)|error sending request|tcp connect|network is unreachable|os error 100(5[0-9]|6[0-9])\b/i,
    "Couldn't connect. Check your internet connection (or firewall) and try again.",
  ],
  [
    /certificate|\btls\b|\bssl\b/i,
    "A secure connection couldn't be made. Check that your PC's date and time are correct, then try again.",
  ],
  [/\b404\b|not found \(http/i, 'The download link no longer works. Ask the server owner or mod author for a new link.'],
  [/\b(403|401)\b/i, 'The download was refused by the website. Try downloading it in your browser instead.'],
  [
    /\b5\d\d\b.*(server|http)|(server|http).*\b5\d\d\b/i,
    'The website is having problems right now. Try again in a few minutes.',
  ],
  [
    /invalid json|expected value at line|invalid type: |eof while parsing/i,
    "A settings or content file is damaged and couldn't be read. Reinstalling that car or track usually fixes it.",
  ],
  [/corrupt|invalid archive|unexpected end of (file|archive)|crc/i, 'The archive is damaged. Download it again and retry.'],
  [
    /not a valid Microsoft signature/i,
    "The downloaded Microsoft installer failed its security check, so it wasn't run. Try again.",
  ],
  [
    /signature|minisign/i,
    `The update couldn't be verified, so it wasn't installed. Download the latest version from ${websiteUrl}.`,
  ],
  [
    /could not start the game/i,
    "Assetto Corsa couldn't be started. Check that Steam is running and the game is installed, then try again.",
  ],
  [/installer not found/i, 'The installer file is missing. Try again — it will be downloaded again.'],
];

function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  try {
    return String(failure);
  } catch {
    return '';
  }
}

export function friendlyError(failure: unknown): FriendlyError {
  const message = messageOf(failure).replace(/^Error:\s*/, '').trim();
  for (const [pattern, text] of friendlyErrors) {
    if (pattern.test(message)) return { text, detail: message };
  }
  return { text: message.charAt(0).toUpperCase() + message.slice(1), detail: null };
}

export function friendlyText(failure: unknown): string {
  return friendlyError(failure).text;
}
