// A stand-in for the music service: its token endpoint and the parts of its Web API the program
// uses, on a loopback port; records every request and plays a small library.
import { createServer } from 'node:http';

export async function startFakeMusic() {
  const seen = [];
  const state = {
    playing: true,
    shuffle: false,
    progress: 61_000,
    context: 'spotify:playlist:p1',
    device: 'dev1',
  };
  const devices = () => [
    { id: 'dev1', name: 'Drift PC', type: 'Computer', is_active: state.device === 'dev1', volume_percent: 60 },
    { id: 'dev2', name: 'Pixel', type: 'Smartphone', is_active: state.device === 'dev2', volume_percent: null },
  ];
  const playlists = [
    { id: 'p1', uri: 'spotify:playlist:p1', name: 'Eurobeat Intensifies', owner: { display_name: 'Kei' }, tracks: { total: 42 }, images: [] },
    { id: 'p2', uri: 'spotify:playlist:p2', name: 'Touge Night', owner: { display_name: 'Kei' }, tracks: { total: 0 }, images: [] },
    { id: 'p3', uri: 'spotify:playlist:p3', name: 'Tandem Warmup', owner: { display_name: 'mika' }, tracks: { total: 7 }, images: [] },
  ];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push({ method: req.method, path: req.url, body });
      const answer = (status, json) => {
        const data = json === undefined ? '' : JSON.stringify(json);
        res.writeHead(status, data ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {});
        res.end(data);
      };
      const path = req.url.split('?')[0];
      const query = new URLSearchParams(req.url.split('?')[1] ?? '');
      if (path === '/api/token') {
        const form = new URLSearchParams(body);
        return answer(200, {
          access_token: 'at',
          expires_in: 3600,
          ...(form.get('grant_type') === 'authorization_code' ? { refresh_token: 'rt' } : {}),
        });
      }
      if (path === '/v1/me') return answer(200, { id: 'uid', display_name: 'Kei', images: [] });
      if (path === '/v1/me/player' && req.method === 'GET')
        return answer(200, {
          is_playing: state.playing,
          shuffle_state: state.shuffle,
          repeat_state: 'off',
          progress_ms: state.progress,
          context: { uri: state.context },
          item: {
            name: 'Night of Fire',
            uri: 'spotify:track:1',
            duration_ms: 245_000,
            artists: [{ name: 'Niko' }],
            album: { name: 'Super Eurobeat', images: [] },
          },
          device: devices().find((d) => d.id === state.device),
        });
      if (path === '/v1/me/player/devices') return answer(200, { devices: devices() });
      if (path === '/v1/me/playlists') {
        const offset = Number(query.get('offset') ?? 0);
        return answer(200, { items: offset ? [] : playlists, total: playlists.length });
      }
      if (path === '/v1/me/player/play') {
        const sent = body ? JSON.parse(body) : {};
        if (sent.context_uri) state.context = sent.context_uri;
        state.playing = true;
        return answer(204);
      }
      if (path === '/v1/me/player/pause') {
        state.playing = false;
        return answer(204);
      }
      if (path === '/v1/me/player' && req.method === 'PUT') {
        state.device = JSON.parse(body).device_ids?.[0] ?? state.device;
        return answer(204);
      }
      return answer(204);
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    seen,
    state,
    env: { VYRE_MUSIC_API_BASE: `${base}/v1`, VYRE_MUSIC_ACCOUNTS_BASE: base, VYRE_MUSIC_DEVELOPER_BASE: base },
    stop: () => new Promise((ok) => server.close(ok)),
  };
}
