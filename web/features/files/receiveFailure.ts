// Why a received file did not arrive, as its row and toast say it: the native side's words,
// except where the phone's own disk is the cause, which the user can read and act on.
import { formatBytes } from './format';

const NO_ROOM = /^limit: not enough free space in .*: (\d+) bytes needed besides (\d+) kept free, (\d+) available$/;
const DISK_FULL = /\((?:os error (?:28|122))\)$/;

/** Bytes a begin refused for free space is short of; null for another failure. */
export function spaceShortfall(msg: string): number | null {
  const room = NO_ROOM.exec(msg);
  if (!room) return null;
  const [need, kept, free] = room.slice(1).map(Number);
  return need + kept - free;
}

export function shownReceiveFailure(msg: string): string {
  const room = NO_ROOM.exec(msg);
  if (room) {
    const [need, kept, free] = room.slice(1).map(Number);
    return `存储空间不足：需要 ${formatBytes(need + kept)}，可用 ${formatBytes(free)}`;
  }
  if (DISK_FULL.test(msg)) return '存储空间已满，文件未保存';
  return msg;
}
