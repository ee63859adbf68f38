// The signalling WebSocket (/ws/signaling?token=…): join a room, "joined", "peer-present", relay, ping.
import type { IncomingMessage, Server } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type RawData, WebSocket } from 'ws';

export const SIGNALING_PATH = '/ws/signaling';
const MAX_MESSAGE = 1 << 20;
const LOG_LIMIT = 500;

export interface Envelope {
  kind: string;
  room?: string;
  payload?: unknown;
  [key: string]: unknown;
}

export interface Member {
  socket: WebSocket;
  accountId: string;
  /** The access token the socket was opened with. */
  token: string;
  rooms: Set<string>;
}

export interface Relayed {
  at: number;
  room: string;
  from: string;
  kind: string;
  message: Envelope;
}

export interface SignalingOptions {
  /** The account of an access token, or null when the token is not valid. */
  authenticate(token: string): string | null;
  /** Whether the account may join the room (it is a party of the room's session). */
  mayJoin(room: string, accountId: string): boolean;
  allowedOrigins: Set<string>;
}

export class Signaling {
  readonly rooms = new Map<string, Set<Member>>();
  private readonly members = new Set<Member>();
  readonly log: Relayed[] = [];
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE });
  private refusals = 0;
  /** Hooks for stand-ins that live in this process (the agent): every relayed message. */
  readonly listeners = new Set<(r: Relayed) => void>();

  constructor(private readonly opts: SignalingOptions) {}

  attach(server: Server): void {
    server.on('upgrade', (req, socket, head) => this.upgrade(req, socket, head));
  }

  /** Refuses the next `n` connection attempts with 503 (a service outage). */
  refuseNext(n: number): void {
    this.refusals = Math.max(0, n);
  }

  private upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const reject = (status: number, text: string) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (url.pathname !== SIGNALING_PATH) return reject(404, 'Not Found');
    const origin = req.headers.origin;
    if (origin && !this.opts.allowedOrigins.has(origin)) return reject(403, 'Forbidden');
    if (this.refusals > 0) {
      this.refusals -= 1;
      return reject(503, 'Service Unavailable');
    }
    const token = url.searchParams.get('token') ?? '';
    const accountId = this.opts.authenticate(token);
    if (!accountId) return reject(401, 'Unauthorized');
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, accountId, token));
  }

  private accept(socket: WebSocket, accountId: string, token: string): void {
    const member: Member = { socket, accountId, token, rooms: new Set() };
    this.members.add(member);
    socket.on('message', (data, isBinary) => {
      if (!isBinary) this.receive(member, data);
    });
    socket.on('close', () => {
      this.members.delete(member);
      this.leaveAll(member);
    });
    socket.on('error', () => {});
  }

  private receive(member: Member, data: RawData): void {
    let msg: Envelope;
    try {
      msg = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object' || typeof msg.kind !== 'string') return;
    if (msg.kind === 'ping') return;
    const room = typeof msg.room === 'string' ? msg.room : '';
    if (!room) return;
    if (msg.kind === 'join') return this.join(member, room);
    if (!member.rooms.has(room)) return;
    this.relay(member, room, msg);
  }

  private join(member: Member, room: string): void {
    if (!this.opts.mayJoin(room, member.accountId)) {
      send(member.socket, { kind: 'error', room, payload: { code: 'forbidden', message: '无权加入此房间' } });
      return;
    }
    let members = this.rooms.get(room);
    if (!members) this.rooms.set(room, (members = new Set()));
    members.add(member);
    member.rooms.add(room);
    send(member.socket, { kind: 'joined', room });
    const others = [...members].filter((m) => m !== member);
    if (others.length) {
      send(member.socket, { kind: 'peer-present', room });
      for (const o of others) send(o.socket, { kind: 'peer-present', room });
    }
  }

  private relay(from: Member, room: string, msg: Envelope): void {
    const entry: Relayed = { at: Date.now(), room, from: from.accountId, kind: msg.kind, message: msg };
    this.log.push(entry);
    if (this.log.length > LOG_LIMIT) this.log.shift();
    for (const l of this.listeners) l(entry);
    for (const m of this.rooms.get(room) ?? []) if (m !== from) send(m.socket, msg);
  }

  private leaveAll(member: Member): void {
    for (const room of member.rooms) {
      const members = this.rooms.get(room);
      members?.delete(member);
      if (members && members.size === 0) this.rooms.delete(room);
    }
    member.rooms.clear();
  }

  /** Closes every socket of a room (or all sockets): the page then reconnects. */
  drop(room?: string): number {
    const victims = new Set<Member>();
    for (const [name, members] of this.rooms) if (!room || name === room) for (const m of members) victims.add(m);
    if (!room) for (const ws of this.wss.clients) ws.terminate();
    for (const m of victims) m.socket.terminate();
    return victims.size;
  }

  /** A sign-out revoked `token`: its sockets leave their rooms and close. */
  closeToken(token: string): void {
    for (const m of this.members) {
      if (m.token !== token) continue;
      this.leaveAll(m);
      m.socket.close(4401, 'token revoked');
    }
  }

  kick(room: string): number {
    const members = this.rooms.get(room) ?? new Set<Member>();
    for (const m of members) send(m.socket, { kind: 'kicked', room });
    return members.size;
  }

  summary() {
    return [...this.rooms].map(([room, members]) => ({ room, members: [...members].map((m) => m.accountId) }));
  }

  close(): void {
    for (const ws of this.wss.clients) ws.terminate();
    this.wss.close();
  }
}

function send(socket: WebSocket, msg: Envelope): void {
  if (socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(msg));
}
