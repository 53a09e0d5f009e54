import { useEffect } from "react";
import { pageGuard } from "../stores/pageStores";

/** While anything typed is unsaved, leaving the page (a reload, closing the tab) asks first: the
 * page's guard, whose question here is the browser's own. */
export function useLeavePrompt(): void {
  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (pageGuard.unsavedDroppedBy({ kind: "page" }).length === 0) return;
      event.preventDefault();
      // Older browsers ask only when this is set.
      event.returnValue = true;
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => window.removeEventListener("beforeunload", onBeforeUnload);
  }, []);
}
