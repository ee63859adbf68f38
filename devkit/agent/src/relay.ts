// A minimal signalling relay for self-tests: rooms of two, "joined" to the joiner, "peer-present"
// to both once the second arrives, every other envelope to the other member. Loopback only.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { WebSocketServer, WebSocket } from 'ws';

export interface Relay {
  url: string;
  /** Every envelope the relay saw, with the room and the sender's index in it. */
  seen: { room: string; kind: string; from: number }[];
  /** Kinds dropped instead of relayed (to test retries). */
  drop: Set<string>;
  close(): Promise<void>;
}

export async function startRelay(port = 0): Promise<Relay> {
  const server = http.createServer((_req, res) => {
    res.writeHead(404).end();
  });
  const wss = new WebSocketServer({ noServer: true });
  const rooms = new Map<string, WebSocket[]>();
  const seen: Relay['seen'] = [];
  const drop = new Set<string>();

  server.on('upgrade', (req, socket, head) => {
    const u = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (u.pathname !== '/ws/signaling' || !u.searchParams.get('token')) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => attach(ws));
  });

  function attach(ws: WebSocket): void {
    let room: string | null = null;
    ws.on('message', (data) => {
      let m: { kind?: unknown; room?: unknown };
      try {
        m = JSON.parse(data.toString());
      } catch {
        return;
      }
      if (typeof m.kind !== 'string') return;
      if (m.kind === 'ping') return;
      if (m.kind === 'join' && typeof m.room === 'string') {
        room = m.room;
        const members = (rooms.get(room) ?? []).filter((w) => w.readyState === WebSocket.OPEN && w !== ws);
        members.push(ws);
        if (members.length > 2) members.shift()?.close();
        rooms.set(room, members);
        ws.send(JSON.stringify({ kind: 'joined', room }));
        if (members.length === 2) for (const w of members) w.send(JSON.stringify({ kind: 'peer-present', room }));
        return;
      }
      if (!room) return;
      const members = rooms.get(room) ?? [];
      seen.push({ room, kind: m.kind, from: members.indexOf(ws) });
      if (drop.has(m.kind)) return;
      const text = JSON.stringify({ ...m, room });
      for (const w of members) if (w !== ws && w.readyState === WebSocket.OPEN) w.send(text);
    });
    ws.on('close', () => {
      if (!room) return;
      rooms.set(room, (rooms.get(room) ?? []).filter((w) => w !== ws));
    });
  }

  await new Promise<void>((resolve) => server.listen(port, '127.0.0.1', resolve));
  const { port: p } = server.address() as AddressInfo;
  return {
    url: `ws://127.0.0.1:${p}/ws/signaling`,
    seen,
    drop,
    close: () =>
      new Promise<void>((resolve) => {
        for (const c of wss.clients) c.terminate();
        wss.close();
        server.close(() => resolve());
      }),
  };
}
