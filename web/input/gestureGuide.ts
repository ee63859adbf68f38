// The gestures of each touch mode and the tips, as the operations panel and the settings page show them.

export interface GuideEntry {
  gesture: string;
  action: string;
}

export interface GestureGuide {
  pointer: readonly GuideEntry[];
  direct: readonly GuideEntry[];
  tips: readonly string[];
}

const e = (gesture: string, action: string): GuideEntry => ({ gesture, action });

export const gestureGuide: Readonly<GestureGuide> = Object.freeze({
  pointer: [
    e('单指拖动', '移动光标（手指≠光标）'),
    e('轻点 / 连点', '单击 / 双击打开（即时连点，系统合成双击）'),
    e('长按（进度环）', '右键；移动可取消'),
    e('双指轻点', '右键'),
    e('双指竖滑', '滚轮'),
    e('双指捏合', '本地缩放画面'),
    e('三指轻点', '开关左键拖拽锁'),
    e('右侧虚拟键', 'L 单击/按住拖 · R 右键 · 2× 双击 · 滚轮'),
  ],
  direct: [
    e('轻点 / 连点', '单击 / 双击打开（指哪点哪）'),
    e('单指滑动', '只移动指针，不按左键（不框选）'),
    e('长按松手', '右键'),
    e('长按后拖动', '左键拖拽（移窗口/文件）'),
    e('双指竖滑', '滚轮'),
    e('双指捏合 / 平移', '本地缩放 / 平移画面'),
  ],
  tips: [
    '双击打开：窗口内连点两下即可（与本机 OS 双击一致）。',
    '键盘已融合：系统输入法 + 粘滞 Ctrl/⇧/Alt/⌘ 同屏，点 Ctrl 再点字母 = 组合键。',
    '一键快捷：复制/粘贴/全选/撤销；字母键/F 键按需展开，不收起输入法。',
    '虚拟鼠标：L 短点=单击、按住=拖，2×=双击，R=右键。',
    '精细操作：先双指放大，再单指点。',
  ],
});
