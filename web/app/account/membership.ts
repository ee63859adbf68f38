// Membership tiers, money in fen and the name the profile shows.
import type { User } from '../../shared/auth/authStore';

const TIER_NAMES: Record<string, string> = { pro: '专业版', team: '团队版', free: '免费版' };

export function tierLabel(tier: string | null | undefined): string {
  if (!tier) return '免费版';
  return TIER_NAMES[tier] ?? tier;
}

export function isMembershipActive(tier: string | null | undefined, expiry: string | null | undefined, now = Date.now()): boolean {
  if (!tier || tier === 'free' || !expiry) return false;
  const at = Date.parse(expiry);
  return Number.isFinite(at) && at > now;
}

/** "¥" and the amount in yuan with two decimals; anything but a finite number is ¥0.00. */
export function formatFen(fen: unknown): string {
  return typeof fen === 'number' && Number.isFinite(fen) ? `¥${(fen / 100).toFixed(2)}` : '¥0.00';
}

/** An 11-digit number as its first 3 digits, "····" and its last 4; any other unchanged. */
export const maskPhone = (phone: string): string => (/^\d{11}$/.test(phone) ? `${phone.slice(0, 3)}····${phone.slice(7)}` : phone);

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

export function profileName(user: User | null | undefined): string {
  if (!user) return '—';
  const phone = text(user.phone);
  return text(user.displayName) || text(user.username) || (phone ? maskPhone(phone) : '') || text(user.email) || '—';
}

export const localDate = (iso: string | null | undefined): string => {
  const at = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(at) ? new Date(at).toLocaleDateString() : '';
};

export const localDateTime = (v: string | number | null | undefined): string => {
  const at = typeof v === 'number' ? v : v ? Date.parse(v) : NaN;
  return Number.isFinite(at) ? new Date(at).toLocaleString() : '';
};
