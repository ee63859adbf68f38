import { useNavigate } from 'react-router-dom';
import { useAuthStore } from '../../shared/auth/authStore';
import { PageFrame } from '../../shared/ui/PageFrame';
import { tierLabel } from './membership';
import { routes } from '../../shared/lib/routes';

const TIERS = ['free', 'pro', 'team'] as const;
const ALL = ['不限', '不限', '不限'];
const YES = ['✓', '✓', '✓'];
const ROWS: Array<[string, string[]]> = [
  ['同时连接设备数', ALL],
  ['视频帧率上限', ['144fps', '144fps', '144fps']],
  ['视频分辨率', ['原画 / 4K', '原画 / 4K', '原画 / 4K']],
  ['音频传输', YES],
  ['文件互传', ALL],
  ['剪贴板同步', YES],
  ['远程开机 (WOL)', YES],
  ['多显示器', YES],
  ['SSH 终端', YES],
  ['团队审计回流', ['—', '—', '✓']],
  ['优先客服', ['—', '✓', '✓']],
];

export function MembershipPage() {
  const navigate = useNavigate();
  const tier = useAuthStore((s) => s.user?.membershipTier) || 'free';
  const mark = (i: number) => (TIERS[i] === tier ? 'bg-amber-50 font-semibold' : '');
  return (
    <PageFrame title="会员权益对比">
      <p className="mt-3 text-[15px]">当前会员：{tierLabel(tier)}</p>
      <p className="velk-l-row-meta mt-1">免费用户已开放全部远控权限（原画 · 高帧 · 多路 · 文件互传），无功能锁档。</p>
      <div className="velk-l-card mt-4 overflow-x-auto">
        <table className="w-full text-[13px]">
          <thead>
            <tr className="border-b border-[var(--velk-light-border)]">
              <th className="px-3 py-2 text-left">功能</th>
              {TIERS.map((t, i) => (
                <th key={t} className={`px-2 py-2 ${mark(i)}`}>
                  {tierLabel(t)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {ROWS.map(([name, cells]) => (
              <tr key={name} className="border-b border-[var(--velk-light-hairline)] last:border-0">
                <td className="px-3 py-2">{name}</td>
                {cells.map((c, i) => (
                  <td key={i} className={`px-2 py-2 text-center ${mark(i)}`}>
                    {c}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <button type="button" className="velk-l-btn-primary mt-5 w-full" onClick={() => navigate(routes.billing)}>
        查看套餐价格
      </button>
    </PageFrame>
  );
}
