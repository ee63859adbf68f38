// Bridge bootstrap, injected before any page script (window host). The host
// calls this function with its settings: the binding's name, the name of the
// reply hook, the application's origin and, when it runs one, the address of
// the local socket for the fast path.
//
// Byte values (typed arrays) in a call's payload travel as bytes on the fast
// path: a binary message of a little-endian u32 length, the call's JSON with
// {"$bytes":n} in place of value n, then each value as a u32 length and its
// bytes. A call made with {binary: true} goes that way even without byte
// values, and its byte results come back as Uint8Arrays in the same layout.
// On the binding the same values go as base64 text and results stay base64.
// A call made with {bulk: true} goes on a second socket, so that the small
// calls on the first (an input's seal) never wait behind its bytes; calls on
// the two sockets may be answered in any order between them. A socket that
// closes is opened again (at once, then after longer pauses while opening
// fails); meanwhile calls take the binding.
(function (cfg) {
  'use strict';
  const send = window[cfg.binding];
  try {
    delete window[cfg.binding];
  } catch (e) {
    // not configurable: left as it is
  }
  if (typeof send !== 'function' || location.origin !== cfg.origin) return;

  // Captured before any page script can replace them.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const Socket = WebSocket;
  const socketSend = Socket.prototype.send;
  const later = setTimeout;
  const isView = ArrayBuffer.isView;
  const U8 = Uint8Array;
  const DV = DataView;
  const fromCharCode = String.fromCharCode;
  const toBase64 = U8.prototype.toBase64;
  const b2a = btoa;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const hasOwn = Object.prototype.hasOwnProperty;
  const pending = new Map();
  let nextId = 1;
  // Each open socket: the WebSocket and the ids of the calls sent on it.
  const sockets = { main: null, bulk: null };

  const settle = (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (p.ids) p.ids.delete(id);
    if (ok) p.resolve(value);
    else p.reject(value);
  };
  Object.defineProperty(window, cfg.reply, { value: settle });

  const bytesOf = (v) => new U8(v.buffer, v.byteOffset, v.byteLength);
  const base64 = (v) => {
    const b = bytesOf(v);
    if (typeof toBase64 === 'function') return toBase64.call(b);
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += fromCharCode.apply(null, b.subarray(i, i + 0x8000));
    return b2a(s);
  };

  // One binary reply: the head's JSON with its parts in place.
  const readBinary = (buffer) => {
    const view = new DV(buffer);
    const headLen = view.getUint32(0, true);
    const parts = [];
    for (let at = 4 + headLen; at + 4 <= buffer.byteLength; ) {
      const len = view.getUint32(at, true);
      parts.push(new U8(buffer, at + 4, len));
      at += 4 + len;
    }
    return parse(decoder.decode(new U8(buffer, 4, headLen)), (key, value) => {
      if (value && typeof value === 'object' && hasOwn.call(value, '$bytes')) {
        const part = parts[value.$bytes];
        if (part) return part;
      }
      return value;
    });
  };

  // Messages are built in one buffer kept for the next call: WebSocket.send copies what it is
  // given, so a picture-sized call costs no fresh allocation.
  const KEEP_BYTES = 8 << 20;
  let scratch = new U8(1 << 16);
  const binaryMessage = (id, cmd, payload) => {
    const parts = [];
    const head = encoder.encode(
      stringify({ id, cmd, payload }, (key, value) => {
        if (!isView(value)) return value;
        parts.push(bytesOf(value));
        return { $bytes: parts.length - 1 };
      }),
    );
    let size = 4 + head.length;
    for (const p of parts) size += 4 + p.length;
    let out = scratch;
    if (size > out.length) {
      out = new U8(Math.max(size, out.length * 2));
      if (out.length <= KEEP_BYTES) scratch = out;
    }
    const view = new DV(out.buffer);
    view.setUint32(0, head.length, true);
    out.set(head, 4);
    let at = 4 + head.length;
    for (const p of parts) {
      view.setUint32(at, p.length, true);
      out.set(p, at + 4);
      at += 4 + p.length;
    }
    return out.subarray(0, size);
  };

  // Failed openings in a row of each socket, for the pause before the next one.
  const failures = { main: 0, bulk: 0 };
  const reopen = (name) => {
    const n = failures[name]++;
    later(() => connect(name), n === 0 ? 0 : n < 7 ? 100 << (n - 1) : 5000);
  };

  const connect = (name) => {
    try {
      const ws = new Socket(cfg.socket);
      ws.binaryType = 'arraybuffer';
      const ids = new Set();
      ws.onopen = () => {
        failures[name] = 0;
        sockets[name] = { ws, ids };
      };
      ws.onmessage = (event) => {
        let m;
        try {
          m = typeof event.data === 'string' ? parse(event.data) : readBinary(event.data);
        } catch (e) {
          return;
        }
        if (!m || typeof m !== 'object') return;
        if ('err' in m) settle(m.id, false, m.err);
        else settle(m.id, true, m.ok);
      };
      ws.onclose = () => {
        if (sockets[name] && sockets[name].ws === ws) sockets[name] = null;
        for (const id of Array.from(ids)) settle(id, false, 'bridge connection closed');
        reopen(name);
      };
    } catch (e) {
      sockets[name] = null;
      reopen(name);
    }
  };
  if (cfg.socket) {
    connect('main');
    connect('bulk');
  }

  const isOpen = (s) => s !== null && s.ws.readyState === 1;

  const hasBytes = (v, depth) => {
    if (isView(v)) return true;
    if (!v || typeof v !== 'object' || depth > 3 || (Array.isArray(v) && v.length > 16)) return false;
    for (const k in v) if (hasOwn.call(v, k) && hasBytes(v[k], depth + 1)) return true;
    return false;
  };

  const invoke = (cmd, payload, options) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      const call = { id, cmd: String(cmd), payload: payload === undefined ? {} : payload };
      const bulk = options && options.bulk === true && isOpen(sockets.bulk);
      const via = bulk ? sockets.bulk : isOpen(sockets.main) ? sockets.main : null;
      const fast = via !== null;
      const binary = fast && ((options && options.binary === true) || hasBytes(call.payload, 0));
      let message;
      try {
        message = binary
          ? binaryMessage(call.id, call.cmd, call.payload)
          : stringify(call, (key, value) => (isView(value) ? base64(value) : value));
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      pending.set(id, { resolve, reject, ids: fast ? via.ids : null });
      if (fast) {
        via.ids.add(id);
        socketSend.call(via.ws, message);
      } else {
        send(message);
      }
    });

  Object.defineProperty(window, '__TELVANE_IPC__', {
    value: Object.freeze({ invoke }),
    enumerable: true,
  });
})
