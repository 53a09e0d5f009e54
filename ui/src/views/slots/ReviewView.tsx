import { SlotPlaceholder } from "./SlotPlaceholder";

// Placeholder of the main region in its mode; replaced by the mode's own view.
export function ReviewView() {
  return <SlotPlaceholder name="ReviewView" className="mode-view" />;
}
