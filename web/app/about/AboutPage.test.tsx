import { createElement } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from '../../shared/testing/render';
import { AboutPage } from './AboutPage';
import type { UpdateCheckResult } from './updateCheck';

let answer: (r: UpdateCheckResult) => void = () => {};
vi.mock('./updateCheck', () => ({ checkForUpdate: () => new Promise((r) => (answer = r)) }));

afterEach(() => vi.unstubAllGlobals());

const NEWER: UpdateCheckResult = {
  ok: true,
  platform: 'android',
  currentVersion: '1.0.0',
  latestVersion: '9.0.0',
  minVersion: null,
  updateAvailable: true,
  forceUpdate: false,
  url: 'https://example.com/app.apk',
  notes: null,
  message: '发现新版本 9.0.0',
};

describe('about page update check', () => {
  it.each([
    ['while the page is open', false, 1],
    ['after the page was left', true, 0],
  ])('a newer version answered %s asks %i time(s)', async (_, leave, asked) => {
    const confirm = vi.fn(() => false);
    vi.stubGlobal('confirm', confirm);
    const v = await render(createElement(MemoryRouter, null, createElement(AboutPage)));
    await v.click(v.$('[data-testid=about-check]')!);
    if (leave) v.unmount();
    answer(NEWER);
    await v.settle();
    expect(confirm).toHaveBeenCalledTimes(asked);
    if (!leave) v.unmount();
  });
});
