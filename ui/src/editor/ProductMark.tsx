/** The product's mark: three open chevrons, the first in the accent colour. */
export function ProductMark({ size = 15 }: { size?: number }) {
  const stroke = { strokeWidth: 4.6, strokeLinecap: "square", strokeLinejoin: "miter", fill: "none" } as const;
  return (
    <svg width={size} height={size} viewBox="0 0 48 48" role="img" aria-label="Lurvik mark" style={{ flexShrink: 0 }}>
      <path d="M6 12L18 24L6 36" stroke="var(--accent)" {...stroke} />
      <path d="M18 12L30 24L18 36" stroke="currentColor" strokeOpacity={0.38} {...stroke} />
      <path d="M30 12L42 24L30 36" stroke="currentColor" strokeOpacity={0.18} {...stroke} />
    </svg>
  );
}
