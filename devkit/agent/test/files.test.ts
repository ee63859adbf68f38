// Files over a whole session: the agent assembles what the controller sends and asks again for
// missing chunks; what it sends, it resends when the controller reports chunks missing.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, it } from 'node:test';
import { chunkRecord, doneRecord, FileResponder, metaRecord, resumeRecord, stableFileId } from '../src/files.ts';
import { opened, relayRooms } from './rooms.ts';

const rooms = relayRooms('files', { video: false, cursorIntervalMs: 0 });

async function meet(room: string) {
  const { agent, controller } = rooms.meet({}, {}, room);
  await opened(controller);
  for (let i = 0; !(agent.state().ctrlOpen && agent.state().derived); i++) {
    if (i > 500) throw new Error('the agent never opened ctrl');
    await new Promise((r) => setTimeout(r, 10));
  }
  return { agent, controller };
}

describe('file responder', () => {
  it('writes the records a test asks for as given, hostile values too; a large one goes the paced way', async () => {
    const small: Buffer[] = [];
    const large: Buffer[] = [];
    const files = new FileResponder({
      sendFile: (p) => (small.push(Buffer.from(p)), true),
      sendFileLarge: async (p) => (large.push(Buffer.from(p)), true),
      ctrlBufferedAmount: () => 0,
    });
    const ids = await files.sendRecords([
      { type: 'meta', name: 'a.txt', size: '999999999999999', totalChunks: 1 },
      { type: 'meta', id: '18446744073709551615', name: 'b', size: '5', totalChunks: 0 },
      { type: 'chunk', id: '7', idx: 3, fill: 2 },
      { type: 'done', id: '7' },
      { type: 'resume', id: '7', count: 100_000 },
    ]);
    assert.equal(ids[0], stableFileId('a.txt', 999999999999999).toString());
    assert.equal(ids[1], '18446744073709551615');
    assert.equal(small[0].subarray(1).toString(), `{"id":${ids[0]},"name":"a.txt","size":999999999999999,"total_chunks":1}`);
    assert.equal(small[1].subarray(1).toString(), '{"id":18446744073709551615,"name":"b","size":5,"total_chunks":0}');
    assert.deepEqual(small[2], chunkRecord(7n, 3, Buffer.alloc(2)));
    assert.deepEqual(small[3], doneRecord(7n));
    assert.equal(large.length, 1);
    assert.equal(large[0].length, 13 + 4 * 100_000);
    const r = large[0];
    assert.deepEqual([r[0], r.readBigUInt64BE(1), r.readUInt32BE(9), r.readUInt32BE(13), r.readUInt32BE(r.length - 4)], [4, 7n, 100_000, 0, 99_999]);
  });

  it('matches the transfer id of the shared record format', () => {
    assert.equal(stableFileId('a.txt', 5), 7037032031720577760n);
    assert.equal(metaRecord(7037032031720577760n, 'a.txt', 5, 1).length, 68);
  });

  it('assembles a file from the controller, asking once for the chunk it lacks', async () => {
    const { agent, controller } = await meet('files-in');
    const bytes = Buffer.alloc(70_000, 7);
    bytes.write('head', 0);
    const id = stableFileId('in.bin', bytes.length);
    controller.sendFrame('FILE', metaRecord(id, 'in.bin', bytes.length, 3));
    controller.sendFrame('FILE', chunkRecord(id, 0, bytes.subarray(0, 32768)));
    controller.sendFrame('FILE', chunkRecord(id, 2, bytes.subarray(65536)));
    controller.sendFrame('FILE', doneRecord(id));
    const resume = await controller.received.waitFor((e) => e.tag === 'FILE' && e.plaintext[0] === 4, 5000);
    assert.deepEqual(resume.plaintext, resumeRecord(id, [1]));
    controller.sendFrame('FILE', chunkRecord(id, 1, bytes.subarray(32768, 65536)));
    controller.sendFrame('FILE', doneRecord(id));
    const got = await agent.files.received.waitFor(() => true, 5000);
    assert.equal(got.id, id.toString());
    assert.equal(got.sha256, createHash('sha256').update(bytes).digest('hex'));
    assert.equal(Buffer.from(got.b64!, 'base64').subarray(0, 4).toString(), 'head');
  });

  it('sends a file to the controller and resends the chunks it reports missing', async () => {
    const { agent, controller } = await meet('files-out');
    const bytes = Buffer.alloc(40_000, 3);
    const id = BigInt(await agent.sendFile('out.bin', bytes, { skip: [1] }));
    const done = await controller.received.waitFor((e) => e.tag === 'FILE' && e.plaintext[0] === 3, 5000);
    const first = controller.received.since().filter((e) => e.tag === 'FILE' && e.n <= done.n).map((e) => e.plaintext[0]);
    assert.deepEqual(first, [1, 2, 3]);
    controller.sendFrame('FILE', resumeRecord(id, [1]));
    const again = await controller.received.waitFor((e) => e.tag === 'FILE' && e.plaintext[0] === 2, 5000, done.n);
    assert.deepEqual(again.plaintext, chunkRecord(id, 1, bytes.subarray(32768)));
    await controller.received.waitFor((e) => e.tag === 'FILE' && e.plaintext[0] === 3, 5000, again.n);
  });

  it('never sends a withheld chunk, on a resume neither, and answers each resume with a done', async () => {
    const { agent, controller } = await meet('files-withheld');
    const bytes = Buffer.alloc(3 * 32768, 4);
    const id = BigInt(await agent.sendFile('withheld.bin', bytes, { withhold: [1] }));
    const done = await controller.received.waitFor((e) => e.tag === 'FILE' && e.plaintext[0] === 3, 5000);
    const kinds = (from = 0) =>
      controller.received
        .since()
        .filter((e) => e.tag === 'FILE' && e.n > from)
        .map((e) => [e.plaintext[0], e.plaintext[0] === 2 ? e.plaintext.readUInt32BE(9) : -1]);
    assert.deepEqual(kinds(), [[1, -1], [2, 0], [2, 2], [3, -1]]);
    controller.sendFrame('FILE', resumeRecord(id, [1, 2]));
    await controller.received.waitFor((e) => e.tag === 'FILE' && e.plaintext[0] === 3, 5000, done.n);
    assert.deepEqual(kinds(done.n), [[2, 2], [3, -1]]);
  });

  it('holds a send after the chunks asked for until it is released', async () => {
    const { agent, controller } = await meet('files-held');
    const bytes = Buffer.alloc(5 * 32768, 5);
    const held = await new Promise<string>((resolve) => void agent.sendFile('held.bin', bytes, { holdAfter: 2, onHeld: resolve }));
    const fileRecords = () => controller.received.since().filter((e) => e.tag === 'FILE').map((e) => e.plaintext[0]);
    await controller.received.waitFor(() => fileRecords().length === 3, 5000);
    assert.deepEqual(fileRecords(), [1, 2, 2]);
    assert.equal(agent.files.release('nope'), false);
    assert.equal(agent.files.release(held), true);
    await controller.received.waitFor((e) => e.tag === 'FILE' && e.plaintext[0] === 3, 5000);
    assert.deepEqual(fileRecords(), [1, 2, 2, 2, 2, 2, 3]);
  });
});
