// Line glyphs of the title row, drawn in the current text colour on a 16-unit grid.
import type { ReactNode } from "react";

function Glyph({ size = 14, children }: { size?: number; children: ReactNode }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.4} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" style={{ flex: "none" }}>
      {children}
    </svg>
  );
}

export const PanelLeftIcon = () => (
  <Glyph>
    <rect x="1.5" y="2.5" width="13" height="11" rx="2" />
    <path d="M6 2.5v11" />
  </Glyph>
);
export const CodeIcon = () => (
  <Glyph>
    <path d="M5.5 4.5L2 8l3.5 3.5M10.5 4.5L14 8l-3.5 3.5" />
  </Glyph>
);
export const LayersIcon = () => (
  <Glyph>
    <path d="M8 1.5l6.5 3.5L8 8.5 1.5 5zM1.5 8L8 11.5 14.5 8M1.5 11L8 14.5 14.5 11" />
  </Glyph>
);
export const CommitIcon = () => (
  <Glyph>
    <circle cx="8" cy="8" r="2.5" />
    <path d="M1 8h4.5M10.5 8H15" />
  </Glyph>
);
export const MonitorIcon = () => (
  <Glyph>
    <rect x="1.5" y="2.5" width="13" height="8.5" rx="1.5" />
    <path d="M5.5 14h5M8 11v3" />
  </Glyph>
);
export const SunIcon = () => (
  <Glyph>
    <circle cx="8" cy="8" r="3" />
    <path d="M8 1v1.5M8 13.5V15M1 8h1.5M13.5 8H15M3 3l1 1M12 12l1 1M3 13l1-1M12 4l1-1" />
  </Glyph>
);
export const MoonIcon = () => (
  <Glyph>
    <path d="M13.5 9.5A5.5 5.5 0 1 1 6.5 2.5a4.5 4.5 0 0 0 7 7z" />
  </Glyph>
);
