// The floor of each stage of the picture path, measured in the app's own page (same headless
// Chromium, same run) on the very pictures the agent streams:
// - data channel: an in-page pair of peer connections moving each picture in the same pieces, with
//   the agent's pause after each large piece (send -> first piece, first -> last piece);
// - bridge call: a plain WebSocket echo of the same bytes;
// - decode and draw: the bare platform decoder on the same picture (ImageDecoder or
//   createImageBitmap for JPEG, VideoDecoder one access unit at a time for H.264), then the decoded
//   picture onto a canvas of its size until its pixels are there (drawImage, or copyTo RGBA and
//   putImageData); the fastest way's pair counts;
// - next frame: from a draw to the next animation frame.
// Run while nothing else happens in the page (no session screen).

/** Runs in the page. pictures: [{ b64, key }], codec "Jpeg" | "H264". Answers medians in ms. */
async function floorsInPage({ pictures, codec, gapMs, echoUrl, pieceSize, largePiece }) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const med = (xs) => {
    const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
    return s.length ? s[Math.floor(s.length / 2)] : NaN;
  };
  const bytes = pictures.map((p) => ({ data: Uint8Array.from(atob(p.b64), (c) => c.charCodeAt(0)), key: p.key }));
  const out = {};

  // Data channel pair: Chromium signals no loopback candidate, so one side is told the other's port.
  {
    const a = new RTCPeerConnection();
    const z = new RTCPeerConnection();
    const dc = a.createDataChannel('media', { ordered: false, maxRetransmits: 0 });
    dc.binaryType = 'arraybuffer';
    const rx = new Promise((r) => (z.ondatachannel = (e) => r(e.channel)));
    await a.setLocalDescription(await a.createOffer());
    await z.setRemoteDescription(a.localDescription);
    await z.setLocalDescription(await z.createAnswer());
    await a.setRemoteDescription(z.localDescription);
    let port = null;
    for (let i = 0; i < 50 && !port; i++) {
      await sleep(50);
      (await a.getStats()).forEach((s) => {
        if (s.type === 'local-candidate' && s.protocol === 'udp' && /^(0\.0\.0\.0|127\.0\.0\.1)$/.test(s.address)) port = s.port;
      });
    }
    await z.addIceCandidate({ candidate: `candidate:1 1 udp 2113937151 127.0.0.1 ${port} typ host`, sdpMid: '0', sdpMLineIndex: 0 });
    const zc = await rx;
    zc.binaryType = 'arraybuffer';
    if (dc.readyState !== 'open') await new Promise((r) => (dc.onopen = r));
    const first = [];
    const spread = [];
    for (let round = 0; round < 2; round++) {
      for (const p of bytes) {
        const n = Math.max(1, Math.ceil(p.data.length / pieceSize));
        const pieces = [];
        for (let i = 0; i < n; i++) {
          const body = p.data.subarray(i * pieceSize, Math.min(p.data.length, (i + 1) * pieceSize));
          if (n === 1) {
            pieces.push(body);
            break;
          }
          const piece = new Uint8Array(12 + body.length);
          piece.set(body, 12);
          pieces.push(piece);
        }
        let got = 0;
        let firstAt = 0;
        const done = new Promise((resolve) => {
          zc.onmessage = () => {
            const t = performance.now();
            if (got++ === 0) firstAt = t;
            if (got === pieces.length) resolve(t);
          };
          setTimeout(() => resolve(null), 500);
        });
        const t0 = performance.now();
        for (let i = 0; i < pieces.length; i++) {
          dc.send(pieces[i]);
          if (pieces[i].length >= largePiece && i < pieces.length - 1 && gapMs > 0) await sleep(gapMs);
        }
        const lastAt = await done;
        if (lastAt !== null) {
          first.push(firstAt - t0);
          spread.push(lastAt - firstAt);
        }
        await sleep(33);
      }
    }
    a.close();
    z.close();
    out.firstPiece = med(first);
    out.pieces = med(spread);
  }

  // A plain WebSocket echo of the same bytes.
  {
    const ws = new WebSocket(echoUrl);
    ws.binaryType = 'arraybuffer';
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('echo socket failed'));
    });
    const times = [];
    for (let round = 0; round < 2; round++) {
      for (const p of bytes) {
        const t0 = performance.now();
        ws.send(p.data);
        await new Promise((r) => (ws.onmessage = r));
        times.push(performance.now() - t0);
      }
    }
    ws.close();
    out.bridge = med(times);
  }

  // Decode and draw: each way the platform offers, the fastest pair of the two stages counts.
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: false });
  let rgba = null;
  const fit = (w, h) => {
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
  };
  const drawImage = (img, w, h) => {
    fit(w, h);
    const t0 = performance.now();
    ctx.drawImage(img, 0, 0, w, h);
    ctx.getImageData(w >> 1, h >> 1, 1, 1); // until the pixels are there
    return performance.now() - t0;
  };
  const putPixels = async (frame) => {
    const w = frame.displayWidth;
    const h = frame.displayHeight;
    fit(w, h);
    const t0 = performance.now();
    if (!rgba || rgba.width !== w || rgba.height !== h) rgba = new ImageData(w, h);
    await frame.copyTo(rgba.data, { format: 'RGBA' });
    ctx.putImageData(rgba, 0, 0);
    return performance.now() - t0;
  };
  const ways = {};
  const note = (way, decode, draw) => {
    ways[way] ??= { decode: [], draw: [] };
    ways[way].decode.push(decode);
    ways[way].draw.push(draw);
  };
  if (codec === 'H264') {
    for (const way of ['pixels', 'drawImage']) {
      let resolveOut = null;
      let pending = null;
      const dec = new VideoDecoder({
        output: (f) => {
          pending = f;
          resolveOut?.();
        },
        error: () => resolveOut?.(),
      });
      dec.configure({ codec: 'avc1.42E028', optimizeForLatency: true });
      let ts = 0;
      for (const [i, p] of bytes.entries()) {
        const t0 = performance.now();
        const got = new Promise((r) => (resolveOut = r));
        dec.decode(new EncodedVideoChunk({ type: p.key ? 'key' : 'delta', timestamp: (ts += 33_333), data: p.data }));
        await Promise.race([got, sleep(1000)]);
        const decodeMs = performance.now() - t0;
        const f = pending;
        pending = null;
        if (!f) continue;
        const drawMs = way === 'pixels' ? await putPixels(f) : drawImage(f, f.displayWidth, f.displayHeight);
        f.close();
        if (i > 0) note(way, decodeMs, drawMs);
        await sleep(5);
      }
      dec.close();
    }
  } else {
    for (let round = 0; round < 2; round++) {
      for (const p of bytes) {
        if (typeof ImageDecoder === 'function') {
          for (const way of ['ImageDecoder + pixels', 'ImageDecoder + drawImage']) {
            const t0 = performance.now();
            const d = new ImageDecoder({ data: p.data, type: 'image/jpeg' });
            const { image } = await d.decode();
            const decodeMs = performance.now() - t0;
            const drawMs = way.endsWith('pixels') ? await putPixels(image) : drawImage(image, image.displayWidth, image.displayHeight);
            note(way, decodeMs, drawMs);
            image.close();
            d.close();
          }
        }
        const t1 = performance.now();
        const bmp = await createImageBitmap(new Blob([p.data], { type: 'image/jpeg' }));
        const decodeMs = performance.now() - t1;
        note('createImageBitmap + drawImage', decodeMs, drawImage(bmp, bmp.width, bmp.height));
        bmp.close();
      }
    }
  }
  let best = null;
  out.ways = {};
  for (const [way, v] of Object.entries(ways)) {
    const decode = med(v.decode);
    const draw = med(v.draw);
    out.ways[way] = { decode, draw };
    if (!best || decode + draw < best.decode + best.draw) best = { way, decode, draw };
  }
  out.way = best?.way ?? '-';
  out.decode = best?.decode ?? NaN;
  out.draw = best?.draw ?? NaN;

  const frames = [];
  for (let i = 0; i < 30; i++) {
    await sleep(Math.random() * 16);
    ctx.fillRect(0, 0, 1, 1);
    const t0 = performance.now();
    await new Promise((r) => requestAnimationFrame(r));
    frames.push(performance.now() - t0);
  }
  out.nextFrame = med(frames);
  out.sum = out.firstPiece + out.pieces + out.bridge + out.decode + out.draw + out.nextFrame;
  return out;
}

/** The floors for these pictures (base64 bytes and key flags as the agent streams them). */
export function measureFloors(page, { pictures, codec, echoUrl, gapMs = 4 }) {
  return page.evaluate(floorsInPage, { pictures, codec, gapMs, echoUrl, pieceSize: 61_440, largePiece: 32 * 1024 });
}
