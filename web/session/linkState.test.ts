import { describe, expect, it } from 'vitest';
import { linkView, makeLinkRefs } from './linkState';
import { screenRefs, type SessionContextValue } from './sessionContext';

describe("the link's state as features see it", () => {
  it('reads the state in force, and offers nothing to write', () => {
    const refs = makeLinkRefs('primary');
    const link = linkView(refs);
    expect([link.kexDone, link.chOpen, link.sessionId, link.signal, link.displayPref]).toEqual([false, false, null, null, 'primary']);
    refs.kexDoneRef.current = true;
    refs.chOpenRef.current = true;
    refs.sessionIdRef.current = 'sid';
    refs.displayPrefRef.current = 'both';
    expect([link.kexDone, link.chOpen, link.sessionId, link.displayPref]).toEqual([true, true, 'sid', 'both']);
    expect(() => Object.assign(link, { kexDone: false })).toThrow(TypeError);

    const ctx = { link, ...screenRefs(refs) } as Pick<SessionContextValue, 'link' | 'canvasRef' | 'fileTxRef'>;
    // These are type errors: `tsc` fails when a feature could write them.
    const refuse = () => {
      // @ts-expect-error the link's state is read-only
      ctx.link.chOpen = false;
      // @ts-expect-error the screen sets its canvas
      ctx.canvasRef.current = null;
      // @ts-expect-error the link's refs are not on the context
      ctx.kexDoneRef.current = false;
    };
    expect(refuse).toBeTypeOf('function');
    // The files feature's own slot stays its to set.
    ctx.fileTxRef.current = null;
  });
});
