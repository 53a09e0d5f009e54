import { describe, expect, it } from "vitest";
import {
  colorSchemes,
  editorThemeId,
  getThemeVariant,
  isColorSchemeId,
  schemeTokenNames,
  type ColorSchemeId,
  type ResolvedTheme,
} from "./colorSchemes";

// Values copied by hand from the design tables, a few per scheme and variant.
type Sample = {
  scheme: ColorSchemeId;
  theme: ResolvedTheme;
  cssVars: Record<string, string | undefined>;
  swatches: string[];
  rules: Record<string, string | undefined>; // token -> "FG[ on BG][ style]"
  colors: Record<string, string | undefined>;
  terminal: Record<string, string | undefined>;
};

const samples: Sample[] = [
  {
    scheme: "tahoe",
    theme: "dark",
    cssVars: { "--canvas-bg": undefined, "--accent": undefined },
    swatches: ["#1E1E20", "#D85A30", "#A3BE8C", "#8FBCBB", "#B48EAD"],
    rules: { "": "E8E6E1 on 1E1E20", keyword: "D85A30 bold", comment: "6D778F italic", tag: "81A1C1" },
    colors: { "editor.selectionBackground": "#3A3A44", "diffEditor.removedLineBackground": "#F851491F" },
    terminal: { selectionBackground: "rgba(216, 90, 48, 0.28)", brightCyan: "#76d7c4", cursor: "#d85a30" },
  },
  {
    scheme: "tahoe",
    theme: "light",
    cssVars: { "--glass-popover": undefined },
    swatches: ["#FAFAF8", "#AD3B1C", "#4C7A2F", "#227D74", "#8A4B96"],
    rules: { variable: "3A4A6B", "attribute.name": "A0571B", type: "227D74 bold" },
    colors: { "editor.lineHighlightBackground": "#EFEDE8", "diffEditor.insertedTextBackground": "#2EA04324" },
    terminal: { scrollbarSliderActiveBackground: "rgba(28, 27, 24, 0.48)", white: "#6f6e6a", brightWhite: "#1f2328" },
  },
  {
    scheme: "pycharm",
    theme: "dark",
    cssVars: {
      "--canvas-elevated": "#313335",
      "--accent-soft": "rgba(74, 136, 199, 0.20)",
      "--glass-titlebar": "rgba(49, 51, 53, 0.72)",
    },
    swatches: ["#2B2B2B", "#CC7832", "#6A8759", "#FFC66D", "#6897BB"],
    rules: {
      "constant.language": "CC7832 bold",
      "comment.doc": "629755 italic",
      regexp: "6A8759",
      "type.yaml": "CC7832",
    },
    colors: { "diffEditor.insertedTextBackground": "#29443688", "editorGutter.background": "#313335" },
    terminal: { scrollbarSliderHoverBackground: "rgba(255, 255, 255, 0.28)", cyan: "#299999", brightYellow: "#ffc66d" },
  },
  {
    scheme: "pycharm",
    theme: "light",
    cssVars: { "--text-secondary": "#5a5d6b", "--accent-hover": "#2563eb" },
    swatches: ["#FFFFFF", "#0033B3", "#067D17", "#00627A", "#1750EB"],
    rules: { "": "080808 on FFFFFF", "attribute.name": "174AD4", annotation: "9E880D", operator: undefined },
    colors: { "diffEditor.insertedLineBackground": "#E6F6EB", "editor.inactiveSelectionBackground": "#D3E6FA" },
    terminal: { red: "#cf222e", brightBlue: "#3574f0", scrollbarSliderBackground: "rgba(8, 8, 8, 0.16)" },
  },
  {
    scheme: "github",
    theme: "dark",
    cssVars: { "--canvas-subtle": "#21262d", "--glass-popover": "rgba(28, 33, 40, 0.88)" },
    swatches: ["#0D1117", "#FF7B72", "#A5D6FF", "#D2A8FF", "#79C0FF"],
    rules: { variable: "FFA657", keyword: "FF7B72", tag: "7EE787", storage: undefined },
    colors: { "editorCursor.foreground": "#2F81F7", "editor.inactiveSelectionBackground": undefined },
    terminal: { black: "#484f58", brightRed: "#ffa198", scrollbarSliderBackground: undefined },
  },
  {
    scheme: "github",
    theme: "light",
    cssVars: { "--accent": "#0969da", "--accent-soft": "rgba(9, 105, 218, 0.12)" },
    swatches: ["#FFFFFF", "#CF222E", "#0A3069", "#8250DF", "#0550AE"],
    rules: { type: "953800", tag: "116329", comment: "6E7781 italic" },
    colors: { "editorWidget.border": "#D0D7DE" },
    terminal: { background: "#fafaf8", cursor: "#c24e28", brightWhite: "#1f2328" },
  },
  {
    scheme: "catppuccin",
    theme: "dark",
    cssVars: { "--text-secondary": "#a6adc8", "--glass-sidebar": "rgba(24, 24, 37, 0.66)" },
    swatches: ["#1E1E2E", "#CBA6F7", "#A6E3A1", "#89B4FA", "#FAB387"],
    rules: { "attribute.name": "F5C2E7", tag: "89DCEB", number: "FAB387" },
    colors: { "editor.lineHighlightBackground": "#26273B", "editorWidget.background": "#242538" },
    terminal: { magenta: "#f5c2e7", brightMagenta: "#cba6f7", selectionBackground: "rgba(137, 180, 250, 0.28)" },
  },
  {
    scheme: "catppuccin",
    theme: "light",
    cssVars: { "--accent": "#8839ef", "--accent-hover": "#7287fd" },
    swatches: ["#EFF1F5", "#8839EF", "#40A02B", "#1E66F5", "#FE640B"],
    rules: { type: "DF8E1D", function: "1E66F5", tag: undefined },
    colors: { "editorCursor.foreground": "#DC8A78" },
    terminal: { background: "#eff1f5", foreground: "#4c4f69", cursorAccent: "#fafaf8", green: "#238636" },
  },
  {
    scheme: "solarized",
    theme: "dark",
    cssVars: { "--canvas-bg": "#002b36", "--glass-popover": "rgba(7, 54, 66, 0.92)" },
    swatches: ["#002B36", "#859900", "#2AA198", "#268BD2", "#D33682"],
    rules: { number: "D33682", type: "B58900", comment: "586E75 italic" },
    colors: { "editorCursor.foreground": "#D30102", "editor.selectionBackground": "#114A59" },
    terminal: { cursor: "#93a1a1", brightRed: "#cb4b16", brightWhite: "#fdf6e3" },
  },
  {
    scheme: "solarized",
    theme: "light",
    cssVars: { "--canvas-subtle": "#e4ddc8", "--accent-hover": "#2aa198" },
    swatches: ["#FDF6E3", "#859900", "#2AA198", "#268BD2", "#D33682"],
    rules: { "": "586E75 on FDF6E3", "entity.name.function": "268BD2" },
    colors: { "editorWidget.border": "#D3CCB7", "editorLineNumber.activeForeground": "#586E75" },
    terminal: { background: "#fdf6e3", foreground: "#586e75", cursorAccent: "#fafaf8" },
  },
];

function describeRule(rule: { foreground: string; background?: string; fontStyle?: string } | undefined) {
  if (!rule) return undefined;
  return [rule.foreground, rule.background ? `on ${rule.background}` : "", rule.fontStyle ?? ""]
    .filter(Boolean)
    .join(" ");
}

describe("colour schemes", () => {
  it("lists the five schemes in order with their names", () => {
    expect(colorSchemes.map((s) => [s.id, s.name])).toEqual([
      ["tahoe", "Lurvik Tahoe"],
      ["pycharm", "PyCharm Darcula"],
      ["github", "GitHub"],
      ["catppuccin", "Catppuccin"],
      ["solarized", "Solarized"],
    ]);
  });

  it.each(samples)("$scheme $theme matches the design tables", (sample) => {
    const variant = getThemeVariant(sample.scheme, sample.theme);
    for (const [token, value] of Object.entries(sample.cssVars)) {
      expect(variant.cssVars[token as (typeof schemeTokenNames)[number]], token).toBe(value);
    }
    expect(variant.swatches).toEqual(sample.swatches);
    for (const [token, value] of Object.entries(sample.rules)) {
      expect(describeRule(variant.editorTheme.rules.find((r) => r.token === token)), token).toBe(value);
    }
    for (const [id, value] of Object.entries(sample.colors)) {
      expect(variant.editorTheme.colors[id], id).toBe(value);
    }
    for (const [slot, value] of Object.entries(sample.terminal)) {
      expect((variant.terminalTheme as Record<string, string | undefined>)[slot], slot).toBe(value);
    }
    expect(variant.editorTheme.base).toBe(sample.theme === "dark" ? "vs-dark" : "vs");
  });

  it("keeps every variant's overrides within the thirteen tokens and the default scheme empty", () => {
    for (const scheme of colorSchemes) {
      for (const variant of [scheme.dark, scheme.light]) {
        for (const token of Object.keys(variant.cssVars)) {
          expect(schemeTokenNames as readonly string[]).toContain(token);
        }
        expect(variant.swatches.every((c) => /^#[0-9A-F]{6}$/.test(c))).toBe(true);
      }
    }
    expect(getThemeVariant("tahoe", "dark").cssVars).toEqual({});
    expect(getThemeVariant("tahoe", "light").cssVars).toEqual({});
    expect(Object.keys(getThemeVariant("pycharm", "dark").cssVars)).toEqual([...schemeTokenNames]);
  });

  it("falls back to the default scheme and to dark", () => {
    expect(getThemeVariant("nope", "light")).toBe(getThemeVariant("tahoe", "light"));
    expect(getThemeVariant("github", "anything")).toBe(colorSchemes[2].dark);
    expect(isColorSchemeId("solarized")).toBe(true);
    expect(isColorSchemeId("Solarized")).toBe(false);
    expect(isColorSchemeId(undefined)).toBe(false);
    expect(editorThemeId("dark")).toBe("lurvik-tahoe-dark");
    expect(editorThemeId("light", "pycharm")).toBe("lurvik-pycharm-light");
  });
});
