// Built-in legal documents, shown when the service has none.
import { api } from '../../shared/api/client';
import { productInfo } from '../../shared/lib/config';

export type LegalSlug = 'yinsi' | 'yonghuxieyi';

export interface LegalDoc {
  slug: string;
  title: string;
  content: string;
}

const header = () =>
  [
    `Telvane`,
    `生效日期：2026-08-14　版本：v1.2`,
    `运营方：${productInfo.company}　官网：${productInfo.officialUrl}`,
  ].join('\n');

function privacy(): string {
  return [
    header(),
    `应用标识：com.orvanta.mobile`,
    '',
    '一、我们收集的信息',
    '账号信息（用户名、手机号或邮箱）；设备名称、操作系统、硬件指纹的哈希值、IP 地址与心跳时间；会话元数据（开始与结束时间、对端设备），不含画面内容；你授权的能力（麦克风、相机、剪贴板等）；操作日志保留约 180 天。',
    '',
    '二、敏感能力',
    '麦克风、相机、剪贴板同步、文件传输与远程终端等能力均需你单独同意后才会启用，可随时在设置中关闭。',
    '',
    '三、加密与传输',
    '媒体与控制数据采用端到端加密（X25519 密钥协商与 AEAD 加密）；账号与信令通过 HTTPS/WSS 传输；连接优先点对点，必要时经 TURN 中继转发，中继无法解密内容。',
    '',
    '四、存储',
    '账号数据存储于运营方的服务器；访问凭据保存在手机的受保护存储中。',
    '',
    '五、共享',
    '除法律法规要求外，我们不会向第三方出售或共享你的个人信息。',
    '',
    '六、你的权利',
    `你可以查询、更正、删除个人信息或注销账号。请发送邮件至 ${productInfo.supportEmail}，主题注明“隐私”。`,
    '',
    '七、未成年人',
    '未满 18 周岁的用户须在监护人同意和指导下使用本服务。',
  ].join('\n');
}

function terms(): string {
  return [
    header(),
    '',
    '一、服务内容',
    '本服务提供远程查看与控制电脑的能力。公测期间全部功能免费。',
    '',
    '二、账号',
    '你应妥善保管账号与密码，对账号下的操作负责。',
    '',
    '三、使用规范',
    '仅可控制你拥有或已获授权的设备，不得用于违法用途。',
    '',
    '四、安全',
    '会话采用端到端加密；请勿向他人透露配对码与验证码。',
    '',
    '五、免责声明',
    '因网络、设备或不可抗力导致的服务中断，运营方在法律允许的范围内不承担责任。',
    '',
    '六、联系我们',
    `客服邮箱：${productInfo.supportEmail}`,
  ].join('\n');
}

export function builtInDoc(slug: string): LegalDoc {
  return slug === 'yinsi'
    ? { slug: 'yinsi', title: '隐私政策', content: privacy() }
    : { slug: 'yonghuxieyi', title: '用户协议', content: terms() };
}

/** The service's document in the locale, or the built-in one when it has none. */
export async function loadLegalDoc(slug: string, locale: string, linkTitle?: string): Promise<LegalDoc> {
  try {
    const d = await api.get<Partial<LegalDoc> | null>(
      `/api/legal/docs/${encodeURIComponent(slug)}?lang=${encodeURIComponent(locale)}`,
    );
    if (d && typeof d.content === 'string' && d.content.trim()) {
      return { slug, title: d.title || linkTitle || builtInDoc(slug).title, content: d.content };
    }
  } catch {
    // the built-in text serves
  }
  return builtInDoc(slug);
}
