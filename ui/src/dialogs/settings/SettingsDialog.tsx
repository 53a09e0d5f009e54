import type { ReactNode } from "react";
import { colorSchemes } from "../../appearance/colorSchemes";
import type { Bridge } from "../../bridge/bridge";
import {
  DEFAULT_FONT_SIZE,
  useSettingsStore,
  type AppearanceMode,
  type LineNumbersStyle,
  type TabSize,
} from "../../stores/settingsStore";
import { useTerminalStore, type DockPosition } from "../../terminal/terminalStore";
import { Icon, type IconName } from "../../shared/Icon";
import { ModalFrame, ModalHeader } from "../ModalFrame";
import { Switch } from "../Switch";
import { keyLabel, withKey } from "../../shared/keyBindings";
import { quietly } from "../../shared/quietly";

interface Choice<T> {
  value: T;
  label: string;
  icon?: IconName;
}

function Segmented<T extends string | number>({
  label,
  choices,
  value,
  onChoose,
}: {
  label: string;
  choices: Choice<T>[];
  value: T;
  onChoose: (value: T) => void;
}) {
  return (
    <div className="modal-segmented" role="group" aria-label={label}>
      {choices.map((choice) => (
        <button
          key={String(choice.value)}
          type="button"
          aria-pressed={choice.value === value}
          className={`modal-segment ${choice.value === value ? "selected" : ""}`}
          onClick={() => onChoose(choice.value)}
        >
          {choice.icon ? <Icon name={choice.icon} size={13} /> : null}
          {choice.label}
        </button>
      ))}
    </div>
  );
}

function SettingRow({ label, description, children }: { label: string; description: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <div className="settings-row-label">{label}</div>
        <div className="settings-row-description">{description}</div>
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

const MODES: Choice<AppearanceMode>[] = [
  { value: "system", label: "System", icon: "monitor" },
  { value: "light", label: "Light", icon: "sun" },
  { value: "dark", label: "Dark", icon: "moon" },
];
const TAB_SIZES: Choice<TabSize>[] = [2, 4, 8].map((n) => ({ value: n as TabSize, label: String(n) }));
const LINE_NUMBERS: Choice<LineNumbersStyle>[] = [
  { value: "on", label: "Standard" },
  { value: "relative", label: "Relative" },
];
const DOCK_POSITIONS: Choice<DockPosition>[] = [
  { value: "bottom", label: "Bottom", icon: "panelBottom" },
  { value: "right", label: "Right", icon: "panelRight" },
];

/** The preferences; every control takes effect at once through the store it calls. */
export function SettingsDialog({ bridge }: { bridge: Bridge }) {
  const settings = useSettingsStore();
  const dockPosition = useTerminalStore((s) => s.dockPosition);
  const setDockPosition = useTerminalStore((s) => s.setDockPosition);
  if (!settings.settingsOpen) return null;
  const close = () => settings.setSettingsOpen(false);

  return (
    <ModalFrame label="Lurvik Settings" onClose={close} maxWidth={560} className="settings-panel">
      <ModalHeader
        icon="sliders"
        ruled
        title="Settings"
        subtitle="Color themes, editor preferences, and terminal layout."
        closeLabel="Close settings"
        onClose={close}
      />

      <section className="settings-section">
        <h3 className="settings-section-title">Appearance</h3>
        <Segmented
          label="Appearance"
          choices={MODES}
          value={settings.mode}
          onChoose={(mode) => quietly(settings.setMode(mode, bridge))}
        />
      </section>

      <section className="settings-section">
        <div className="settings-section-head">
          <h3 className="settings-section-title">Color Theme</h3>
          <span className="settings-caption">Applies to the interface, the code editor and the terminal</span>
        </div>
        <div className="settings-schemes">
          {colorSchemes.map((scheme) => {
            const selected = scheme.id === settings.colorScheme;
            const variant = settings.resolvedTheme === "light" ? scheme.light : scheme.dark;
            return (
              <button
                key={scheme.id}
                type="button"
                aria-pressed={selected}
                className={`settings-scheme ${selected ? "selected" : ""}`}
                onClick={() => settings.setColorScheme(scheme.id)}
              >
                <span className="settings-scheme-text">
                  <span className="settings-scheme-name">
                    {scheme.name}
                    {selected ? <Icon name="check" size={12} className="settings-scheme-check" /> : null}
                  </span>
                  <span className="settings-scheme-subtitle">{scheme.subtitle}</span>
                </span>
                <span className="settings-swatches" data-testid={`swatches-${scheme.id}`}>
                  {variant.swatches.map((colour, index) => (
                    <span key={index} className="settings-swatch" style={{ background: colour }} data-colour={colour} />
                  ))}
                </span>
              </button>
            );
          })}
        </div>
      </section>

      <section className="settings-section">
        <h3 className="settings-section-title">Editor</h3>
        <SettingRow
          label="Font Size"
          description={`Code editor and integrated terminal font size (${keyLabel("font_bigger")} / ${keyLabel("font_smaller")})`}
        >
          <div className="settings-stepper">
            <button
              type="button"
              className="modal-icon-button"
              aria-label="Decrease font size"
              onClick={() => settings.stepFontSize(-1)}
            >
              <Icon name="minus" />
            </button>
            <span className="settings-stepper-value" data-testid="font-size-value">
              {settings.fontSize}px
            </span>
            <button
              type="button"
              className="modal-icon-button"
              aria-label="Increase font size"
              onClick={() => settings.stepFontSize(1)}
            >
              <Icon name="plus" />
            </button>
            {settings.fontSize !== DEFAULT_FONT_SIZE ? (
              <button
                type="button"
                className="modal-icon-button"
                aria-label="Reset font size"
                title={withKey("Reset to 13px", "font_reset")}
                onClick={() => settings.resetFontSize()}
              >
                <Icon name="resetArrow" />
              </button>
            ) : null}
          </div>
        </SettingRow>
        <SettingRow label="Tab Size" description="Spaces per indentation level">
          <Segmented
            label="Tab Size"
            choices={TAB_SIZES}
            value={settings.tabSize}
            onChoose={(size) => settings.setTabSize(size)}
          />
        </SettingRow>
        <SettingRow label="Line Numbers" description="Standard or Vim-style relative numbering">
          <Segmented
            label="Line Numbers"
            choices={LINE_NUMBERS}
            value={settings.lineNumbers}
            onChoose={(style) => settings.setLineNumbers(style)}
          />
        </SettingRow>
        <SettingRow label="Word Wrap" description="Wrap long lines in Code editors">
          <Switch
            label="Word Wrap"
            on={settings.wordWrap === "on"}
            onToggle={() => settings.setWordWrap(settings.wordWrap === "on" ? "off" : "on")}
          />
        </SettingRow>
        <SettingRow label="Minimap" description="Show code overview strip on the right edge">
          <Switch label="Minimap" on={settings.minimap} onToggle={() => settings.setMinimap(!settings.minimap)} />
        </SettingRow>
      </section>

      <section className="settings-section settings-section-ruled">
        <SettingRow
          label="Terminal Dock Position"
          description="Dock drawer along the bottom or side-by-side on the right"
        >
          <Segmented
            label="Terminal Dock Position"
            choices={DOCK_POSITIONS}
            value={dockPosition}
            onChoose={(position) => setDockPosition(position)}
          />
        </SettingRow>
      </section>
    </ModalFrame>
  );
}
