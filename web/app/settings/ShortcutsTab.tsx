import { GamepadBindingEditor } from '../../input/components/GamepadBindingEditor';
import { Section } from './settingsUi';

export const shortcutList: Array<[string, string]> = [
  ['复制', '⌘C / Ctrl+C'],
  ['粘贴', '本机剪贴板 → 远端粘贴'],
  ['全选', '⌘A / Ctrl+A'],
  ['撤销', '⌘Z / Ctrl+Z'],
  ['桌面', 'F11 / Win+D'],
  ['多任务', 'F3 / Win+Tab'],
  ['Esc / 回车', '取消 / 确认'],
];

export function ShortcutsTab() {
  return (
    <div className="space-y-3">
      <Section title="会话效率条" hint="连接成功后画面顶部显示，一键注入到远端电脑（中文粘贴走剪贴板）。">
        <dl className="space-y-1.5 text-[13px]">
          {shortcutList.map(([label, keys]) => (
            <div key={label} className="flex justify-between gap-3">
              <dt className="font-medium">{label}</dt>
              <dd className="text-[var(--velk-light-secondary)]">{keys}</dd>
            </div>
          ))}
        </dl>
      </Section>
      <Section title="中文输入">
        <p className="text-[13px] leading-6 text-[var(--velk-light-secondary)]">
          会话中点键盘按钮，直接用手机自带输入法打字，无需再点发送。英文字母按实体按键发到电脑；中文与表情作为真实文字输入送达，不经过也不改动电脑的剪贴板。只有「粘贴」按钮会用到剪贴板。
        </p>
      </Section>
      <div data-testid="settings-gamepad">
        <GamepadBindingEditor />
      </div>
    </div>
  );
}
