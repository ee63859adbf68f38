import { IconLaptop, IconPenguin, IconPhone, LogoApple, LogoWindows } from './icons';

export function osIconFor(os: string | null | undefined) {
  const o = (os ?? '').toLowerCase();
  if (o.includes('mac') || o.includes('darwin') || o.includes('ios')) return LogoApple;
  if (o.includes('win')) return LogoWindows;
  if (o.includes('linux')) return IconPenguin;
  if (o.includes('android') || o.includes('phone')) return IconPhone;
  return IconLaptop;
}

export function OsIcon({ os, size = 24, className }: { os?: string | null; size?: number; className?: string }) {
  const Icon = osIconFor(os);
  return <Icon size={size} className={className} />;
}
