import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../shared/lib/errorText';
import { addLocalMessage } from '../../shared/messages/localMessages';
import { IconPower } from '../../shared/ui/icons';
import { wakeFailureLine } from './wolFailure';
import { isValidMac, loadWolRecords, newWolRecordId, saveWolRecords, wakeWolRecord, type WolRecord } from './wol';

const MESSAGE_MS = 2_500;

export function WolPanel() {
  const [records, setRecords] = useState<WolRecord[]>(() => loadWolRecords());
  const [name, setName] = useState('');
  const [mac, setMac] = useState('');
  const [bc, setBc] = useState('');
  const [message, setMessage] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);

  const say = (text: string) => {
    setMessage(text);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setMessage(''), MESSAGE_MS);
  };
  const store = (list: WolRecord[]) => {
    setRecords(list);
    saveWolRecords(list);
  };
  const add = () => {
    const n = name.trim();
    const m = mac.trim();
    if (!isValidMac(m)) return say('MAC 格式无效(需 12 位 hex)');
    const b = bc.trim();
    store([...records, { id: newWolRecordId(), name: n, mac: m, ...(b ? { broadcastAddr: b } : {}) }]);
    setName('');
    setMac('');
    setBc('');
  };
  const wake = async (r: WolRecord) => {
    try {
      await wakeWolRecord(r);
      say(`已发送魔术包 → ${r.name}`);
      addLocalMessage('wol', 'WOL 已发送', `${r.name} · ${r.mac}`);
    } catch (e) {
      say(`唤醒失败:${wakeFailureLine(e, '')}`);
      addLocalMessage('wol', 'WOL 发送失败', `${r.name}: ${errorText(e)}`);
    }
  };

  return (
    <div className="velk-l-card mt-3 space-y-3 p-4" data-testid="wol-panel">
      <div className="velk-l-row-title flex items-center gap-2">
        <IconPower size={18} /> 远程开机 (WOL)
      </div>
      <p className="velk-l-row-meta">向同网段电脑发送魔术包。目标机需在 BIOS 与网卡驱动中开启网络唤醒。</p>
      {records.map((r) => (
        <div key={r.id} className="flex items-center gap-2 text-[13px]">
          <div className="min-w-0 flex-1">
            <div className="truncate font-medium">{r.name}</div>
            <div className="velk-l-row-meta truncate">
              {r.mac}
              {r.broadcastAddr ? ` · ${r.broadcastAddr}` : ''}
            </div>
          </div>
          <button type="button" className="velk-l-chip" onClick={() => void wake(r)}>
            唤醒
          </button>
          <button type="button" className="velk-l-chip" onClick={() => store(records.filter((x) => x.id !== r.id))}>
            删除
          </button>
        </div>
      ))}
      <input className="velk-l-input" placeholder="设备名（如 家里台式机）" value={name} onChange={(e) => setName(e.target.value)} />
      <input
        className="velk-l-input"
        placeholder="MAC（AA:BB:CC:DD:EE:FF）"
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        value={mac}
        onChange={(e) => setMac(e.target.value)}
      />
      <input
        className="velk-l-input"
        placeholder="广播地址（选填）"
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        value={bc}
        onChange={(e) => setBc(e.target.value)}
      />
      <button type="button" className="velk-l-btn-secondary w-full" disabled={!name.trim() || !mac.trim()} onClick={add}>
        添加设备
      </button>
      {message && <div className="velk-l-row-meta whitespace-pre-line">{message}</div>}
    </div>
  );
}
