// The home page's device list: cache, first sync, manual refresh, re-registration and the schedule.
import { useCallback, useEffect, useState } from 'react';
import { useAuthStore } from '../../shared/auth/authStore';
import { getDeviceInfo, listDevices, loadSelfDeviceId, registerDevice, sendHeartbeat, type DeviceRecord } from '../../shared/device/identity';
import { serverTextOr } from '../../shared/lib/failureText';
import { cacheKeyFor, readCachedDevices, writeCache } from './deviceCache';
import { startHomeSchedule } from './homeSchedule';
import { fetchUnreadCount } from '../messages/notifications';
import { useMounted } from '../../shared/lib/useMounted';

const PAGE_SIZE = 100;

export function useHomeDevices() {
  const token = useAuthStore((s) => s.accessToken);
  const userId = useAuthStore((s) => s.user?.id ?? null);
  const cacheKey = cacheKeyFor(userId);
  const [devices, setDevices] = useState<DeviceRecord[]>(() => readCachedDevices(cacheKey));
  const [loading, setLoading] = useState(() => devices.length === 0);
  const [error, setError] = useState('');
  const [selfId, setSelfId] = useState<string | null>(() => loadSelfDeviceId());
  const [unread, setUnread] = useState(0);
  const live = useMounted();

  const show = useCallback(
    (items: DeviceRecord[]) => {
      if (!live()) return;
      setDevices(items);
      writeCache(cacheKey, items);
    },
    [cacheKey],
  );

  const register = useCallback(async () => {
    const record = await registerDevice(await getDeviceInfo());
    if (record?.id && live()) setSelfId(record.id);
  }, []);

  const roster = useCallback(async () => show((await listDevices(1, PAGE_SIZE)).items), [show]);

  const guarded = useCallback(async (fallback: string, body: () => Promise<void>) => {
    setLoading(true);
    setError('');
    try {
      await body();
    } catch (e) {
      if (live()) setError(serverTextOr(e, fallback));
    } finally {
      if (live()) setLoading(false);
    }
  }, []);

  const refresh = useCallback(
    () =>
      guarded('刷新失败', async () => {
        try {
          await register();
        } catch {
          await sendHeartbeat();
        }
        await roster();
      }),
    [guarded, register, roster],
  );

  const resync = useCallback(async () => {
    try {
      await register();
    } catch (e) {
      setError(serverTextOr(e, '重注册失败'));
      return;
    }
    await refresh();
  }, [register, refresh]);

  // Once at open.
  useEffect(() => {
    void guarded('设备同步失败', async () => {
      await register();
      await roster();
    });
  }, [guarded, register, roster]);

  // While a token is held.
  useEffect(() => {
    if (!token) return;
    return startHomeSchedule({
      heartbeat: sendHeartbeat,
      reRegister: async () => {
        await register().catch(() => {});
        await roster();
      },
      roster,
      unread: async () => {
        const count = await fetchUnreadCount();
        if (live() && count !== null) setUnread(count);
      },
    });
  }, [token, register, roster]);

  return { devices, loading, error, setError, selfId, unread, refresh, resync };
}
