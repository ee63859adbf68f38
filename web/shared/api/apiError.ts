// The error of every API call: HTTP status (0 for time-outs and network failures), message, parsed body.

export class ApiError extends Error {
  readonly status: number;
  readonly body: unknown;

  constructor(status: number, message: string, body: unknown = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

export function messageOfBody(body: unknown): string | undefined {
  let b = body;
  if (typeof b === 'string') {
    try {
      b = JSON.parse(b);
    } catch {
      return undefined;
    }
  }
  if (!b || typeof b !== 'object') return undefined;
  const rec = b as { error?: { message?: unknown }; message?: unknown };
  const nested = rec.error && typeof rec.error === 'object' ? rec.error.message : undefined;
  if (typeof nested === 'string' && nested) return nested;
  if (typeof rec.message === 'string' && rec.message) return rec.message;
  return undefined;
}

/** A text to show for any failure of an API call. */
export function extractServerErrorMessage(error: unknown): string {
  if (error == null) return '未知错误';
  if (typeof error === 'object') {
    const e = error as { body?: unknown; response?: { data?: { error?: { message?: unknown } } }; message?: unknown };
    if (e.body != null) {
      const m = messageOfBody(e.body);
      if (m) return m;
    }
    const nested = e.response?.data?.error?.message;
    if (typeof nested === 'string' && nested) return nested;
    if (typeof e.message === 'string' && e.message) return e.message;
  }
  return String(error);
}
