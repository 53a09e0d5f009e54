export { SettingsDialog } from "../../dialogs/settings/SettingsDialog";
