import type { ReactNode } from 'react';
import { useNavigate } from 'react-router-dom';

export interface PageFrameProps {
  title: ReactNode;
  onBack?: () => void;
  right?: ReactNode;
  children?: ReactNode;
}

export function PageFrame({ title, onBack, right, children }: PageFrameProps) {
  const navigate = useNavigate();
  return (
    <div className="velk-app-light flex min-h-0 flex-1 flex-col">
      <header className="velk-l-header-sm">
        <button type="button" className="velk-l-back w-14 shrink-0 text-[15px]" onClick={onBack ?? (() => navigate(-1))}>
          ‹ 返回
        </button>
        <h1 className="min-w-0 flex-1 truncate text-center text-[17px] font-semibold">{title}</h1>
        <div className="flex w-14 shrink-0 justify-end">{right}</div>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto px-5" style={{ paddingBottom: 'calc(1.25rem + var(--velk-sab))' }}>
        {children}
      </div>
    </div>
  );
}
