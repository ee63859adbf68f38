import { describe, expect, it } from 'vitest';
import { extractServerErrorMessage, ApiError } from './apiError';
import { resolveApiBase, toWsBase } from './apiBase';

const FALLBACK = 'https://api.example.com';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64)';
const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)';

describe('API base', () => {
  it.each([
    ['http://127.0.0.1:8080/', LINUX, 'http://127.0.0.1:8080'],
    ['  https://svc.example.org//  ', LINUX, 'https://svc.example.org'],
    ['http://192.168.1.5:8080', LINUX, 'http://192.168.1.5:8080'],
    ['http://172.20.0.1', LINUX, 'http://172.20.0.1'],
    ['http://dev.localhost:8080', LINUX, 'http://dev.localhost:8080'],
    ['http://[::1]:8080', LINUX, 'http://[::1]:8080'],
    // https with a private host, http with a public one: not used
    ['https://127.0.0.1:8080', LINUX, FALLBACK],
    ['https://10.1.2.3', LINUX, FALLBACK],
    ['http://svc.example.org', LINUX, FALLBACK],
    ['http://172.32.0.1', LINUX, FALLBACK],
    ['ftp://svc.example.org', LINUX, FALLBACK],
    ['not a url', LINUX, FALLBACK],
    ['', LINUX, FALLBACK],
    // the emulator's host address on an iPhone
    ['http://10.0.2.2:8080', IPHONE, FALLBACK],
    ['http://127.0.0.1:8080', IPHONE, FALLBACK],
    ['http://192.168.1.5:8080', IPHONE, 'http://192.168.1.5:8080'],
  ])('%j on %s uses %s', (configured, ua, expected) => {
    expect(resolveApiBase(configured, FALLBACK, ua)).toBe(expected);
  });

  it('turns the base into the WebSocket base', () => {
    expect(toWsBase('https://a.b')).toBe('wss://a.b');
    expect(toWsBase('http://127.0.0.1:8080')).toBe('ws://127.0.0.1:8080');
    expect(toWsBase('x://y')).toBe('x://y');
  });
});

describe('extractServerErrorMessage', () => {
  it.each<[unknown, string]>([
    [null, '未知错误'],
    [new ApiError(400, '400 Bad Request', { error: { message: 'bad code' } }), 'bad code'],
    [new ApiError(400, '400 Bad Request', { message: 'plain' }), 'plain'],
    [new ApiError(400, '400 Bad Request', '{"message":"from text"}'), 'from text'],
    [new ApiError(502, '502 Bad Gateway', '<html>'), '502 Bad Gateway'],
    [{ response: { data: { error: { message: 'axios style' } } } }, 'axios style'],
    [new Error('boom'), 'boom'],
    ['raw', 'raw'],
  ])('%#', (error, text) => {
    expect(extractServerErrorMessage(error)).toBe(text);
  });
});
