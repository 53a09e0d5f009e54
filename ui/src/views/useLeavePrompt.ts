import { useEffect } from "react";
import { unsavedFiles } from "../stores/unsavedWork";

/** While anything typed is unsaved, leaving the page (a reload, closing the tab) asks first. */
export function useLeavePrompt(): void {
  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (unsavedFiles().length === 0) return;
      event.preventDefault();
      // Older browsers ask only when this is set.
      event.returnValue = true;
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => window.removeEventListener("beforeunload", onBeforeUnload);
  }, []);
}
