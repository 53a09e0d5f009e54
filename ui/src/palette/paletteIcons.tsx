// Glyphs of the palette and the top bar that the shared icon set lacks.
const stroke = { fill: "none", stroke: "currentColor", strokeWidth: 1.4, strokeLinecap: "round", strokeLinejoin: "round" } as const;

export const FileSearchIcon = ({ size = 14 }: { size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 16 16" {...stroke} aria-hidden="true" style={{ flex: "none" }}>
    <path d="M8.5 14.5h-5v-13h6l3 3v3M9.5 1.5v3h3" />
    <circle cx="10.5" cy="11" r="2" />
    <path d="M12 12.5l2 2" />
  </svg>
);
