// Toasts leave by themselves after a few seconds. On a loaded machine a check that polls the
// page for one can come too late and miss it, so the page records every toast it shows, from
// before it loads, and tests wait for that record instead.
import { waitFor } from "./harness.mjs";

/** Makes the page record the text of each toast it shows; call before the page loads. */
export async function recordToasts(page) {
  await page.addInitScript(() => {
    const shown = (window.__shownToasts = []);
    const take = (node) => {
      if (node.nodeType !== Node.ELEMENT_NODE) return;
      const toasts = node.matches('[data-testid="toast"]') ? [node] : node.querySelectorAll('[data-testid="toast"]');
      for (const toast of toasts) shown.push(toast.textContent);
    };
    new MutationObserver((records) => {
      for (const record of records) record.addedNodes.forEach(take);
    }).observe(document, { subtree: true, childList: true });
  });
}

/** Waits until the page has shown a toast with `text`, even one already gone again. */
export async function toastShown(page, text) {
  const shown = () => page.evaluate(() => window.__shownToasts);
  try {
    await waitFor(async () => (await shown()).some((message) => message.includes(text)), { timeoutMs: 30000 });
  } catch {
    throw new Error(`no toast with ${JSON.stringify(text)}; the page showed ${JSON.stringify(await shown())}`);
  }
}
