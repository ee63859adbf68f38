import { PageFrame } from '../ui/PageFrame';

/** A page whose content arrives later: the frame with its title. */
export function Placeholder({ title }: { title: string }) {
  return (
    <PageFrame title={title}>
      <div className="velk-l-empty">
        <div className="velk-l-empty-title">{title}</div>
        <div className="velk-l-empty-desc">即将上线</div>
      </div>
    </PageFrame>
  );
}
