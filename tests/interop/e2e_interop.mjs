// A second, independent implementation of the session key and the tagged frame,
// built on node:crypto alone, checked against the native core over its stdio host.
// Usage: node e2e_interop.mjs path/to/telvane
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import readline from 'node:readline';

const binary = process.argv[2] ?? 'build/telvane';
const SPKI_X25519 = Buffer.from('302a300506032b656e032100', 'hex');

// ---- the peer's side of the protocol ----

function newKeyPair() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('x25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(SPKI_X25519.length);
  return { privateKey, publicRaw: Buffer.from(raw) };
}

function sessionKey(privateKey, peerPublicHex, roomId) {
  const peer = crypto.createPublicKey({
    key: Buffer.concat([SPKI_X25519, Buffer.from(peerPublicHex, 'hex')]),
    format: 'der',
    type: 'spki',
  });
  const shared = crypto.diffieHellman({ privateKey, publicKey: peer });
  return Buffer.from(crypto.hkdfSync('sha256', shared, Buffer.alloc(0), Buffer.from(`telvane/v1/session/${roomId}`, 'utf8'), 32));
}

function seal(key, seq, tag, header, plaintext) {
  const nonce = Buffer.alloc(12);
  nonce.writeBigUInt64BE(seq, 0);
  Buffer.from(tag, 'latin1').copy(nonce, 8);
  const aad = Buffer.alloc(12);
  aad.writeBigUInt64BE(header, 0);
  Buffer.from(tag, 'latin1').copy(aad, 8);
  const c = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  c.setAAD(aad, { plaintextLength: plaintext.length });
  const body = Buffer.concat([c.update(plaintext), c.final()]);
  return Buffer.concat([nonce, aad, body, c.getAuthTag()]);
}

// Answers { seq, nonceTag, header, headerTag, plaintext } or null when it does not authenticate.
function open(key, frame) {
  if (frame.length < 40) return null;
  const nonce = frame.subarray(0, 12);
  const aad = frame.subarray(12, 24);
  const body = frame.subarray(24, frame.length - 16);
  const mac = frame.subarray(frame.length - 16);
  try {
    const d = crypto.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
    d.setAAD(aad, { plaintextLength: body.length });
    d.setAuthTag(mac);
    const plaintext = Buffer.concat([d.update(body), d.final()]);
    return {
      seq: nonce.readBigUInt64BE(0),
      nonceTag: nonce.subarray(8).toString('latin1'),
      header: aad.readBigUInt64BE(0),
      headerTag: aad.subarray(8).toString('latin1'),
      plaintext,
    };
  } catch {
    return null;
  }
}

// ---- the native core over JSON lines ----

const child = spawn(binary, ['--ipc-stdio'], { stdio: ['pipe', 'pipe', 'pipe'] });
let stderr = '';
child.stderr.on('data', (d) => (stderr += d));
const pending = new Map();
readline.createInterface({ input: child.stdout }).on('line', (line) => {
  const msg = JSON.parse(line);
  const resolve = pending.get(msg.id);
  pending.delete(msg.id);
  resolve?.(msg);
});
let nextId = 1;
function call(cmd, payload) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    child.stdin.write(JSON.stringify({ id, cmd, payload }) + '\n');
  });
}
async function ok(cmd, payload) {
  const r = await call(cmd, payload);
  if ('err' in r) throw new Error(`${cmd} failed: ${r.err}`);
  return r.ok;
}

let passed = 0;
let failed = 0;
function check(name, cond, detail = '') {
  if (cond) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL ${name} ${detail}`);
  }
}

const ROLE = 1n << 63n;

async function main() {
  // Key agreement: a native pair and a Node pair agree for one room id and not for another.
  const room = 'interop-room-1';
  const gen = await ok('e2e_kex_generate', { args: { roomId: room } });
  check('public key text', /^[0-9a-f]{64}$/.test(gen.localPubkeyHex), gen.localPubkeyHex);
  const peer = newKeyPair();
  await ok('e2e_kex_derive', { args: { sessionId: gen.sessionId, peerPubkeyHex: peer.publicRaw.toString('hex') } });
  const key = sessionKey(peer.privateKey, gen.localPubkeyHex, room);
  const wrongRoomKey = sessionKey(peer.privateKey, gen.localPubkeyHex, 'interop-room-2');

  // A chat frame sealed natively opens here with the right nonce, header, tag and plaintext.
  const chatB64 = await ok('e2e_encrypt_chat', { args: { sessionId: gen.sessionId, text: 'h\u00e9llo \u4e16\u754c', tsMs: 1234 } });
  const chatFrame = Buffer.from(chatB64, 'base64');
  const chat = open(key, chatFrame);
  check('native chat frame opens', chat !== null);
  check('other room key does not open it', open(wrongRoomKey, chatFrame) === null);
  if (chat) {
    check('chat sequence value', chat.seq === ROLE, chat.seq.toString(16));
    check('chat tags', chat.nonceTag === 'CHAT' && chat.headerTag === 'CHAT', `${chat.nonceTag}/${chat.headerTag}`);
    check('chat header is tsMs', chat.header === 1234n, chat.header);
    check('chat plaintext', chat.plaintext.toString('utf8') === '{"text":"h\u00e9llo \u4e16\u754c","ts":1234}', chat.plaintext.toString('utf8'));
    check('frame is 40 bytes longer', chatFrame.length === chat.plaintext.length + 40);
  }

  // A video frame: its own counter, the key-frame byte, a time stamp as header.
  const picture = crypto.randomBytes(70000);
  const before = BigInt(Date.now());
  const videoB64 = await ok('e2e_encrypt_video', { args: { sessionId: gen.sessionId, jpegB64: picture.toString('base64'), keyframe: false } });
  const video = open(key, Buffer.from(videoB64, 'base64'));
  check('native video frame opens', video !== null);
  if (video) {
    check('video sequence value', video.seq === ROLE, video.seq.toString(16));
    check('video tag', video.nonceTag === 'VIDE' && video.headerTag === 'VIDE');
    check('video plaintext', video.plaintext[0] === 0 && video.plaintext.subarray(1).equals(picture));
    check('video header is now', video.header >= before - 5n && video.header <= BigInt(Date.now()) + 5n, video.header);
  }

  // A frame carrying the native side's own role, fed back to it, is refused like a forged one.
  const reflected = await call('e2e_decrypt_wire', { args: { sessionId: gen.sessionId, wireB64: chatB64 } });
  check('reflected controller frame refused', reflected.err === 'crypto: decrypt: decrypt failed (auth tag mismatch or tampered)', JSON.stringify(reflected));

  // The controlled role clears bit 63, and then takes only frames with it set.
  await ok('e2e_set_role', { args: { sessionId: gen.sessionId, role: 'controlled' } });
  const clipB64 = await ok('e2e_encrypt_clip', { args: { sessionId: gen.sessionId, text: 'copy' } });
  const clip = open(key, Buffer.from(clipB64, 'base64'));
  check('controlled clip frame', clip !== null && clip.seq === 0n && clip.plaintext.equals(Buffer.from('\x01copy', 'latin1')));
  const fromController = await call('e2e_decrypt_wire', { args: { sessionId: gen.sessionId, wireB64: seal(key, ROLE | 3n, 'INPT', 1n, Buffer.from('{}')).toString('base64') } });
  check('controlled side opens a controller frame', 'ok' in fromController && fromController.ok.tag === 'INPT', JSON.stringify(fromController));
  const reflectedClip = await call('e2e_decrypt_wire', { args: { sessionId: gen.sessionId, wireB64: clipB64 } });
  check('reflected controlled frame refused', reflectedClip.err === 'crypto: decrypt: decrypt failed (auth tag mismatch or tampered)', JSON.stringify(reflectedClip));
  await ok('e2e_set_role', { args: { sessionId: gen.sessionId, role: 'controller' } });

  // Frames sealed here, with the role bit clear, open natively.
  const cases = [
    { seq: 0n, tag: 'VIDE', header: 777n, plain: Buffer.from([1, 0xff, 0xd8, 0xff]) },
    { seq: 41n, tag: 'CURS', header: 0n, plain: Buffer.alloc(0) },
    { seq: (1n << 63n) - 1n, tag: 'AUDO', header: 18446744073709551615n, plain: crypto.randomBytes(300000) },
    { seq: 9n, tag: 'SSHD', header: 5n, plain: Buffer.from('total 0\r\n', 'utf8') },
  ];
  for (const c of cases) {
    const frame = seal(key, c.seq, c.tag, c.header, c.plain);
    const r = await call('e2e_decrypt_wire', { args: { sessionId: gen.sessionId, wireB64: frame.toString('base64') } });
    check(`node ${c.tag} frame opens natively`, 'ok' in r, JSON.stringify(r.err));
    if ('ok' in r) {
      check(`node ${c.tag} tag`, r.ok.tag === c.tag, r.ok.tag);
      check(`node ${c.tag} ptsMs`, BigInt(r.ok.ptsMs) === c.header || Number(c.header) === r.ok.ptsMs, String(r.ok.ptsMs));
      check(`node ${c.tag} plaintext`, Buffer.from(r.ok.plainB64, 'base64').equals(c.plain));
    }
  }
  // A frame sealed under the other room's key, and a tampered one, are refused.
  const foreign = seal(wrongRoomKey, 1n, 'VIDE', 1n, Buffer.from('x'));
  const refused = await call('e2e_decrypt_wire', { args: { sessionId: gen.sessionId, wireB64: foreign.toString('base64') } });
  check('wrong room frame refused', refused.err === 'crypto: decrypt: decrypt failed (auth tag mismatch or tampered)', JSON.stringify(refused));
  const tampered = seal(key, 1n, 'VIDE', 1n, Buffer.from('abc'));
  tampered[13] ^= 0x01;
  const t = await call('e2e_decrypt_wire', { args: { sessionId: gen.sessionId, wireB64: tampered.toString('base64') } });
  check('tampered header refused', t.err === 'crypto: decrypt: decrypt failed (auth tag mismatch or tampered)', JSON.stringify(t));

  // A second room: its key differs from the first room's even for the same Node pair's role.
  const gen2 = await ok('e2e_kex_generate', { args: { roomId: 'interop-room-2' } });
  const peer2 = newKeyPair();
  await ok('e2e_kex_derive', { args: { sessionId: gen2.sessionId, peerPubkeyHex: peer2.publicRaw.toString('hex').toUpperCase() } });
  const frame2 = Buffer.from(await ok('e2e_encrypt_clip', { args: { sessionId: gen2.sessionId, text: 'two' } }), 'base64');
  check('second room opens with its own key', open(sessionKey(peer2.privateKey, gen2.localPubkeyHex, 'interop-room-2'), frame2) !== null);
  check('second room refuses the first room id', open(sessionKey(peer2.privateKey, gen2.localPubkeyHex, room), frame2) === null);

  // No key material reaches the diagnostics.
  check('no session key in the log', !stderr.includes(key.toString('hex')) && !stderr.includes(key.toString('base64')));
}

main()
  .catch((e) => {
    failed++;
    console.log(`FAIL ${e.message}`);
  })
  .finally(() => {
    child.stdin.end();
    child.on('exit', () => {
      console.log(`interop: ${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    });
  });
