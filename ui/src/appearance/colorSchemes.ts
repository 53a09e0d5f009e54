// The five colour schemes, each with a dark and a light variant: page tokens, code editor
// theme, terminal colours and the preview swatches of the settings dialog.

import { platformWords } from "../shared/platformWords";

export type ColorSchemeId = "tahoe" | "pycharm" | "github" | "catppuccin" | "solarized";
export type ResolvedTheme = "dark" | "light";

export const schemeTokenNames = [
  "--canvas-bg",
  "--canvas-elevated",
  "--canvas-subtle",
  "--border-opaque",
  "--text-primary",
  "--text-secondary",
  "--text-tertiary",
  "--accent",
  "--accent-hover",
  "--accent-soft",
  "--glass-titlebar",
  "--glass-sidebar",
  "--glass-popover",
] as const;
export type SchemeTokenName = (typeof schemeTokenNames)[number];

export interface EditorThemeRule {
  token: string;
  foreground: string;
  background?: string;
  fontStyle?: "bold" | "italic";
}

export interface EditorThemeData {
  base: "vs-dark" | "vs";
  inherit: true;
  rules: EditorThemeRule[];
  colors: Record<string, string>;
}

export interface TerminalThemeColors {
  background?: string;
  foreground?: string;
  cursor?: string;
  cursorAccent?: string;
  selectionBackground?: string;
  scrollbarSliderBackground?: string;
  scrollbarSliderHoverBackground?: string;
  scrollbarSliderActiveBackground?: string;
  black?: string;
  red?: string;
  green?: string;
  yellow?: string;
  blue?: string;
  magenta?: string;
  cyan?: string;
  white?: string;
  brightBlack?: string;
  brightRed?: string;
  brightGreen?: string;
  brightYellow?: string;
  brightBlue?: string;
  brightMagenta?: string;
  brightCyan?: string;
  brightWhite?: string;
}

export interface ThemeVariant {
  cssVars: Partial<Record<SchemeTokenName, string>>;
  swatches: [string, string, string, string, string];
  editorTheme: EditorThemeData;
  terminalTheme: TerminalThemeColors;
}

export interface ColorScheme {
  id: ColorSchemeId;
  name: string;
  subtitle: string;
  dark: ThemeVariant;
  light: ThemeVariant;
}

// The light terminal colours of the default scheme, which three other light variants reuse.
const tahoeLightTerminal: TerminalThemeColors = {
  background: "#fafaf8",
  foreground: "#232227",
  cursor: "#c24e28",
  cursorAccent: "#fafaf8",
  selectionBackground: "rgba(194, 78, 40, 0.22)",
  scrollbarSliderBackground: "rgba(28, 27, 24, 0.20)",
  scrollbarSliderHoverBackground: "rgba(28, 27, 24, 0.36)",
  scrollbarSliderActiveBackground: "rgba(28, 27, 24, 0.48)",
  black: "#232227",
  red: "#c93b37",
  green: "#238636",
  yellow: "#b07411",
  blue: "#0969da",
  magenta: "#8250df",
  cyan: "#0e7c86",
  white: "#6f6e6a",
  brightBlack: "#575551",
  brightRed: "#cf222e",
  brightGreen: "#1a7f37",
  brightYellow: "#9a6700",
  brightBlue: "#218bff",
  brightMagenta: "#a475f9",
  brightCyan: "#1b7c83",
  brightWhite: "#1f2328",
};

const tahoe: ColorScheme = {
  id: "tahoe",
  name: "Lurvik Tahoe",
  // Named as the platform the page runs on names its glass.
  get subtitle() {
    return platformWords().defaultSchemeSubtitle;
  },
  dark: {
    cssVars: {},
    swatches: ["#1E1E20", "#D85A30", "#A3BE8C", "#8FBCBB", "#B48EAD"],
    editorTheme: {
      base: "vs-dark",
      inherit: true,
      rules: [
        { token: "", foreground: "E8E6E1", background: "1E1E20" },
        { token: "keyword", foreground: "D85A30", fontStyle: "bold" },
        { token: "keyword.control", foreground: "D85A30", fontStyle: "bold" },
        { token: "type", foreground: "8FBCBB", fontStyle: "bold" },
        { token: "type.identifier", foreground: "8FBCBB" },
        { token: "string", foreground: "A3BE8C" },
        { token: "number", foreground: "B48EAD" },
        { token: "comment", foreground: "6D778F", fontStyle: "italic" },
        { token: "variable", foreground: "D8DEE9" },
        { token: "identifier", foreground: "E8E6E1" },
        { token: "delimiter", foreground: "9A9893" },
        { token: "attribute.name", foreground: "D08770" },
        { token: "tag", foreground: "81A1C1" },
      ],
      colors: {
        "editor.background": "#1E1E20",
        "editor.foreground": "#E8E6E1",
        "editorCursor.foreground": "#D85A30",
        "editor.lineHighlightBackground": "#262629",
        "editor.selectionBackground": "#3A3A44",
        "editor.inactiveSelectionBackground": "#2F2F37",
        "editorLineNumber.foreground": "#6F6E6A",
        "editorLineNumber.activeForeground": "#E8E6E1",
        "editorGutter.background": "#1E1E20",
        "editorIndentGuide.background1": "#2E2E32",
        "editorIndentGuide.activeBackground1": "#44444A",
        "diffEditor.insertedTextBackground": "#3FB95029",
        "diffEditor.removedTextBackground": "#F8514929",
        "diffEditor.insertedLineBackground": "#3FB9501F",
        "diffEditor.removedLineBackground": "#F851491F",
        "editorWidget.background": "#262629",
        "editorWidget.border": "#363639",
      },
    },
    terminalTheme: {
      background: "#1e1e20",
      foreground: "#e8e6e1",
      cursor: "#d85a30",
      cursorAccent: "#1e1e20",
      selectionBackground: "rgba(216, 90, 48, 0.28)",
      scrollbarSliderBackground: "rgba(255, 255, 255, 0.16)",
      scrollbarSliderHoverBackground: "rgba(255, 255, 255, 0.30)",
      scrollbarSliderActiveBackground: "rgba(255, 255, 255, 0.42)",
      black: "#2a2a2d",
      red: "#f06a64",
      green: "#4cc366",
      yellow: "#e5a93c",
      blue: "#58a6ff",
      magenta: "#c297ff",
      cyan: "#56b6c2",
      white: "#e8e6e1",
      brightBlack: "#6f6e6a",
      brightRed: "#ff7b72",
      brightGreen: "#56d364",
      brightYellow: "#f2cc60",
      brightBlue: "#79c0ff",
      brightMagenta: "#d2a8ff",
      brightCyan: "#76d7c4",
      brightWhite: "#ffffff",
    },
  },
  light: {
    cssVars: {},
    swatches: ["#FAFAF8", "#AD3B1C", "#4C7A2F", "#227D74", "#8A4B96"],
    editorTheme: {
      base: "vs",
      inherit: true,
      rules: [
        { token: "", foreground: "232227", background: "FAFAF8" },
        { token: "keyword", foreground: "AD3B1C", fontStyle: "bold" },
        { token: "keyword.control", foreground: "AD3B1C", fontStyle: "bold" },
        { token: "type", foreground: "227D74", fontStyle: "bold" },
        { token: "type.identifier", foreground: "227D74" },
        { token: "string", foreground: "4C7A2F" },
        { token: "number", foreground: "8A4B96" },
        { token: "comment", foreground: "7E838D", fontStyle: "italic" },
        { token: "variable", foreground: "3A4A6B" },
        { token: "identifier", foreground: "232227" },
        { token: "delimiter", foreground: "6F6E6A" },
        { token: "attribute.name", foreground: "A0571B" },
        { token: "tag", foreground: "2E6FB0" },
      ],
      colors: {
        "editor.background": "#FAFAF8",
        "editor.foreground": "#232227",
        "editorCursor.foreground": "#C24E28",
        "editor.lineHighlightBackground": "#EFEDE8",
        "editor.selectionBackground": "#D6E3F0",
        "editor.inactiveSelectionBackground": "#E4ECF3",
        "editorLineNumber.foreground": "#9A9893",
        "editorLineNumber.activeForeground": "#232227",
        "editorGutter.background": "#FAFAF8",
        "editorIndentGuide.background1": "#E5E3DD",
        "editorIndentGuide.activeBackground1": "#C9C6BD",
        "diffEditor.insertedTextBackground": "#2EA04324",
        "diffEditor.removedTextBackground": "#DA363322",
        "diffEditor.insertedLineBackground": "#2EA0431C",
        "diffEditor.removedLineBackground": "#DA36331A",
        "editorWidget.background": "#F2F1ED",
        "editorWidget.border": "#D8D6D0",
      },
    },
    terminalTheme: tahoeLightTerminal,
  },
};

const pycharm: ColorScheme = {
  id: "pycharm",
  name: "PyCharm Darcula",
  subtitle: "Classic JetBrains Darcula & Light colors",
  dark: {
    cssVars: {
      "--canvas-bg": "#2b2b2b",
      "--canvas-elevated": "#313335",
      "--canvas-subtle": "#3c3f41",
      "--border-opaque": "#46494b",
      "--text-primary": "#a9b7c6",
      "--text-secondary": "#8c96a0",
      "--text-tertiary": "#606366",
      "--accent": "#4a88c7",
      "--accent-hover": "#589df6",
      "--accent-soft": "rgba(74, 136, 199, 0.20)",
      "--glass-titlebar": "rgba(49, 51, 53, 0.72)",
      "--glass-sidebar": "rgba(45, 47, 49, 0.66)",
      "--glass-popover": "rgba(54, 57, 59, 0.88)",
    },
    swatches: ["#2B2B2B", "#CC7832", "#6A8759", "#FFC66D", "#6897BB"],
    editorTheme: {
      base: "vs-dark",
      inherit: true,
      rules: [
        { token: "", foreground: "A9B7C6", background: "2B2B2B" },
        { token: "keyword", foreground: "CC7832", fontStyle: "bold" },
        { token: "keyword.control", foreground: "CC7832", fontStyle: "bold" },
        { token: "storage", foreground: "CC7832", fontStyle: "bold" },
        { token: "operator", foreground: "CC7832" },
        { token: "string", foreground: "6A8759" },
        { token: "string.quote", foreground: "6A8759" },
        { token: "string.key.json", foreground: "9876AA" },
        { token: "number", foreground: "6897BB" },
        { token: "constant.numeric", foreground: "6897BB" },
        { token: "constant.language", foreground: "CC7832", fontStyle: "bold" },
        { token: "function", foreground: "FFC66D" },
        { token: "entity.name.function", foreground: "FFC66D" },
        { token: "identifier.function", foreground: "FFC66D" },
        { token: "support.function", foreground: "FFC66D" },
        { token: "variable", foreground: "A9B7C6" },
        { token: "variable.other.property", foreground: "9876AA" },
        { token: "identifier.field", foreground: "9876AA" },
        { token: "attribute.name", foreground: "9876AA" },
        { token: "type", foreground: "A9B7C6" },
        { token: "type.identifier", foreground: "A9B7C6" },
        { token: "type.yaml", foreground: "CC7832" },
        { token: "annotation", foreground: "BBB529" },
        { token: "decorator", foreground: "BBB529" },
        { token: "tag", foreground: "E8BF6A" },
        { token: "comment", foreground: "808080", fontStyle: "italic" },
        { token: "comment.doc", foreground: "629755", fontStyle: "italic" },
        { token: "delimiter", foreground: "A9B7C6" },
        { token: "regexp", foreground: "6A8759" },
      ],
      colors: {
        "editor.background": "#2B2B2B",
        "editor.foreground": "#A9B7C6",
        "editorCursor.foreground": "#BBBBBB",
        "editor.lineHighlightBackground": "#323232",
        "editor.selectionBackground": "#214283",
        "editor.inactiveSelectionBackground": "#283652",
        "editorLineNumber.foreground": "#606366",
        "editorLineNumber.activeForeground": "#A4A3A3",
        "editorGutter.background": "#313335",
        "editorIndentGuide.background1": "#3B3B3B",
        "editorIndentGuide.activeBackground1": "#505254",
        "diffEditor.insertedTextBackground": "#29443688",
        "diffEditor.removedTextBackground": "#484A4A88",
        "diffEditor.insertedLineBackground": "#29443666",
        "diffEditor.removedLineBackground": "#484A4A66",
        "editorWidget.background": "#3C3F41",
        "editorWidget.border": "#515457",
      },
    },
    terminalTheme: {
      background: "#2b2b2b",
      foreground: "#a9b7c6",
      cursor: "#bbbbbb",
      cursorAccent: "#2b2b2b",
      selectionBackground: "#214283",
      scrollbarSliderBackground: "rgba(255, 255, 255, 0.16)",
      scrollbarSliderHoverBackground: "rgba(255, 255, 255, 0.28)",
      scrollbarSliderActiveBackground: "rgba(255, 255, 255, 0.40)",
      black: "#2b2b2b",
      red: "#ff6b68",
      green: "#a8c023",
      yellow: "#d6bf55",
      blue: "#5394ec",
      magenta: "#ae8abe",
      cyan: "#299999",
      white: "#a9b7c6",
      brightBlack: "#606366",
      brightRed: "#ff8785",
      brightGreen: "#c0da3b",
      brightYellow: "#ffc66d",
      brightBlue: "#70aeff",
      brightMagenta: "#c7a4d6",
      brightCyan: "#45bebe",
      brightWhite: "#ffffff",
    },
  },
  light: {
    cssVars: {
      "--canvas-bg": "#ffffff",
      "--canvas-elevated": "#f7f8fa",
      "--canvas-subtle": "#ebecf0",
      "--border-opaque": "#d3d5db",
      "--text-primary": "#080808",
      "--text-secondary": "#5a5d6b",
      "--text-tertiary": "#8c909c",
      "--accent": "#3574f0",
      "--accent-hover": "#2563eb",
      "--accent-soft": "rgba(53, 116, 240, 0.14)",
      "--glass-titlebar": "rgba(247, 248, 250, 0.78)",
      "--glass-sidebar": "rgba(243, 244, 247, 0.72)",
      "--glass-popover": "rgba(255, 255, 255, 0.90)",
    },
    swatches: ["#FFFFFF", "#0033B3", "#067D17", "#00627A", "#1750EB"],
    editorTheme: {
      base: "vs",
      inherit: true,
      rules: [
        { token: "", foreground: "080808", background: "FFFFFF" },
        { token: "keyword", foreground: "0033B3", fontStyle: "bold" },
        { token: "keyword.control", foreground: "0033B3", fontStyle: "bold" },
        { token: "storage", foreground: "0033B3", fontStyle: "bold" },
        { token: "string", foreground: "067D17" },
        { token: "string.key.json", foreground: "871094" },
        { token: "number", foreground: "1750EB" },
        { token: "function", foreground: "00627A" },
        { token: "entity.name.function", foreground: "00627A" },
        { token: "variable.other.property", foreground: "871094" },
        { token: "attribute.name", foreground: "174AD4" },
        { token: "annotation", foreground: "9E880D" },
        { token: "tag", foreground: "0033B3" },
        { token: "comment", foreground: "8C8C8C", fontStyle: "italic" },
        { token: "comment.doc", foreground: "8C8C8C", fontStyle: "italic" },
      ],
      colors: {
        "editor.background": "#FFFFFF",
        "editor.foreground": "#080808",
        "editorCursor.foreground": "#000000",
        "editor.lineHighlightBackground": "#F5F8FE",
        "editor.selectionBackground": "#A6D2FF",
        "editor.inactiveSelectionBackground": "#D3E6FA",
        "editorLineNumber.foreground": "#AEB3C2",
        "editorLineNumber.activeForeground": "#080808",
        "editorGutter.background": "#F7F8FA",
        "editorIndentGuide.background1": "#EBECF0",
        "editorIndentGuide.activeBackground1": "#C9CCD6",
        "diffEditor.insertedTextBackground": "#BEE6C888",
        "diffEditor.removedTextBackground": "#F3CBCB88",
        "diffEditor.insertedLineBackground": "#E6F6EB",
        "diffEditor.removedLineBackground": "#FBEAEA",
        "editorWidget.background": "#F7F8FA",
        "editorWidget.border": "#D3D5DB",
      },
    },
    terminalTheme: {
      background: "#ffffff",
      foreground: "#080808",
      cursor: "#000000",
      cursorAccent: "#ffffff",
      selectionBackground: "#a6d2ff",
      scrollbarSliderBackground: "rgba(8, 8, 8, 0.16)",
      scrollbarSliderHoverBackground: "rgba(8, 8, 8, 0.28)",
      scrollbarSliderActiveBackground: "rgba(8, 8, 8, 0.40)",
      black: "#080808",
      red: "#cf222e",
      green: "#067d17",
      yellow: "#9e880d",
      blue: "#0033b3",
      magenta: "#871094",
      cyan: "#00627a",
      white: "#5a5d6b",
      brightBlack: "#8c909c",
      brightRed: "#e03e4b",
      brightGreen: "#149a27",
      brightYellow: "#b89f11",
      brightBlue: "#3574f0",
      brightMagenta: "#ab28b8",
      brightCyan: "#0082a1",
      brightWhite: "#ffffff",
    },
  },
};

const github: ColorScheme = {
  id: "github",
  name: "GitHub",
  subtitle: "High-contrast GitHub Dark & Light",
  dark: {
    cssVars: {
      "--canvas-bg": "#0d1117",
      "--canvas-elevated": "#161b22",
      "--canvas-subtle": "#21262d",
      "--border-opaque": "#30363d",
      "--text-primary": "#e6edf3",
      "--text-secondary": "#8d96a0",
      "--text-tertiary": "#6e7681",
      "--accent": "#2f81f7",
      "--accent-hover": "#58a6ff",
      "--accent-soft": "rgba(47, 129, 247, 0.18)",
      "--glass-titlebar": "rgba(22, 27, 34, 0.72)",
      "--glass-sidebar": "rgba(22, 27, 34, 0.62)",
      "--glass-popover": "rgba(28, 33, 40, 0.88)",
    },
    swatches: ["#0D1117", "#FF7B72", "#A5D6FF", "#D2A8FF", "#79C0FF"],
    editorTheme: {
      base: "vs-dark",
      inherit: true,
      rules: [
        { token: "", foreground: "E6EDF3", background: "0D1117" },
        { token: "keyword", foreground: "FF7B72" },
        { token: "keyword.control", foreground: "FF7B72" },
        { token: "string", foreground: "A5D6FF" },
        { token: "number", foreground: "79C0FF" },
        { token: "function", foreground: "D2A8FF" },
        { token: "entity.name.function", foreground: "D2A8FF" },
        { token: "variable", foreground: "FFA657" },
        { token: "attribute.name", foreground: "79C0FF" },
        { token: "type", foreground: "FFA657" },
        { token: "tag", foreground: "7EE787" },
        { token: "comment", foreground: "8B949E", fontStyle: "italic" },
      ],
      colors: {
        "editor.background": "#0D1117",
        "editor.foreground": "#E6EDF3",
        "editorCursor.foreground": "#2F81F7",
        "editor.lineHighlightBackground": "#161B22",
        "editor.selectionBackground": "#264F78",
        "editorLineNumber.foreground": "#6E7681",
        "editorLineNumber.activeForeground": "#E6EDF3",
        "editorGutter.background": "#0D1117",
        "editorWidget.background": "#161B22",
        "editorWidget.border": "#30363D",
      },
    },
    terminalTheme: {
      background: "#0d1117",
      foreground: "#e6edf3",
      cursor: "#2f81f7",
      cursorAccent: "#0d1117",
      selectionBackground: "rgba(47, 129, 247, 0.28)",
      black: "#484f58",
      red: "#ff7b72",
      green: "#3fb950",
      yellow: "#d29922",
      blue: "#58a6ff",
      magenta: "#bc8cff",
      cyan: "#39c5cf",
      white: "#b1bac4",
      brightBlack: "#6e7681",
      brightRed: "#ffa198",
      brightGreen: "#56d364",
      brightYellow: "#e3b341",
      brightBlue: "#79c0ff",
      brightMagenta: "#d2a8ff",
      brightCyan: "#56d4dd",
      brightWhite: "#ffffff",
    },
  },
  light: {
    cssVars: {
      "--canvas-bg": "#ffffff",
      "--canvas-elevated": "#f6f8fa",
      "--canvas-subtle": "#eaeef2",
      "--border-opaque": "#d0d7de",
      "--text-primary": "#1f2328",
      "--text-secondary": "#656d76",
      "--text-tertiary": "#8c959f",
      "--accent": "#0969da",
      "--accent-hover": "#0550ae",
      "--accent-soft": "rgba(9, 105, 218, 0.12)",
      "--glass-titlebar": "rgba(246, 248, 250, 0.78)",
      "--glass-sidebar": "rgba(246, 248, 250, 0.68)",
      "--glass-popover": "rgba(255, 255, 255, 0.90)",
    },
    swatches: ["#FFFFFF", "#CF222E", "#0A3069", "#8250DF", "#0550AE"],
    editorTheme: {
      base: "vs",
      inherit: true,
      rules: [
        { token: "", foreground: "1F2328", background: "FFFFFF" },
        { token: "keyword", foreground: "CF222E" },
        { token: "keyword.control", foreground: "CF222E" },
        { token: "string", foreground: "0A3069" },
        { token: "number", foreground: "0550AE" },
        { token: "function", foreground: "8250DF" },
        { token: "entity.name.function", foreground: "8250DF" },
        { token: "type", foreground: "953800" },
        { token: "tag", foreground: "116329" },
        { token: "comment", foreground: "6E7781", fontStyle: "italic" },
      ],
      colors: {
        "editor.background": "#FFFFFF",
        "editor.foreground": "#1F2328",
        "editorCursor.foreground": "#0969DA",
        "editor.lineHighlightBackground": "#F6F8FA",
        "editor.selectionBackground": "#BBDFFF",
        "editorLineNumber.foreground": "#8C959F",
        "editorLineNumber.activeForeground": "#1F2328",
        "editorGutter.background": "#FFFFFF",
        "editorWidget.background": "#F6F8FA",
        "editorWidget.border": "#D0D7DE",
      },
    },
    terminalTheme: tahoeLightTerminal,
  },
};

const catppuccin: ColorScheme = {
  id: "catppuccin",
  name: "Catppuccin",
  subtitle: "Soothing pastel Mocha & Latte",
  dark: {
    cssVars: {
      "--canvas-bg": "#1e1e2e",
      "--canvas-elevated": "#242538",
      "--canvas-subtle": "#313244",
      "--border-opaque": "#45475a",
      "--text-primary": "#cdd6f4",
      "--text-secondary": "#a6adc8",
      "--text-tertiary": "#6c7086",
      "--accent": "#cba6f7",
      "--accent-hover": "#b4befe",
      "--accent-soft": "rgba(203, 166, 247, 0.16)",
      "--glass-titlebar": "rgba(30, 30, 46, 0.70)",
      "--glass-sidebar": "rgba(24, 24, 37, 0.66)",
      "--glass-popover": "rgba(36, 37, 56, 0.88)",
    },
    swatches: ["#1E1E2E", "#CBA6F7", "#A6E3A1", "#89B4FA", "#FAB387"],
    editorTheme: {
      base: "vs-dark",
      inherit: true,
      rules: [
        { token: "", foreground: "CDD6F4", background: "1E1E2E" },
        { token: "keyword", foreground: "CBA6F7" },
        { token: "keyword.control", foreground: "CBA6F7" },
        { token: "string", foreground: "A6E3A1" },
        { token: "number", foreground: "FAB387" },
        { token: "function", foreground: "89B4FA" },
        { token: "entity.name.function", foreground: "89B4FA" },
        { token: "attribute.name", foreground: "F5C2E7" },
        { token: "type", foreground: "F9E2AF" },
        { token: "tag", foreground: "89DCEB" },
        { token: "comment", foreground: "6C7086", fontStyle: "italic" },
      ],
      colors: {
        "editor.background": "#1E1E2E",
        "editor.foreground": "#CDD6F4",
        "editorCursor.foreground": "#F5E0DC",
        "editor.lineHighlightBackground": "#26273B",
        "editor.selectionBackground": "#45475A",
        "editorLineNumber.foreground": "#6C7086",
        "editorLineNumber.activeForeground": "#B4BEFE",
        "editorGutter.background": "#1E1E2E",
        "editorWidget.background": "#242538",
        "editorWidget.border": "#45475A",
      },
    },
    terminalTheme: {
      background: "#1e1e2e",
      foreground: "#cdd6f4",
      cursor: "#f5e0dc",
      cursorAccent: "#1e1e2e",
      selectionBackground: "rgba(137, 180, 250, 0.28)",
      black: "#45475a",
      red: "#f38ba8",
      green: "#a6e3a1",
      yellow: "#f9e2af",
      blue: "#89b4fa",
      magenta: "#f5c2e7",
      cyan: "#94e2d5",
      white: "#bac2de",
      brightBlack: "#585b70",
      brightRed: "#f38ba8",
      brightGreen: "#a6e3a1",
      brightYellow: "#f9e2af",
      brightBlue: "#89b4fa",
      brightMagenta: "#cba6f7",
      brightCyan: "#89dceb",
      brightWhite: "#ffffff",
    },
  },
  light: {
    cssVars: {
      "--canvas-bg": "#eff1f5",
      "--canvas-elevated": "#e6e9ef",
      "--canvas-subtle": "#dce0e8",
      "--border-opaque": "#bcc0cc",
      "--text-primary": "#4c4f69",
      "--text-secondary": "#6c6f85",
      "--text-tertiary": "#9ca0b0",
      "--accent": "#8839ef",
      "--accent-hover": "#7287fd",
      "--accent-soft": "rgba(136, 57, 239, 0.14)",
      "--glass-titlebar": "rgba(239, 241, 245, 0.78)",
      "--glass-sidebar": "rgba(230, 233, 239, 0.70)",
      "--glass-popover": "rgba(239, 241, 245, 0.90)",
    },
    swatches: ["#EFF1F5", "#8839EF", "#40A02B", "#1E66F5", "#FE640B"],
    editorTheme: {
      base: "vs",
      inherit: true,
      rules: [
        { token: "", foreground: "4C4F69", background: "EFF1F5" },
        { token: "keyword", foreground: "8839EF" },
        { token: "keyword.control", foreground: "8839EF" },
        { token: "string", foreground: "40A02B" },
        { token: "number", foreground: "FE640B" },
        { token: "function", foreground: "1E66F5" },
        { token: "entity.name.function", foreground: "1E66F5" },
        { token: "type", foreground: "DF8E1D" },
        { token: "comment", foreground: "8C8FA1", fontStyle: "italic" },
      ],
      colors: {
        "editor.background": "#EFF1F5",
        "editor.foreground": "#4C4F69",
        "editorCursor.foreground": "#DC8A78",
        "editor.lineHighlightBackground": "#E6E9EF",
        "editor.selectionBackground": "#BCC0CC",
        "editorLineNumber.foreground": "#8C8FA1",
        "editorLineNumber.activeForeground": "#4C4F69",
        "editorGutter.background": "#EFF1F5",
        "editorWidget.background": "#E6E9EF",
        "editorWidget.border": "#BCC0CC",
      },
    },
    terminalTheme: { ...tahoeLightTerminal, background: "#eff1f5", foreground: "#4c4f69" },
  },
};

const solarized: ColorScheme = {
  id: "solarized",
  name: "Solarized",
  subtitle: "Ethan Schoonover's precision contrast palette",
  dark: {
    cssVars: {
      "--canvas-bg": "#002b36",
      "--canvas-elevated": "#073642",
      "--canvas-subtle": "#0c4352",
      "--border-opaque": "#18505f",
      "--text-primary": "#93a1a1",
      "--text-secondary": "#839496",
      "--text-tertiary": "#586e75",
      "--accent": "#268bd2",
      "--accent-hover": "#2aa198",
      "--accent-soft": "rgba(38, 139, 210, 0.20)",
      "--glass-titlebar": "rgba(7, 54, 66, 0.78)",
      "--glass-sidebar": "rgba(7, 54, 66, 0.70)",
      "--glass-popover": "rgba(7, 54, 66, 0.92)",
    },
    swatches: ["#002B36", "#859900", "#2AA198", "#268BD2", "#D33682"],
    editorTheme: {
      base: "vs-dark",
      inherit: true,
      rules: [
        { token: "", foreground: "93A1A1", background: "002B36" },
        { token: "keyword", foreground: "859900" },
        { token: "keyword.control", foreground: "859900" },
        { token: "string", foreground: "2AA198" },
        { token: "number", foreground: "D33682" },
        { token: "function", foreground: "268BD2" },
        { token: "entity.name.function", foreground: "268BD2" },
        { token: "type", foreground: "B58900" },
        { token: "comment", foreground: "586E75", fontStyle: "italic" },
      ],
      colors: {
        "editor.background": "#002B36",
        "editor.foreground": "#93A1A1",
        "editorCursor.foreground": "#D30102",
        "editor.lineHighlightBackground": "#073642",
        "editor.selectionBackground": "#114A59",
        "editorLineNumber.foreground": "#586E75",
        "editorLineNumber.activeForeground": "#93A1A1",
        "editorGutter.background": "#002B36",
        "editorWidget.background": "#073642",
        "editorWidget.border": "#18505F",
      },
    },
    terminalTheme: {
      background: "#002b36",
      foreground: "#93a1a1",
      cursor: "#93a1a1",
      cursorAccent: "#002b36",
      selectionBackground: "#073642",
      black: "#073642",
      red: "#dc322f",
      green: "#859900",
      yellow: "#b58900",
      blue: "#268bd2",
      magenta: "#d33682",
      cyan: "#2aa198",
      white: "#eee8d5",
      brightBlack: "#586e75",
      brightRed: "#cb4b16",
      brightGreen: "#859900",
      brightYellow: "#b58900",
      brightBlue: "#268bd2",
      brightMagenta: "#6c71c4",
      brightCyan: "#2aa198",
      brightWhite: "#fdf6e3",
    },
  },
  light: {
    cssVars: {
      "--canvas-bg": "#fdf6e3",
      "--canvas-elevated": "#eee8d5",
      "--canvas-subtle": "#e4ddc8",
      "--border-opaque": "#d3ccb7",
      "--text-primary": "#586e75",
      "--text-secondary": "#657b83",
      "--text-tertiary": "#93a1a1",
      "--accent": "#268bd2",
      "--accent-hover": "#2aa198",
      "--accent-soft": "rgba(38, 139, 210, 0.14)",
      "--glass-titlebar": "rgba(238, 232, 213, 0.78)",
      "--glass-sidebar": "rgba(238, 232, 213, 0.70)",
      "--glass-popover": "rgba(253, 246, 227, 0.92)",
    },
    swatches: ["#FDF6E3", "#859900", "#2AA198", "#268BD2", "#D33682"],
    editorTheme: {
      base: "vs",
      inherit: true,
      rules: [
        { token: "", foreground: "586E75", background: "FDF6E3" },
        { token: "keyword", foreground: "859900" },
        { token: "keyword.control", foreground: "859900" },
        { token: "string", foreground: "2AA198" },
        { token: "number", foreground: "D33682" },
        { token: "function", foreground: "268BD2" },
        { token: "entity.name.function", foreground: "268BD2" },
        { token: "type", foreground: "B58900" },
        { token: "comment", foreground: "93A1A1", fontStyle: "italic" },
      ],
      colors: {
        "editor.background": "#FDF6E3",
        "editor.foreground": "#586E75",
        "editorCursor.foreground": "#657B83",
        "editor.lineHighlightBackground": "#EEE8D5",
        "editor.selectionBackground": "#D8D1BE",
        "editorLineNumber.foreground": "#93A1A1",
        "editorLineNumber.activeForeground": "#586E75",
        "editorGutter.background": "#FDF6E3",
        "editorWidget.background": "#EEE8D5",
        "editorWidget.border": "#D3CCB7",
      },
    },
    terminalTheme: { ...tahoeLightTerminal, background: "#fdf6e3", foreground: "#586e75" },
  },
};
export const colorSchemes: readonly ColorScheme[] = [tahoe, pycharm, github, catppuccin, solarized];

const schemesById = new Map<string, ColorScheme>(colorSchemes.map((scheme) => [scheme.id, scheme]));

export function isColorSchemeId(value: unknown): value is ColorSchemeId {
  return typeof value === "string" && schemesById.has(value);
}

/** The variant of the scheme (the default scheme for an unknown id) for the theme. */
export function getThemeVariant(schemeId: string, theme: string): ThemeVariant {
  const scheme = schemesById.get(schemeId) ?? tahoe;
  return theme === "light" ? scheme.light : scheme.dark;
}

export function editorThemeId(theme: ResolvedTheme, schemeId: ColorSchemeId = "tahoe"): string {
  return `lurvik-${schemeId}-${theme}`;
}
