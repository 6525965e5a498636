// A small fake game folder for the end-to-end checks: the layout the core validates, a few cars and
// tracks, and optionally the shaders patch with module descriptions of every annotation form.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function write(path, text) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

const cars = [
  ['ks_toyota_ae86_drift', 'Toyota AE86 Drift', ['drift', 'rwd']],
  ['ks_nissan_silvia_s15', 'Nissan Silvia S15', ['drift']],
  ['ks_bmw_m3_e30', 'BMW M3 E30', ['street']],
];
const tracks = [['drift', 'Drift'], ['ks_vallelunga', 'Vallelunga']];

// Module descriptions: titles from the about block, hidden sections, ranges with units and
// percentages, choices, visibility rules, and one module with a section twice.
export const patchModules = {
  'extra_fx.ini':
    '[ℹ]\nFULLNAME = Extra FX\nORDER = 5\n' +
    '[BASIC]\n; Basic\nENABLED = 0 ; Enabled; 0 or 1\n' +
    'BRIGHTNESS = 1.5 ; Brightness; from 0 to 3, round to 0.1; only with ENABLED\n',
  'grass_fx.ini': '[RENDERING]\nQUALITY = 2 ; Grass quality; from 1 to 5\nDISTANCE = 80 ; (in metres); from 10 m to 200 m\n',
  'lighting_fx.ini':
    '[ℹ]\nFULLNAME = Lighting FX\n[PERFORMANCE]\nCARS_WITH_LIGHTS = 5 ; Cars with lights; from 0 to 20\n' +
    '[HIDDEN_BITS]\n; hidden\nSECRET = 1 ; Secret; 0 or 1\n',
  'particles_fx.ini':
    '[SMOKE]\n; Smoke (sparks too)\nENABLED = 1 ; Smoke; 0 or 1\nUSE_DOWNSCALING = 1 ; Downscaling; 0 or 1\n' +
    'QUANTITY_SCALE = 0.8 ; Quantity; from 0 to 2\nLONG_LASTING_SMOKE = 0 ; Long lasting; 0 or 1; visible with ENABLED = 1\n',
  'gamepad_fx.ini':
    '[ADVANCED_GAMEPADS]\nAUTODETECT = 1 ; Autodetect; 0 or 1\nENABLED = 1 ; Enabled; 0 or 1\n' +
    '[JOYPAD_ASSIST]\n; Tweaks\nSTRENGTH = 0.5 ; Strength; from 0 to 1\n[JOYPAD_ASSIST]\nSECOND = 1 ; Second; 0 or 1\n',
  'neck.ini':
    '[ℹ]\nFULLNAME = Neck FX\n[LOOKAHEAD]\n; Look ahead (into the corner)\nENABLED = 1 ; Enabled; 0 or 1\n' +
    'MODE = SMOOTH ; Mode (how it moves); SMOOTH, SHARP; only with ENABLED\n' +
    'AMOUNT = 0.5 ; Amount; from 0% to 100%, round to 0.05; visible with MODE = SHARP\nNAME = ; Name\n',
};

/** Fills `root` with a game folder; `csp` adds the shaders patch. */
export function makeFakeGame(root, { csp = false } = {}) {
  write(join(root, 'acs.exe'), 'MZ');
  mkdirSync(join(root, 'apps', 'lua'), { recursive: true });
  mkdirSync(join(root, 'system', 'cfg'), { recursive: true });
  for (const [id, name, tags] of cars) {
    write(join(root, 'content/cars', id, 'ui/ui_car.json'), JSON.stringify({ name, brand: name.split(' ')[0], tags }));
    write(join(root, 'content/cars', id, 'skins/00_default/ui_skin.json'), JSON.stringify({ skinname: 'Default' }));
  }
  for (const [id, name] of tracks)
    write(join(root, 'content/tracks', id, 'ui/ui_track.json'), JSON.stringify({ name, tags: ['drift'] }));
  if (csp) {
    write(join(root, 'dwrite.dll'), 'MZ');
    write(join(root, 'extension/config/data_manifest.ini'), '[VERSION]\nSHADERS_PATCH=0.2.0\nSHADERS_PATCH_BUILD=2651\n');
    for (const [file, text] of Object.entries(patchModules)) write(join(root, 'extension/config', file), text);
  }
}

/** Steam's folder with the DirectX installer the system check offers to run. */
export function makeFakeSteam(home) {
  write(join(home, '.steam/steam/steamapps/common/Steamworks Shared/_CommonRedist/DirectX/Jun2010/DXSETUP.exe'), 'MZ');
}

// The runtime files the system check looks for, as 64-bit images.
function peX64() {
  const b = Buffer.alloc(0x100);
  b.write('MZ', 0, 'latin1');
  b[60] = 0x80;
  Buffer.from([0x50, 0x45, 0, 0, 0x64, 0x86]).copy(b, 0x80);
  return b;
}

/** The Documents folder of the game under `home`. */
export const gameDocs = (home) => join(home, 'Documents', 'Assetto Corsa');

/**
 * Makes the game folder `root` drivable from `home`: the fake game as acs.exe, writing into the
 * Documents folder there; the runtime libraries the system check looks for under
 * <home>/windows/System32 (start the bridge with `drivableEnv(home)`); and the fake Steam running
 * (`steamUser` logged in, when given). Returns the fake Steam's process id.
 */
export function makeDrivable(home, root, { steamUser } = {}) {
  copyFileSync(join(source, 'tools/fake_game/acs.sh'), join(root, 'acs.exe'));
  chmodSync(join(root, 'acs.exe'), 0o755);
  writeFileSync(join(root, 'fake_docs.txt'), gameDocs(home));
  const sys32 = join(home, 'windows', 'System32');
  mkdirSync(sys32, { recursive: true });
  for (const dll of ['msvcr120.dll', 'msvcp120.dll', 'msvcr100.dll', 'd3dx11_43.dll', 'd3dcompiler_43.dll', 'xinput1_3.dll'])
    writeFileSync(join(sys32, dll), peX64());
  const args = steamUser === undefined ? [home] : [home, String(steamUser)];
  const out = execFileSync(join(source, 'tools/fake_steam/fake_steam.sh'), args, { env: { ...process.env, HOME: home } });
  return Number(out.toString().trim());
}

/** The bridge's environment for a home made drivable. */
export const drivableEnv = (home) => ({ WINDIR: join(home, 'windows'), XDG_RUNTIME_DIR: home });
