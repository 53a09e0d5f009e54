import type { CSSProperties } from "react";

// The page's line glyphs, all on one 24-unit grid, stroked in the current text colour.
const circle = (cx: number, cy: number, r: number) =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
const box = (x: number, y: number, w: number, h: number, r: number) =>
  `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 ${-r} ${r}h${2 * r - w}a${r} ${r} 0 0 1 ${-r} ${-r}v${2 * r - h}a${r} ${r} 0 0 1 ${r} ${-r}z`;

const GLYPHS = {
  arrowUp: "M12 19V5M5 12l7-7 7 7",
  branch: `M6 3v12${circle(6, 18, 3)}${circle(18, 6, 3)}M18 9a9 9 0 0 1-9 9`,
  check: "M5 12.5l4.5 4.5L19 7",
  checkCircle: `${circle(12, 12, 9)}m8 12 3 3 5-6`,
  chevronDown: "M6 9l6 6 6-6",
  chevronRight: "M9 6l6 6-6 6",
  chevronUp: "m6 15 6-6 6 6",
  clipboard: "M8.25 3.75h7.5v3h-7.5zM8.25 5.25h-3v16.5h13.5v-16.5h-3",
  close: "M6 6l12 12M18 6 6 18",
  code: "m8 6-6 6 6 6M16 6l6 6-6 6",
  collapse: "M9 4v5H4M15 4v5h5M9 20v-5H4M15 20v-5h5",
  columns: `${box(3, 4, 18, 16, 2)}M12 4v16`,
  commit: `${circle(12, 12, 3.75)}M1.5 12h6.75M15.75 12H22.5`,
  compare: "M3 7.5h15M13.5 3l4.5 4.5-4.5 4.5M21 16.5H6M10.5 12l-4.5 4.5 4.5 4.5",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  dashedCircle: "M12 3a9 9 0 0 1 9 9M21 12a9 9 0 0 1-9 9M12 21a9 9 0 0 1-9-9M3 12a9 9 0 0 1 9-9",
  download: "M12 3v12M7 10l5 5 5-5M4 20h16",
  drive: "M2 12h20M5 5h14l3 7v6H2v-6zM6 16h.01M10 16h.01",
  expand: "M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5",
  externalWindow: "M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5",
  eye: `M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z${circle(12, 12, 3)}`,
  eyeOff:
    "M3 3l18 18M10.6 5.1A10 10 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-3 3.9M6.6 6.6A17 17 0 0 0 2 12s3.5 7 10 7a10 10 0 0 0 5.4-1.6M9.9 9.9a3 3 0 0 0 4.2 4.2",
  file: "M5.25 2.25h9l4.5 4.5v15h-13.5zM14.25 2.25v4.5h4.5",
  filePlus: "M5.25 2.25h9l4.5 4.5v15h-13.5zM14.25 2.25v4.5h4.5M12 10.5v7.5M8.25 14.25h7.5",
  fileSearch: `M12.75 21.75h-7.5v-19.5h9l4.5 4.5v4.5M14.25 2.25v4.5h4.5${circle(15.75, 16.5, 3)}M18 18.75l3 3`,
  fileWarning: "M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9zM14 3v6h6M12 12v3M12 18h.01",
  folder: "M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z",
  folderGit: `M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z${circle(12, 13, 2)}M12 11V9M12 15v2`,
  folderOpen: "M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v1H7l-4 9zM3 19 7 10h16l-4 9z",
  folderPlus: "M2.25 6.75v12h19.5v-10.5H11.25L9 5.25H2.25zM12 10.5v6M9 13.5h6",
  gear: `${circle(12, 12, 3)}M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z`,
  globe: `${circle(12, 12, 9)}M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18`,
  house: "M3 11l9-7 9 7M5 10v10h14V10",
  key: `${circle(7.5, 15.5, 4.5)}M10.7 12.3 21 2M16 7l3 3M14 9l2 2`,
  laptop: "M4 5h16v11H4zM2 19h20",
  layers: "M12 3l9 5-9 5-9-5zM3 13l9 5 9-5",
  link: "M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1",
  loader: "M12 3a9 9 0 1 0 9 9",
  merge: "M6.75 3.75v16.5M6.75 7.5a9 9 0 0 0 9 9h1.5M17.25 14.25a2.25 2.25 0 1 0 0 4.5 2.25 2.25 0 0 0 0-4.5z",
  minus: "M5 12h14",
  monitor: "M3 4h18v12H3zM8 20h8M12 16v4",
  moon: "M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z",
  noteAdd: "M21 12a8 8 0 0 1-11.6 7.1L4 21l1.9-5.4A8 8 0 1 1 21 12zM13 9v6M10 12h6",
  panelBottom: "M3 4h18v16H3zM3 15h18",
  panelLeft: `${box(2.25, 3.75, 19.5, 16.5, 3)}M9 3.75v16.5`,
  panelRight: "M3 4h18v16H3zM15 4v16",
  pencil: "M15.75 3.75l4.5 4.5-12 12h-4.5v-4.5z",
  plug: "M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0zM12 17v4",
  plus: "M12 5v14M5 12h14",
  /** A shell prompt without a frame. */
  prompt: "m5 7 5 5-5 5M12 17h7",
  refresh: "M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5",
  resetArrow: "M4 12a8 8 0 1 0 2.3-5.7M4 4v5h5",
  save: "M5 3h11l3 3v13a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2zM7 3v5h8V3M7 21v-7h10v7",
  scissors: "M6 7.5a3 3 0 1 0 0-0.01M6 16.5a3 3 0 1 0 0 0.01M8.4 9.3L21 18M8.4 14.7L21 6",
  search: `${circle(11, 11, 7)}M20 20l-4-4`,
  server: "M3 4h18v7H3zM3 13h18v7H3zM7 7.5h.01M7 16.5h.01",
  shield: "M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z",
  sliders: "M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0M14 4v4M8 10v4M16 16v4",
  sparkles:
    "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 15l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z",
  sun: `${circle(12, 12, 4)}M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4`,
  tag: "M2.25 2.25h9l10.5 10.5-9 9-10.5-10.5zM7.5 6.3a1.2 1.2 0 1 0 0 2.4 1.2 1.2 0 0 0 0-2.4z",
  terminal: "M3 4h18v16H3zM7 9l3 3-3 3M13 15h4",
  trash: "M4 6h16M9 6V4h6v2M6 6l1 14h10l1-14",
  undo: "M3 7v6h6M3 13a9 9 0 1 0 3-7.7L3 8",
  warning: "M12 3 2 20h20zM12 10v4M12 17h.01",
} as const;

export type IconName = keyof typeof GLYPHS;

export interface IconProps {
  name: IconName;
  size?: number;
  style?: CSSProperties;
  className?: string;
}

export function Icon({ name, size = 14, style, className }: IconProps) {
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
      strokeDasharray={name === "dashedCircle" ? "3 3" : undefined}
    >
      <path d={GLYPHS[name]} />
    </svg>
  );
}
