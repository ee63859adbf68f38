// Line icons on a 24-unit square in the current text colour, hidden from assistive technology.
import type { ReactNode } from 'react';

export interface IconProps {
  size?: number;
  strokeWidth?: number;
  className?: string;
}

function lineIcon(body: ReactNode) {
  return function Icon({ size = 22, strokeWidth = 1.7, className }: IconProps) {
    return (
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={strokeWidth}
        strokeLinecap="round"
        strokeLinejoin="round"
        className={className}
        aria-hidden="true"
        focusable="false"
      >
        {body}
      </svg>
    );
  };
}

function filledIcon(d: string) {
  return function Logo({ size = 22, className }: IconProps) {
    return (
      <svg width={size} height={size} viewBox="0 0 24 24" fill="currentColor" className={className} aria-hidden="true" focusable="false">
        <path d={d} />
      </svg>
    );
  };
}

export const IconPerson = lineIcon(<><circle cx="12" cy="8" r="4" /><path d="M4 21c1.5-4 4.5-6 8-6s6.5 2 8 6" /></>);
export const IconBell = lineIcon(<><path d="M6 16V11a6 6 0 1 1 12 0v5l2 2H4z" /><path d="M10 20a2 2 0 0 0 4 0" /></>);
export const IconBurst = lineIcon(<path d="M12 2v5M12 17v5M2 12h5M17 12h5M5 5l3.5 3.5M15.5 15.5 19 19M19 5l-3.5 3.5M8.5 15.5 5 19" />);
export const IconSun = lineIcon(<><circle cx="12" cy="12" r="4" /><path d="M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" /></>);
export const IconChevronRight = lineIcon(<path d="m9 6 6 6-6 6" />);
export const IconChevronLeft = lineIcon(<path d="m15 6-6 6 6 6" />);
export const IconMonitor = lineIcon(<><rect x="3" y="4" width="18" height="12" rx="2" /><path d="M12 16v4M8 20h8" /></>);
export const IconLaptop = lineIcon(<><rect x="5" y="5" width="14" height="10" rx="1.5" /><path d="M2 19h20l-2-4H4z" /></>);
export const IconPhone = lineIcon(<><rect x="7" y="2" width="10" height="20" rx="2.5" /><path d="M11 18h2" /></>);
export const IconPenguin = lineIcon(<><path d="M12 3c-3 0-4.5 2.5-4.5 6 0 2-2.5 4-2.5 7 0 2.5 3 5 7 5s7-2.5 7-5c0-3-2.5-5-2.5-7 0-3.5-1.5-6-4.5-6z" /><path d="M10 8h.01M14 8h.01M10.5 11h3l-1.5 1.5z" /></>);
export const IconCloud = lineIcon(<path d="M7 18h10a4 4 0 0 0 .5-8 6 6 0 0 0-11.5 1.5A3.5 3.5 0 0 0 7 18z" />);
export const IconQuestion = lineIcon(<><circle cx="12" cy="12" r="9" /><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7M12 17h.01" /></>);
export const IconHeadset = lineIcon(<><path d="M4 14v-2a8 8 0 0 1 16 0v2" /><rect x="3" y="14" width="4" height="6" rx="1.5" /><rect x="17" y="14" width="4" height="6" rx="1.5" /></>);
export const IconQrGrid = lineIcon(<><rect x="3" y="3" width="7" height="7" rx="1" /><rect x="14" y="3" width="7" height="7" rx="1" /><rect x="3" y="14" width="7" height="7" rx="1" /><path d="M14 14h3v3M21 14v7h-7M17 21v-4" /></>);
export const IconRefresh = lineIcon(<><path d="M20 11a8 8 0 1 0-2.3 5.7" /><path d="M20 4v7h-7" /></>);
export const IconPower = lineIcon(<><path d="M12 3v9" /><path d="M6.3 6.3a8 8 0 1 0 11.4 0" /></>);
export const IconLink = lineIcon(<><path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1" /><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1" /></>);
export const IconReceipt = lineIcon(<><path d="M6 2h12v20l-3-2-3 2-3-2-3 2z" /><path d="M9 7h6M9 11h6M9 15h4" /></>);
export const IconShield = lineIcon(<path d="M12 3 4 6v6c0 5 3.5 8 8 9 4.5-1 8-4 8-9V6z" />);
export const IconCross = lineIcon(<path d="M6 6l12 12M18 6 6 18" />);
export const IconSpeaker = lineIcon(<><path d="M4 9h4l5-4v14l-5-4H4z" /><path d="M16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12" /></>);
export const IconExit = lineIcon(<><path d="M10 4H5v16h5" /><path d="M14 8l4 4-4 4M18 12H9" /></>);
export const IconSync = lineIcon(<><path d="M4 9h13l-3-3M20 15H7l3 3" /></>);
export const IconScan = lineIcon(<path d="M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3M4 12h16" />);
export const IconKeyboard = lineIcon(<><rect x="2" y="6" width="20" height="12" rx="2" /><path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10" /></>);
export const IconSquares = lineIcon(<><rect x="4" y="4" width="7" height="7" rx="1.5" /><rect x="13" y="4" width="7" height="7" rx="1.5" /><rect x="4" y="13" width="7" height="7" rx="1.5" /><rect x="13" y="13" width="7" height="7" rx="1.5" /></>);
export const IconPadlock = lineIcon(<><rect x="5" y="11" width="14" height="10" rx="2" /><path d="M8 11V8a4 4 0 0 1 8 0v3" /></>);
export const IconTwoScreens = lineIcon(<><rect x="2" y="5" width="13" height="9" rx="1.5" /><rect x="9" y="10" width="13" height="9" rx="1.5" /></>);
export const IconHandOver = lineIcon(<><path d="M3 12h11M10 8l4 4-4 4" /><path d="M19 4v16" /></>);
export const IconDownload = lineIcon(<><path d="M12 4v11M7 10l5 5 5-5" /><path d="M5 20h14" /></>);
export const IconDots = lineIcon(<path d="M6 12h.01M12 12h.01M18 12h.01" />);
export const IconWindow = lineIcon(<><rect x="3" y="4" width="18" height="14" rx="2" /><rect x="7" y="8" width="10" height="6" rx="1" /><path d="M9 21h6" /></>);

export const IconDocument = lineIcon(<><path d="M6 3h8l4 4v14H6z" /><path d="M14 3v4h4M9 12h6M9 16h6" /></>);
export const IconDiamond = lineIcon(<><path d="M6 4h12l3 5-9 11L3 9z" /><path d="M3 9h18M9 4l3 16 3-16" /></>);
export const IconBolt = lineIcon(<path d="M13 2 5 14h6l-1 8 8-12h-6z" />);
export const IconCamera = lineIcon(<><path d="M4 8h3l2-3h6l2 3h3v11H4z" /><circle cx="12" cy="13" r="3.5" /></>);
export const IconMusic = lineIcon(<><path d="M9 18V5l10-2v13" /><circle cx="6.5" cy="18" r="2.5" /><circle cx="16.5" cy="16" r="2.5" /></>);
export const IconFilm = lineIcon(<><rect x="3" y="4" width="18" height="16" rx="2" /><path d="M7 4v16M17 4v16M3 9h4M3 15h4M17 9h4M17 15h4" /></>);
export const IconBox = lineIcon(<><path d="m12 3 8 4.5v9L12 21l-8-4.5v-9z" /><path d="m4 7.5 8 4.5 8-4.5M12 12v9" /></>);
export const IconSearch = lineIcon(<><circle cx="11" cy="11" r="6.5" /><path d="m16 16 4.5 4.5" /></>);
export const IconCheckCircle = lineIcon(<><circle cx="12" cy="12" r="9" /><path d="m8 12.5 2.5 2.5L16 9.5" /></>);
export const IconWarning = lineIcon(<><path d="M12 3 2 20h20z" /><path d="M12 10v4.5M12 17.5h.01" /></>);

export const LogoApple = filledIcon(
  'M16.4 12.6c0-2.3 1.9-3.4 2-3.5-1.1-1.6-2.8-1.8-3.4-1.8-1.4-.1-2.8.9-3.5.9-.7 0-1.8-.8-3-.8-1.5 0-3 .9-3.8 2.3-1.6 2.8-.4 7 1.2 9.3.8 1.1 1.7 2.4 2.9 2.3 1.2 0 1.6-.7 3-.7s1.8.7 3 .7c1.3 0 2.1-1.1 2.8-2.3.9-1.3 1.3-2.6 1.3-2.6 0-.1-2.5-1-2.5-3.8zM14.1 5.8c.6-.8 1.1-1.9 1-3-.9 0-2.1.6-2.7 1.4-.6.7-1.1 1.8-1 2.9 1 .1 2.1-.5 2.7-1.3z',
);
export const LogoWindows = filledIcon('M3 5.5 10.5 4.5v7H3zM11.5 4.3 21 3v8.5h-9.5zM3 12.5h7.5v7L3 18.5zM11.5 12.5H21V21l-9.5-1.3z');
