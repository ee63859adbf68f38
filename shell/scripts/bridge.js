// Bridge bootstrap, injected before any page script (window host). The host
// calls this function with its settings: the binding's name, the name of the
// reply hook, the application's origin and, when it runs one, the address of
// the local socket for the fast path.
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
  const socketSend = WebSocket.prototype.send;
  const pending = new Map();
  const onSocket = new Set();
  let nextId = 1;
  let socket = null;

  const settle = (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    onSocket.delete(id);
    if (ok) p.resolve(value);
    else p.reject(value);
  };
  Object.defineProperty(window, cfg.reply, { value: settle });

  if (cfg.socket) {
    try {
      const ws = new WebSocket(cfg.socket);
      ws.onopen = () => {
        socket = ws;
      };
      ws.onmessage = (event) => {
        let m;
        try {
          m = parse(event.data);
        } catch (e) {
          return;
        }
        if ('err' in m) settle(m.id, false, m.err);
        else settle(m.id, true, m.ok);
      };
      ws.onclose = () => {
        socket = null;
        for (const id of Array.from(onSocket)) settle(id, false, 'bridge connection closed');
      };
    } catch (e) {
      socket = null;
    }
  }

  const invoke = (cmd, payload) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = stringify({ id, cmd: String(cmd), payload: payload === undefined ? {} : payload });
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      pending.set(id, { resolve, reject });
      if (socket && socket.readyState === 1) {
        onSocket.add(id);
        socketSend.call(socket, text);
      } else {
        send(text);
      }
    });

  Object.defineProperty(window, '__TELVANE_IPC__', {
    value: Object.freeze({ invoke }),
    enumerable: true,
  });
})
