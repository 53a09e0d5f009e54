import type { CSSProperties } from "react";

// Small stroked glyphs drawn on a 16-unit grid; any glyph serves each role.
const GLYPHS = {
  chevronRight: "M6 4l4 4-4 4",
  chevronDown: "M4 6l4 4 4-4",
  folder: "M1.5 4.5v8h13v-7H7.5L6 3.5H1.5z",
  folderOpen: "M1.5 12.5v-9H6l1.5 1.5h6v2M1.5 12.5l2-5.5h11l-2 5.5z",
  folderPlus: "M1.5 4.5v8h13v-7H7.5L6 3.5H1.5zM8 7v4M6 9h4",
  file: "M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3",
  filePlus: "M3.5 1.5h6l3 3v10h-9zM9.5 1.5v3h3M8 7v5M5.5 9.5h5",
  search: "M7 2.5a4.5 4.5 0 1 0 0 9 4.5 4.5 0 0 0 0-9zM10.3 10.3l3.5 3.5",
  eye: "M1 8s2.5-4.5 7-4.5S15 8 15 8s-2.5 4.5-7 4.5S1 8 1 8zM8 6a2 2 0 1 0 0 4 2 2 0 0 0 0-4z",
  eyeOff: "M1 8s2.5-4.5 7-4.5S15 8 15 8s-2.5 4.5-7 4.5S1 8 1 8zM2 2l12 12",
  refresh: "M13.5 8a5.5 5.5 0 1 1-1.6-3.9M13.5 2.5v3h-3",
  clipboard: "M5.5 2.5h5v2h-5zM5.5 3.5h-2v11h9v-11h-2",
  terminal: "M1.5 2.5h13v11h-13zM4 6l2.5 2L4 10M8 10.5h4",
  columns: "M1.5 2.5h13v11h-13zM8 2.5v11",
  compare: "M2 5h10M9 2l3 3-3 3M14 11H4M7 8l-3 3 3 3",
  plus: "M8 3v10M3 8h10",
  minus: "M3 8h10",
  copy: "M5.5 5.5h8v8h-8zM10.5 5.5v-3h-8v8h3",
  scissors: "M4 5a2 2 0 1 0 0-.01M4 11a2 2 0 1 0 0 .01M5.6 6.2L14 12M5.6 9.8L14 4",
  pencil: "M10.5 2.5l3 3-8 8h-3v-3z",
  trash: "M2.5 4h11M6 4V2.5h4V4M4 4l.8 10h6.4L12 4",
  branch: "M4.5 2.5v11M4.5 10a3 3 0 0 0 3-3h1a3 3 0 0 0 3-3M11.5 2.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3z",
  tag: "M1.5 1.5h6l7 7-6 6-7-7zM5 4.2a.8.8 0 1 0 0 1.6.8.8 0 0 0 0-1.6z",
  merge: "M4.5 2.5v11M4.5 5a6 6 0 0 0 6 6h1M11.5 9.5a1.5 1.5 0 1 0 0 3 1.5 1.5 0 0 0 0-3z",
  dashedCircle: "M8 2a6 6 0 0 1 6 6M14 8a6 6 0 0 1-6 6M8 14a6 6 0 0 1-6-6M2 8a6 6 0 0 1 6-6",
} as const;

export type IconName = keyof typeof GLYPHS;

export function Icon(props: { name: IconName; size?: number; style?: CSSProperties; className?: string }) {
  const { name, size = 14, style, className } = props;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.4}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      style={{ flex: "none", ...style }}
      strokeDasharray={name === "dashedCircle" ? "2 2" : undefined}
    >
      <path d={GLYPHS[name]} />
    </svg>
  );
}
