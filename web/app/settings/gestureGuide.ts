// What each touch gesture does in the two touch modes, with general tips.
export interface GestureGuide {
  pointer: Array<[string, string]>;
  direct: Array<[string, string]>;
  tips: string[];
}

export const gestureGuide: Readonly<GestureGuide> = Object.freeze<GestureGuide>({
  pointer: [
    ['单指拖动', '移动光标（手指≠光标）'],
    ['轻点 / 连点', '单击 / 双击打开（即时连点，系统合成双击）'],
    ['长按（进度环）', '右键；移动可取消'],
    ['双指轻点', '右键'],
    ['双指竖滑', '滚轮'],
    ['双指捏合', '本地缩放画面'],
    ['三指轻点', '开关左键拖拽锁'],
    ['右侧虚拟键', 'L 单击/按住拖 · R 右键 · 2× 双击 · 滚轮'],
  ],
  direct: [
    ['轻点 / 连点', '单击 / 双击打开（指哪点哪）'],
    ['单指滑动', '只移动指针，不按左键（不框选）'],
    ['长按松手', '右键'],
    ['长按后拖动', '左键拖拽（移窗口/文件）'],
    ['双指竖滑', '滚轮'],
    ['双指捏合 / 平移', '本地缩放 / 平移画面'],
  ],
  tips: [
    '双击打开：窗口内连点两下即可（与本机 OS 双击一致）。',
    '键盘已融合：系统输入法 + 粘滞 Ctrl/⇧/Alt/⌘ 同屏，点 Ctrl 再点字母 = 组合键。',
    '一键快捷：复制/粘贴/全选/撤销；字母键/F 键按需展开，不收起输入法。',
    '虚拟鼠标：L 短点=单击、按住=拖，2×=双击，R=右键。',
    '精细操作：先双指放大，再单指点。',
  ],
});
