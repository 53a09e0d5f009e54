// Small line icons drawn in the current text colour.

const base = { width: 14, height: 14, viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", strokeWidth: 2, strokeLinecap: "round", strokeLinejoin: "round" } as const;

export const KeyIcon = () => (
  <svg {...base} width={20} height={20} aria-hidden="true">
    <circle cx="7.5" cy="15.5" r="4.5" />
    <path d="M10.7 12.3 21 2M16 7l3 3M14 9l2 2" />
  </svg>
);
export const LaptopIcon = () => (
  <svg {...base} aria-hidden="true">
    <rect x="4" y="5" width="16" height="11" rx="1" />
    <path d="M2 19h20" />
  </svg>
);
export const GlobeIcon = () => (
  <svg {...base} aria-hidden="true">
    <circle cx="12" cy="12" r="9" />
    <path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" />
  </svg>
);
export const FolderOpenIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v1H7l-4 9z" />
    <path d="M3 19 7 10h16l-4 9z" />
  </svg>
);
export const UndoIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M3 7v6h6" />
    <path d="M3 13a9 9 0 1 0 3-7.7L3 8" />
  </svg>
);
export const CloseIcon = () => (
  <svg {...base} aria-hidden="true">
    <path d="M6 6l12 12M18 6 6 18" />
  </svg>
);
