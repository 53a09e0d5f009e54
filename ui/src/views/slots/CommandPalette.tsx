export { CommandPalette } from "../../palette/CommandPalette";
