// The measurement, car-profile, controls and drive-setup tools as an assistant client calls them:
// the official SDK client on the real program (and on vyre-devhost where game controllers are
// scripted), over files shaped like a player's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { devhost, makeHome, standIn, connect, ok, refused } from './harness.mjs';

let h;

before(() => {
  h = makeHome();
  const cfg = join(h.docs, 'cfg');
  // The controls file as a player keeps it by hand (CRLF, a note), with one shipped preset.
  writeFileSync(join(cfg, 'controls.ini'),
    '; my wheel, do not touch\r\n[HEADER]\r\nINPUT_METHOD=WHEEL\r\n[STEER]\r\nLOCK=900\r\nSCALE=1\r\n' +
    '[THROTTLE]\r\nMIN=-1\r\nMAX=1\r\n[BRAKES]\r\nMIN=-1\r\nMAX=1\r\n');
  mkdirSync(join(cfg, 'controllers', 'presets'), { recursive: true });
  writeFileSync(join(cfg, 'controllers', 'presets', 'Drift Wheel.ini'), '[STEER]\r\nLOCK=540\r\n');
  // Two weathers of known names: one warming the road, one (fog) that does not. The generated game
  // has weathers of its own ("5_heavy_fog" is named after its folder), so the fog's name is one of
  // this test's.
  for (const [id, text] of [['3_clear', '[LAUNCHER]\r\nNAME=Clear\r\nTEMPERATURE_COEFF=1\r\n'],
    ['7_dense_fog', '[LAUNCHER]\nNAME=Dense Fog\nTEMPERATURE_COEFF=0\n']]) {
    mkdirSync(join(h.game, 'content', 'weather', id), { recursive: true });
    writeFileSync(join(h.game, 'content', 'weather', id, 'weather.ini'), text);
  }
});

after(() => h.close());

test('get_last_fps and get_progress read the FPS log and a long history with a damaged line', async () => {
  const { client } = await connect(h);
  const none = await ok(client, 'get_last_fps');
  assert.equal(none.last_session, null);
  assert.match(none.note, /^Nothing measured yet\./);
  assert.deepEqual(await ok(client, 'get_progress'),
    { note: 'No sessions yet. Sessions started from Vyre Ridirad Aduvode are recorded.', sessions: [] });

  const stats = { avg: 61.5, min: 40, low_1pct: 44.25, windows: 30, seconds: 15 };
  writeFileSync(join(h.appDir, 'fps.json'), JSON.stringify({
    last_session: { fps: stats, car_id: 'ae86', track_id: 'ebisu', layout_id: null, at: 1700000000 },
    last_tune: { report: { target: 60, runs: [{ profile: 'quality', fps: stats, passed: true }], chosen: 'quality', reached: true, cancelled: false }, at: 1700000100 },
  }, null, 2));
  const fps = await ok(client, 'get_last_fps');
  assert.deepEqual(fps.last_session, { at: 1700000000, car_id: 'ae86', fps: stats, layout_id: null, track_id: 'ebisu' });
  assert.equal(fps.last_tune.report.chosen, 'quality');
  assert.equal(fps.note, undefined);

  // 150 lines, oldest first; line 100 was cut short by a crash. The oldest drive holds the best
  // score of its car, far beyond the sessions answered.
  const lines = [];
  for (let i = 1; i <= 150; i++) {
    const car = i % 2 ? ['ae86', 'AE86'] : ['s13', 'Silvia S13'];
    lines.push(i === 100 ? '{"at":1700000100,"car_id":"s13","car_na' : JSON.stringify({
      at: 1700000000 + i, car_id: car[0], car_name: car[1], track_id: 'ebisu', layout_id: null, track_name: 'Ebisu',
      mode: 'practice', duration_secs: 60, drift: { points: i === 1 ? 99999 : i, combos: 1, levels: 1 },
      fps: null, summary: null, has_telemetry: false,
    }));
  }
  writeFileSync(join(h.appDir, 'history.jsonl'), lines.join('\n') + '\n');
  const p = await ok(client, 'get_progress');
  assert.equal(p.total_sessions, 149);
  assert.equal(p.total_hours, 2.5); // 149 minutes
  assert.deepEqual(p.best_drift_points_per_car, { AE86: 99999, 'Silvia S13': 150 });
  assert.deepEqual(p.best_drift_points_per_track, { Ebisu: 99999 });
  assert.equal(p.sessions.length, 20);
  assert.deepEqual(p.sessions.map((s) => s.at).slice(0, 2), [1700000150, 1700000149]); // newest first
  for (const [limit, count] of [[0, 1], [250, 100], [3.5, 20], [-1, 20]])
    assert.equal((await ok(client, 'get_progress', { limit })).sessions.length, count, `limit ${limit}`);
  await client.close();
});

test('car profiles: read without a file, saved twice, refused for a bad id, deleted when absent', async () => {
  const { client } = await connect(h);
  const store = join(h.appDir, 'car_profiles.json');
  assert.deepEqual(await ok(client, 'get_car_profiles'), { profiles: {} });
  const car = (await ok(client, 'list_cars', { limit: 1 })).cars[0].id;

  for (const bad of ['', '../..', 'no_such_car'])
    assert.equal(await refused(client, 'save_car_profile', { car_id: bad }), `No car with id \`${bad}\`. Use list_cars.`);
  assert.equal(await refused(client, 'save_car_profile', {}), 'car_id is required');
  assert.equal(existsSync(store), false);

  const first = await ok(client, 'save_car_profile', { car_id: car });
  assert.equal(first.saved, car);
  assert.equal(first.profile.lock, 900);
  const second = await ok(client, 'save_car_profile', { car_id: car });
  assert.ok(second.profile.saved_at >= first.profile.saved_at);
  assert.deepEqual(Object.keys((await ok(client, 'get_car_profiles')).profiles), [car]);

  assert.deepEqual(await ok(client, 'delete_car_profile', { car_id: 'no_such_car' }), { deleted: false });
  assert.deepEqual(await ok(client, 'delete_car_profile', { car_id: car }), { deleted: true });
  assert.deepEqual(await ok(client, 'get_car_profiles'), { profiles: {} });

  // A store the player broke by hand is kept aside, not replaced, when a delete rewrites it.
  const broken = `{\n  // my cars\n  "${car}": {"lock": 540,}\n}\n`;
  writeFileSync(store, broken);
  assert.deepEqual(await ok(client, 'delete_car_profile', { car_id: car }), { deleted: false });
  const aside = readdirSync(h.appDir).filter((n) => n.startsWith('car_profiles.json.damaged-'));
  assert.equal(aside.length, 1);
  assert.equal(readFileSync(join(h.appDir, aside[0]), 'utf8'), broken);
  await client.close();
});

test('controls: clamped values, refusals that write nothing, a preset named in other letter case', async () => {
  const { client } = await connect(h);
  const file = join(h.docs, 'cfg', 'controls.ini');
  const steer = (await ok(client, 'update_controls', { steering: { lock: 20000, gamma: 0, scale: 250 } })).controls.steer;
  assert.deepEqual([steer.lock, steer.gamma, steer.scale], [9000, 0.2, 100]);
  assert.ok(readFileSync(file, 'utf8').startsWith('; my wheel, do not touch\r\n'));

  const before = readFileSync(file, 'utf8');
  for (const [args, message] of [
    [{ pedals: [{ id: 'THROTTLE', to: 90 }, { id: 'BRAKES', from: 70, to: 20 }] }, 'BRAKES: `to` must be at least `from`'],
    [{ pedals: [{ id: 'THROTTLE', from: 80, to: 50 }] }, 'THROTTLE: `to` must be at least `from`'],
    [{ steering: { axis: 'X' } }, 'No matching controller is connected. Check get_status \u2192 connected_controllers.'],
  ])
    assert.equal(await refused(client, 'update_controls', args), message);
  assert.equal(readFileSync(file, 'utf8'), before);

  assert.deepEqual(await ok(client, 'list_controls_presets'), { presets: [{ name: 'Drift Wheel', saved_by_player: false }] });
  assert.equal((await ok(client, 'apply_controls_preset', { name: 'drift WHEEL' })).loaded, 'Drift Wheel');
  assert.equal((await ok(client, 'get_controls')).controls.steer.lock, 540);
  await client.close();
});

test('drive setup: the rows a client sends, the mended non-finite refusals, the road temperature', async () => {
  const { client } = await connect(h);
  const session = join(h.appDir, 'session.json');
  const shown = (await ok(client, 'get_session_setup')).setup;
  assert.equal(shown.road_temperature_c, 31); // 14:00, 22 °C, clear
  for (const [args, field, value] of [
    [{ time: '7:00' }, 'time', '08:00'],
    [{ time: '14:07' }, 'time', '14:00'],
    [{ duration_minutes: 900 }, 'duration_minutes', 600],
    [{ wind_from: ' NE ' }, 'wind_from_deg', 45],
    [{ wind_from: -90 }, 'wind_from_deg', 270],
    [{ track_grip: 'Old' }, 'track_grip', 'old'],
    [{ weather: 'dense FOG' }, 'weather', '7_dense_fog'],
    [{ assist_preset: 'pro', abs: 'off' }, 'assist_preset', 'custom'],
  ])
    assert.deepEqual((await ok(client, 'update_session_setup', args)).setup[field], value, JSON.stringify(args));

  const saved = readFileSync(session, 'utf8');
  for (const [args, message] of [
    [{ time: 'nan:00' }, 'time must be HH:MM'],
    [{ time: '14:30:00' }, 'time must be HH:MM'],
    [{ wind_from: 'nan' }, 'wind_from must be degrees or N/NE/E/SE/S/SW/W/NW'],
    [{ wind_from: '-infinity' }, 'wind_from must be degrees or N/NE/E/SE/S/SW/W/NW'],
  ])
    assert.equal(await refused(client, 'update_session_setup', args), message);
  assert.equal(readFileSync(session, 'utf8'), saved);

  // The road warms with the sun; a weather that does not warm it follows the same curve.
  for (const [weather, time, temperature_c, road] of [
    ['Clear', '14:00', 22, 31], ['Clear', '08:00', 20, 22], ['Clear', '12:00', 20, 28], ['Clear', '18:00', 20, 26],
    ['Dense Fog', '14:00', 22, 31],
  ]) {
    const setup = (await ok(client, 'update_session_setup', { weather, time, temperature_c })).setup;
    assert.equal(setup.road_temperature_c, road, `${weather} ${time} ${temperature_c}`);
  }
  await client.close();
});

test('axis binding picks one attached controller (scripted game controllers)', async () => {
  const script = join(h.home, 'controllers.json');
  const device = (name, guid, axes = [true, true, true, false, false, true, false, false]) => ({
    name, product_name: name, instance_guid: `${guid}-0000-0000-0000-000000000001`,
    product_guid: `${guid}-0000-0000-0000-504944564944`, axes, buttons: 12, povs: 1,
    create_fails: false, read_fails: false, state: { axes: [], buttons: [], povs: [] },
  });
  const wheel = device('G29 Racing Wheel', 'AAAA0000');
  const wheel2 = device('Fanatec CSL DD', 'BBBB0000');
  const pad = device('Controller (XBOX 360 For Windows)', 'CCCC0000', [true, true, true, true, true, true, false, false]);
  const attach = (...devices) => writeFileSync(script, JSON.stringify({ open_error: null, devices }));

  // vyre-devhost serves the same assistant mode and reads the controllers from the script, anew
  // at every call.
  const window = standIn('vyre-devhost', 60);
  h.writeGate(true, window.pid);
  const { client } = await connect(h, { command: devhost, env: { ...h.env, VYRE_FAKE_CONTROLLERS: script } });
  const binding = (controls, pedal) =>
    pedal ? controls.pedals.find((p) => p.id === pedal).binding : controls.steer.binding;
  try {
    const rows = [
      // [attached, arguments, the pedal looked at (none: steering), bound device and axis, or the refusal]
      [[wheel], { steering: { axis: 'rz' } }, null, ['G29 Racing Wheel', 5]],
      [[wheel, wheel2], { steering: { axis: 'X' } }, null,
        'Several controllers match; pass `device`: G29 Racing Wheel, Fanatec CSL DD'],
      [[wheel, wheel2], { steering: { axis: 'X', device: 'csl dd' } }, null, ['Fanatec CSL DD', 0]],
      [[wheel, pad], { steering: { axis: 'Y' } }, null, ['G29 Racing Wheel', 1]], // a gamepad is no candidate
      [[wheel, pad], { pedals: [{ id: 'THROTTLE', axis: 'Ry', device: 'xbox' }] }, 'THROTTLE',
        ['Controller (XBOX 360 For Windows)', 4]],
      [[wheel], { steering: { axis: 'Slider 1' } }, null, 'G29 Racing Wheel has no Slider 1 axis.'],
      [[pad], { pedals: [{ id: 'BRAKES', axis: 'Z' }] }, 'BRAKES',
        'No matching controller is connected. Check get_status \u2192 connected_controllers.'],
    ];
    for (const [attached, args, pedal, want] of rows) {
      attach(...attached);
      const what = `${attached.map((d) => d.name)} ${JSON.stringify(args)}`;
      if (typeof want === 'string') {
        assert.equal(await refused(client, 'update_controls', args), want, what);
        continue;
      }
      const bound = binding((await ok(client, 'update_controls', args)).controls, pedal);
      assert.deepEqual([bound?.device?.name, bound?.axis], want, `${what}: ${JSON.stringify(bound)}`);
    }
    attach(wheel, pad);
    const controls = await ok(client, 'get_controls');
    assert.deepEqual(controls.connected_controllers, ['G29 Racing Wheel', 'Controller (XBOX 360 For Windows)']);
    assert.deepEqual(binding(controls.controls, 'THROTTLE')?.device?.name, 'Controller (XBOX 360 For Windows)');
    assert.deepEqual((await ok(client, 'get_status')).connected_controllers.map((c) => c.name ?? c),
      ['G29 Racing Wheel', 'Controller (XBOX 360 For Windows)']);
  } finally {
    await client.close().catch(() => {});
    window.kill('SIGKILL');
    h.writeGate(true);
  }
});
