// Line icons of the editor panes, drawn in the current text colour.

const base = { width: 14, height: 14, viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", strokeWidth: 2, strokeLinecap: "round", strokeLinejoin: "round", "aria-hidden": true } as const;

export const SaveIcon = () => (
  <svg {...base}>
    <path d="M5 3h11l3 3v13a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" />
    <path d="M7 3v5h8V3M7 21v-7h10v7" />
  </svg>
);
export const SplitIcon = () => (
  <svg {...base}>
    <rect x="3" y="4" width="18" height="16" rx="2" />
    <path d="M12 4v16" />
  </svg>
);
export const CrossIcon = () => (
  <svg {...base} width={12} height={12}>
    <path d="M6 6l12 12M18 6 6 18" />
  </svg>
);
export const WarningIcon = () => (
  <svg {...base}>
    <path d="M12 3 2 20h20z" />
    <path d="M12 10v4M12 17h.01" />
  </svg>
);
export const FileWarningIcon = () => (
  <svg {...base} width={28} height={28}>
    <path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z" />
    <path d="M14 3v6h6M12 12v3M12 18h.01" />
  </svg>
);
export const EyeIcon = () => (
  <svg {...base} width={12} height={12}>
    <path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z" />
    <circle cx="12" cy="12" r="3" />
  </svg>
);
export const CodeIcon = () => (
  <svg {...base} width={12} height={12}>
    <path d="m8 6-6 6 6 6M16 6l6 6-6 6" />
  </svg>
);
export const NoteAddIcon = () => (
  <svg {...base}>
    <path d="M21 12a8 8 0 0 1-11.6 7.1L4 21l1.9-5.4A8 8 0 1 1 21 12z" />
    <path d="M13 9v6M10 12h6" />
  </svg>
);
export const CheckCircleIcon = () => (
  <svg {...base} width={12} height={12}>
    <circle cx="12" cy="12" r="9" />
    <path d="m8 12 3 3 5-6" />
  </svg>
);
export const ReopenIcon = () => (
  <svg {...base} width={12} height={12}>
    <path d="M3 7v6h6" />
    <path d="M3 13a9 9 0 1 0 3-7.7L3 8" />
  </svg>
);
