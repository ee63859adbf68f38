import { describe, expect, it } from 'vitest';
import { nextAccountRun, type AccountRun } from './accountRun';

describe('the run a session is keyed on', () => {
  const signedIn: AccountRun = { account: 'u-demo', run: 3 };
  it.each([
    ['a refreshed token of the same account', signedIn, 'at_2', 'u-demo', 3],
    ['the user record not known yet', signedIn, 'at_2', null, 3],
    ['an unknown account becoming known', { account: '', run: 3 }, 'at_2', 'u-demo', 3],
    ['another account', signedIn, 'at_9', 'u-guard', 4],
    ['signing out', signedIn, null, 'u-demo', 4],
    ['signing in after signing out', { account: null, run: 4 }, 'at_1', 'u-demo', 5],
  ] as const)('%s', (_name, prev, token, userId, run) => {
    expect(nextAccountRun(prev, token, userId).run).toBe(run);
  });

  it('keeps the known account when the next state does not name it', () => {
    const next = nextAccountRun(signedIn, 'at_2', null);
    expect(next).toEqual(signedIn);
    expect(nextAccountRun(next, 'at_3', 'u-guard').run).toBe(4);
  });
});
