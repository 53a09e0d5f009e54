import { SlotPlaceholder } from "./SlotPlaceholder";

// Placeholder of the main region in its mode; replaced by the mode's own view.
export function EditorArea() {
  return <SlotPlaceholder name="EditorArea" className="mode-view" />;
}
