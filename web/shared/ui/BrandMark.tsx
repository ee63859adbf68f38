export function BrandMark({ size = 64, rounded = 18, className }: { size?: number; rounded?: number; className?: string }) {
  return (
    <div
      aria-hidden="true"
      className={className}
      style={{
        width: size,
        height: size,
        borderRadius: rounded,
        background: 'linear-gradient(165deg, #2c2c2c 0%, #171717 72%, #111111 100%)',
        boxShadow: 'inset 0 1px 0 rgba(255, 255, 255, 0.14)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        color: '#fff',
        fontWeight: 700,
        fontSize: Math.round(size * 0.36),
        letterSpacing: size > 48 ? '-0.05em' : '-0.03em',
        lineHeight: 1,
        flex: 'none',
      }}
    >
      Tv
    </div>
  );
}
