import type { CSSProperties } from "react";

// Line icons of the dialogs, drawn on a 24-unit grid in the current text colour.
const c = (cx: number, cy: number, r: number) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;

const PATHS = {
  close: "M6 6l12 12M18 6 6 18",
  globe: `${c(12, 12, 9)}M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18`,
  laptop: "M4 5h16v11H4zM2 19h20",
  server: "M3 4h18v7H3zM3 13h18v7H3zM7 7.5h.01M7 16.5h.01",
  refresh: "M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5",
  trash: "M4 6h16M9 6V4h6v2M6 6l1 14h10l1-14",
  chevronRight: "M9 6l6 6-6 6",
  chevronDown: "M6 9l6 6 6-6",
  shield: "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z",
  check: "M5 12.5l4.5 4.5L19 7",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  link: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1",
  plug: "M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0zM12 17v4",
  terminal: "M3 4h18v16H3zM7 9l3 3-3 3M13 15h4",
  download: "M12 3v12M7 10l5 5 5-5M4 20h16",
  sliders: "M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0M14 4v4M8 10v4M16 16v4",
  monitor: "M3 4h18v12H3zM8 20h8M12 16v4",
  sun: `${c(12, 12, 4)}M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4`,
  moon: "M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z",
  minus: "M5 12h14",
  plus: "M12 5v14M5 12h14",
  resetArrow: "M4 12a8 8 0 1 0 2.3-5.7M4 4v5h5",
  panelBottom: "M3 4h18v16H3zM3 15h18",
  panelRight: "M3 4h18v16H3zM15 4v16",
  sparkles: "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 15l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z",
  folder: "M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z",
  folderGit: `M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z${c(12, 13, 2)}M12 11V9M12 15v2`,
  layers: "M12 3l9 5-9 5-9-5zM3 13l9 5 9-5",
  branch: `M6 3v12${c(6, 18, 3)}${c(18, 6, 3)}M18 9a9 9 0 0 1-9 9`,
  search: `${c(11, 11, 7)}M20 20l-4-4`,
  house: "M3 11l9-7 9 7M5 10v10h14V10",
  drive: "M2 12h20M5 5h14l3 7v6H2v-6zM6 16h.01M10 16h.01",
  arrowUp: "M12 19V5M5 12l7-7 7 7",
  eye: `M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z${c(12, 12, 3)}`,
  eyeOff: "M3 3l18 18M10.6 5.1A10 10 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-3 3.9M6.6 6.6A17 17 0 0 0 2 12s3.5 7 10 7a10 10 0 0 0 5.4-1.6M9.9 9.9a3 3 0 0 0 4.2 4.2",
  loader: "M12 3a9 9 0 1 0 9 9",
} as const;

export type DialogIconName = keyof typeof PATHS;

export function DialogIcon({ name, size = 14, className, style }: { name: DialogIconName; size?: number; className?: string; style?: CSSProperties }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      style={{ flex: "none", ...style }}
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
