// The page's own questions (confirm, the leave prompt), answered and recorded by a test.
import { waitFor } from "./harness.mjs";

/**
 * Answers the page's questions in turn (true accepts, false dismisses; a leave question is
 * always dismissed) and records each as [type, message].
 */
export function answerDialogs(page) {
  const asked = [];
  const answers = [];
  page.on("dialog", (dialog) => {
    asked.push([dialog.type(), dialog.message()]);
    const accept = dialog.type() !== "beforeunload" && answers.shift() === true;
    void (accept ? dialog.accept() : dialog.dismiss());
  });
  return { asked, answerNext: (accept) => answers.push(accept) };
}

/** Reloads the page; resolves whether it asked first (and so stayed), or reloaded. */
export async function reloadAsks(page, asked) {
  const before = asked.length;
  await page.evaluate(() => (window.__beforeReload = true));
  await page.evaluate(() => setTimeout(() => location.reload(), 0));
  return waitFor(
    async () => {
      if (asked.length > before) return "asked";
      return (await page.evaluate(() => window.__beforeReload !== true).catch(() => false)) && "reloaded";
    },
    { what: "the reload to ask or go ahead" },
  );
}
