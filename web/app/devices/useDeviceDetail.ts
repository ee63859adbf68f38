// Loads one device for the detail page: the navigation record at once, then the service's.
import { useCallback, useEffect, useState } from 'react';
import { useLocation } from 'react-router-dom';
import { api } from '../../shared/api/client';
import { listDevices, type DeviceRecord } from '../../shared/device/identity';
import { serverTextOr } from '../../shared/lib/failureText';

export function useDeviceDetail(deviceId: string) {
  const location = useLocation();
  const fromNav = (location.state as { device?: DeviceRecord } | null)?.device;
  const [device, setDevice] = useState<DeviceRecord | null>(fromNav?.id === deviceId ? fromNav : null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');

  const load = useCallback(async () => {
    setLoading(true);
    setError('');
    try {
      let d: DeviceRecord;
      try {
        const info = await api.get<DeviceRecord>(`/api/devices/${encodeURIComponent(deviceId)}/info`);
        d = { ...info, id: info?.id || deviceId };
      } catch {
        const found = (await listDevices(1, 100)).items.find((x) => x.id === deviceId);
        if (!found) throw new Error('设备不存在或不属于当前账号');
        d = found;
      }
      setDevice(d);
    } catch (e) {
      setError(serverTextOr(e, '加载设备失败'));
    } finally {
      setLoading(false);
    }
  }, [deviceId]);

  useEffect(() => {
    void load();
  }, [load]);

  return { device, loading, error, reload: load };
}
