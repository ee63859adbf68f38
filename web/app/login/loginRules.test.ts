import { describe, expect, it } from 'vitest';
import { ApiError } from '../../shared/api/apiError';
import { classifyIdentifier, emptyFields, formComplete, readSignInAnswer, registrationError, signInErrorText, type LoginFields } from './loginRules';

const fields = (f: Partial<LoginFields>): LoginFields => ({ ...emptyFields, ...f });

describe('sign-in rules', () => {
  it.each([
    ['13800000000', 'phone'],
    [' 19912345678 ', 'phone'],
    ['12800000000', null],
    ['12345', null],
    ['a@b.cn', 'email'],
    ['a@b', null],
  ])('identifier %j is %s', (text, kind) => {
    expect(classifyIdentifier(text)?.kind ?? null).toBe(kind);
  });

  it('checks registration in order', () => {
    const ok = fields({ account: 'Alice_1', password: 'secret1', confirm: 'secret1', agreed: true, captchaId: 'c', captchaText: 'abc' });
    expect(registrationError(ok)).toBeNull();
    expect(formComplete('register', ok)).toBe(true);
    expect(registrationError({ ...ok, account: '1abc' })).toBe('用户名须字母开头，2–32 位，仅字母数字下划线');
    expect(registrationError({ ...ok, password: '123', confirm: 'x', agreed: false })).toBe('密码至少 6 位');
    expect(registrationError({ ...ok, agreed: false, confirm: 'x' })).toBe('请先勾选同意用户协议与隐私政策');
    expect(registrationError({ ...ok, confirm: 'other' })).toBe('两次输入的密码不一致');
    expect(registrationError({ ...ok, email: 'nope' })).toBe('邮箱格式不正确');
    expect(registrationError({ ...ok, captchaText: 'ab' })).toBe('请填写图形验证码');
  });

  it('knows when each form is complete', () => {
    expect(formComplete('login', fields({ account: ' a ', password: '123456' }))).toBe(false);
    expect(formComplete('login', fields({ account: 'ab', password: '123456' }))).toBe(true);
    expect(formComplete('otp', fields({ identifier: '13800000000', code: '123456' }))).toBe(false);
    expect(formComplete('otp', fields({ identifier: '13800000000', code: '123456', agreed: true }))).toBe(true);
  });

  it('explains an unreachable service with the API base, naming a beta code only when set', () => {
    const net = new ApiError(0, '网络错误: Failed to fetch');
    expect(signInErrorText(net, '登录失败', 'http://127.0.0.1:8080', '')).toBe('无法连接服务器（http://127.0.0.1:8080）');
    expect(signInErrorText(net, '登录失败', 'B', '907381')).toBe('无法连接服务器（B）。公测可直接填验证码 907381 再试。');
    expect(signInErrorText(new ApiError(400, '400 Bad Request', { error: { message: '密码错误' } }), 'f', 'B', '')).toBe('密码错误');
    expect(signInErrorText(new TypeError('Failed to fetch'), 'f', 'B', '1')).toBe('无法连接服务器（B）');
    expect(signInErrorText(new Error(''), '登录失败', 'B', '')).toBe('Error');
  });

  it('reads sign-in answers', () => {
    expect(readSignInAnswer({ requires2fa: true, twoFactorTicket: 't' })).toEqual({ kind: 'twoFactor', ticket: 't' });
    expect(readSignInAnswer({ requires2fa: true })).toEqual({ kind: 'none' });
    expect(readSignInAnswer({ accessToken: 'a', user: { id: 'u' } })).toEqual({ kind: 'session', token: 'a', user: { id: 'u' } });
    expect(readSignInAnswer({ accessToken: 'a' })).toEqual({ kind: 'none' });
  });
});
