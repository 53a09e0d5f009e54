// When the person last put the pointer or the keyboard somewhere other than an editor. A file
// opened before that (its text still being read, or the editor still loading) does not take
// the keyboard back from the field they went to.
let wentElsewhereAt = Number.NEGATIVE_INFINITY;

function note(event: Event) {
  const target = event.target;
  if (target === document.body || (target instanceof Element && target.closest(".editor-pane"))) return;
  wentElsewhereAt = performance.now();
}

window.addEventListener("pointerdown", note, true);
window.addEventListener("focusin", note, true);

/** True when the pointer or the keyboard went outside the editors after `askedAt` (`performance.now()`). */
export const keyboardWentElsewhereSince = (askedAt: number) => wentElsewhereAt > askedAt;
