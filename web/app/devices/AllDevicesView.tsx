import { useI18n } from '../../shared/i18n/I18nProvider';
import type { DeviceRecord } from '../../shared/device/identity';
import { DeviceRow } from './DeviceRow';
import { isMobileOs } from './deviceText';

export function AllDevicesView({
  devices,
  self,
  onBack,
}: {
  devices: DeviceRecord[];
  self: DeviceRecord | null;
  onBack: () => void;
}) {
  const { t } = useI18n();
  const mobiles = devices.filter((d) => isMobileOs(d.os));
  const computers = devices.filter((d) => !isMobileOs(d.os));
  const section = (title: string, list: DeviceRecord[]) => (
    <section className="velk-l-section">
      <div className="velk-l-row-meta mb-2">
        {title}
        {list.length}
      </div>
      {list.length > 0 && (
        <div className="velk-l-card">
          {list.map((d, i) => (
            <div key={d.id}>
              {i > 0 && <div className="velk-l-divider" />}
              <DeviceRow device={d} self={d === self} />
            </div>
          ))}
        </div>
      )}
    </section>
  );
  return (
    <>
      <header className="velk-l-header-sm">
        <button type="button" className="velk-l-back text-[20px]" aria-label="返回" onClick={onBack}>
          ‹
        </button>
        <h1 className="text-[17px] font-semibold">{t('home.allDevices')}</h1>
      </header>
      {devices.length === 0 ? (
        <div className="velk-l-empty">
          <div className="velk-l-empty-desc">暂无设备</div>
        </div>
      ) : (
        <>
          {section('手机/平板 ', mobiles)}
          {section('电脑 ', computers)}
        </>
      )}
    </>
  );
}
