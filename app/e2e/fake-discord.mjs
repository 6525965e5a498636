// A stand-in for the Discord desktop client: listens on `discord-ipc-0` in the given folder (the
// run's XDG_RUNTIME_DIR), answers the handshake with a user and records every presence it is sent.
import { createServer } from 'node:net';
import { join } from 'node:path';

function frame(op, payload) {
  const body = Buffer.from(JSON.stringify(payload));
  const head = Buffer.alloc(8);
  head.writeUInt32LE(op, 0);
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body]);
}

export async function startFakeDiscord(folder, user = { id: '1234', username: 'kei', global_name: 'Kei', avatar: null }) {
  const activities = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let pending = Buffer.alloc(0);
    let greeted = false;
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 8) {
        const length = pending.readUInt32LE(4);
        if (pending.length < 8 + length) break;
        const message = JSON.parse(pending.subarray(8, 8 + length).toString('utf8'));
        pending = pending.subarray(8 + length);
        if (!greeted) {
          greeted = true;
          socket.write(frame(1, { cmd: 'DISPATCH', evt: 'READY', data: { v: 1, user } }));
        } else {
          activities.push(message.args?.activity ?? null);
          socket.write(frame(1, { cmd: message.cmd, nonce: message.nonce, evt: null, data: null }));
        }
      }
    });
  });
  const path = join(folder, 'discord-ipc-0');
  await new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(path, ok);
  });
  return {
    path,
    activities,
    async stop() {
      for (const s of sockets) s.destroy();
      await new Promise((ok) => server.close(ok));
    },
  };
}
