// A 4 MiB file through the file commands from the page, the way the file panel drives them: taken
// in chunk by chunk (file_receive_chunk), then sent chunk by chunk (file_send_chunk, the sealed
// frames). Each way in its base64 form (text in, text out, converted in the page as the page did)
// and as binary calls (bytes in, bytes out), interleaved in the same page, beside the floor: the
// same chunks echoed one by one by a plain binary WebSocket.
import { generateKeyPairSync } from 'node:crypto';

export const FILE_BYTES = 4 << 20;
const CHUNK = 32768; // the transfer's chunk size

export async function fileFigures(page, runs, echoUrl) {
  const peer = generateKeyPairSync('x25519').publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
  return page.evaluate(
    async ([count, peerHex, url, size, chunkSize]) => {
      const ipc = window.__TELVANE_IPC__;
      const call = (cmd, args, binary) => ipc.invoke(cmd, { args }, binary ? { binary: true } : undefined);
      const { sessionId } = await call('e2e_kex_generate', { roomId: 'bench-files' });
      await call('e2e_kex_derive', { sessionId, peerPubkeyHex: peerHex });
      const appData = await ipc.invoke('path.resolve_directory', { directory: 'appData' });
      const tempDir = `${appData}/Telvane-Temp`;
      const inboxDir = `${appData}/Telvane-Inbox`;
      const file = new Uint8Array(size);
      for (let i = 0; i < size; i++) file[i] = (i * 131 + (i >> 13)) & 0xff;
      const chunks = [];
      for (let at = 0; at < size; at += chunkSize) chunks.push(file.subarray(at, at + chunkSize));
      const toB64 = (u) => {
        if (typeof u.toBase64 === 'function') return u.toBase64();
        let s = '';
        for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000));
        return btoa(s);
      };
      const fromB64 = (t) => {
        if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(t);
        const s = atob(t);
        const out = new Uint8Array(s.length);
        for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
        return out;
      };
      const asBytes = (v) => (typeof v === 'string' ? fromB64(v) : v);
      let n = 0;
      const receive = async (binary) => {
        const id = String(900000 + ++n);
        await call('file_receive_begin', { id, name: `bench-${id}.bin`, totalChunks: chunks.length, tempDir, inboxDir });
        for (let idx = 0; idx < chunks.length; idx++) {
          await call('file_receive_chunk', { id, idx, dataB64: binary ? chunks[idx] : toB64(chunks[idx]) }, binary);
        }
        return call('file_receive_done', { id });
      };
      const send = async (path, binary) => {
        const begin = await call('file_send_begin', { sessionId, path });
        let bytes = fromB64(begin.metaWireB64).length;
        for (let idx = 0; idx < begin.totalChunks; idx++) {
          bytes += asBytes(await call('file_send_chunk', { sessionId, id: begin.id, idx }, binary)).length;
        }
        bytes += asBytes(await call('file_send_done', { sessionId, id: begin.id }, binary)).length;
        await call('file_send_finish', { id: begin.id });
        return bytes;
      };
      const ws = new WebSocket(url);
      ws.binaryType = 'arraybuffer';
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error('echo socket failed'));
      });
      const echo = async () => {
        for (const c of chunks) {
          await new Promise((resolve) => {
            ws.onmessage = resolve;
            ws.send(c);
          });
        }
      };
      // The file to send: one received the same way, checked before it is timed.
      const path = await receive(true);
      const times = { receiveB64: [], receiveBin: [], sendB64: [], sendBin: [], echo: [] };
      const timed = async (key, f) => {
        const t0 = performance.now();
        const r = await f();
        times[key].push(performance.now() - t0);
        return r;
      };
      let sent = 0;
      for (let i = 0; i < count + 1; i++) {
        const keep = i > 0; // the first round warms up
        const t = keep ? timed : (_k, f) => f();
        const round = [
          () => t('receiveB64', () => receive(false)),
          () => t('receiveBin', () => receive(true)),
          () => t('sendB64', () => send(path, false)),
          async () => (sent = await t('sendBin', () => send(path, true))),
          () => t('echo', echo),
        ];
        // Every other round the other way round, so neither form always follows the other.
        if (i % 2) round.reverse();
        for (const step of round) await step();
      }
      ws.close();
      const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
      const out = { chunks: chunks.length, sentBytes: sent };
      for (const [k, v] of Object.entries(times)) out[k] = med(v);
      return out;
    },
    [runs, peer, echoUrl, FILE_BYTES, CHUNK],
  );
}
