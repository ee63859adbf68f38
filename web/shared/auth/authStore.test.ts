// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushTokenWrites, hydrateAuthFromStorage, useAuthStore } from './authStore';

/** An in-memory credential store behind the invoke bridge. */
function fakeKeychain(opts: { failSet?: boolean; failGet?: boolean; failDelete?: boolean } = {}) {
  const entries = new Map<string, string>();
  window.__TELVANE_IPC__ = {
    invoke: async (cmd, payload) => {
      const { key, value } = payload as { key: string; value?: string };
      if (cmd === 'secure_store_get') {
        if (opts.failGet) throw 'secure store read failed: status 1';
        return entries.get(key) ?? null;
      }
      if (cmd === 'secure_store_set') {
        if (opts.failSet) throw 'secure store write failed: status 1';
        entries.set(key, value!);
        return null;
      }
      if (cmd === 'secure_store_delete') {
        if (opts.failDelete) throw 'secure store delete failed: status 1';
        entries.delete(key);
        return null;
      }
      throw `Command ${cmd} not found`;
    },
  };
  return entries;
}

beforeEach(() => {
  localStorage.clear();
  useAuthStore.setState({ accessToken: null, user: null });
});
afterEach(() => {
  delete window.__TELVANE_IPC__;
});

describe('auth store', () => {
  it('keeps the token in the credential store and the user in local storage', async () => {
    const keychain = fakeKeychain();
    useAuthStore.getState().setSession('tok', { id: 'u1' });
    await flushTokenWrites();
    expect(JSON.parse(keychain.get('access')!)).toEqual({ token: 'tok', userId: 'u1' });
    expect(localStorage.getItem('access')).toBeNull();
    expect(JSON.parse(localStorage.getItem('user')!)).toEqual({ id: 'u1' });

    useAuthStore.setState({ accessToken: null, user: null });
    expect(await hydrateAuthFromStorage()).toBe(true);
    expect(useAuthStore.getState()).toMatchObject({ accessToken: 'tok', user: { id: 'u1' } });

    useAuthStore.getState().clear();
    await flushTokenWrites();
    expect(keychain.has('access')).toBe(false);
    expect(localStorage.getItem('user')).toBeNull();
  });

  it('moves a token left in local storage on the first start only', async () => {
    const keychain = fakeKeychain();
    localStorage.setItem('access', 'legacy');
    expect(await hydrateAuthFromStorage()).toBe(true);
    expect(JSON.parse(keychain.get('access')!)).toEqual({ token: 'legacy', userId: null });
    expect(localStorage.getItem('access')).toBeNull();
    useAuthStore.setState({ accessToken: null });
    expect(await hydrateAuthFromStorage()).toBe(true);
    expect(useAuthStore.getState().accessToken).toBe('legacy');
  });

  it('keeps the old entry for the next start when the move fails, and uses it now', async () => {
    fakeKeychain({ failSet: true, failGet: true });
    localStorage.setItem('access', 'legacy');
    expect(await hydrateAuthFromStorage()).toBe(true);
    expect(useAuthStore.getState().accessToken).toBe('legacy');
    expect(localStorage.getItem('access')).toBe('legacy');
  });

  it('takes a bare token an older version kept, with the user record beside it', async () => {
    const keychain = fakeKeychain();
    keychain.set('access', 'bare');
    localStorage.setItem('user', JSON.stringify({ id: 'u1' }));
    expect(await hydrateAuthFromStorage()).toBe(true);
    expect(useAuthStore.getState()).toMatchObject({ accessToken: 'bare', user: { id: 'u1' } });
  });

  it.each([
    ['another account signed in after it while the store refused writes', { failSet: true, failDelete: true }, () => useAuthStore.getState().setSession('tok-b', { id: 'b' })],
    ['the sign-out could not delete it', { failDelete: true }, () => {}],
  ])("never takes back one account's token at the next start when %s", async (_name, refusals, after) => {
    const opts: { failSet?: boolean; failDelete?: boolean } = {};
    const keychain = fakeKeychain(opts);
    useAuthStore.getState().setSession('tok-a', { id: 'a' });
    await flushTokenWrites();
    Object.assign(opts, refusals);
    useAuthStore.getState().clear();
    after();
    await flushTokenWrites();
    expect(keychain.has('access')).toBe(true);
    useAuthStore.setState({ accessToken: null, user: null });
    expect(await hydrateAuthFromStorage()).toBe(false);
    expect(useAuthStore.getState().accessToken).toBeNull();
  });

  it('changes the account epoch on a sign-out and on a sign-in of another account, not on a refresh', () => {
    fakeKeychain();
    const epoch = () => useAuthStore.getState().accountEpoch;
    useAuthStore.getState().setSession('tok-a', { id: 'a' });
    const a = epoch();
    useAuthStore.getState().setSession('tok-a2', { id: 'a', phone: '1' });
    expect(epoch()).toBe(a);
    useAuthStore.getState().setSession('tok-b', { id: 'b' });
    const b = epoch();
    expect(b).not.toBe(a);
    useAuthStore.getState().clear();
    expect(epoch()).not.toBe(b);
  });

  it.each(['', 'undefined', 'null'])('treats a stored %j as no token', async (v) => {
    const keychain = fakeKeychain();
    keychain.set('access', v);
    localStorage.setItem('access', v);
    expect(await hydrateAuthFromStorage()).toBe(false);
    expect(useAuthStore.getState().accessToken).toBeNull();
  });

  it('without a bridge keeps the token in memory only', async () => {
    useAuthStore.getState().setSession('tok', { id: 'u1' });
    await flushTokenWrites();
    expect(useAuthStore.getState().accessToken).toBe('tok');
    expect(localStorage.getItem('access')).toBeNull();
    useAuthStore.setState({ accessToken: null });
    expect(await hydrateAuthFromStorage()).toBe(false);
  });

  it('clears both for a token that is not a non-empty text, and updates membership', () => {
    fakeKeychain();
    useAuthStore.getState().setSession('tok', { id: 'u1' });
    useAuthStore.getState().updateMembership('pro', undefined);
    expect(useAuthStore.getState().user).toEqual({ id: 'u1', membershipTier: 'pro', membershipExpireAt: null });
    useAuthStore.getState().setSession('', { id: 'u1' });
    expect(useAuthStore.getState()).toMatchObject({ accessToken: null, user: null });
    useAuthStore.getState().updateMembership('pro', null);
    expect(useAuthStore.getState().user).toBeNull();
  });
});
