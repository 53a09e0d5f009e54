// The editor's find box stays in the page while hidden; its controls must not catch Tab then.
// Watching its "visible" class keeps this outside the component's internals.

const REMEMBERED = "data-lurvik-tabindex";
const FOCUSABLE = 'input, textarea, [tabindex], [role="button"], [role="checkbox"]';

export function takeOutOfTabOrder(box: Element): void {
  for (const element of box.querySelectorAll(FOCUSABLE)) {
    if (!element.hasAttribute(REMEMBERED)) element.setAttribute(REMEMBERED, element.getAttribute("tabindex") ?? "");
    element.setAttribute("tabindex", "-1");
  }
}

export function restoreTabOrder(box: Element): void {
  for (const element of box.querySelectorAll(`[${REMEMBERED}]`)) {
    const remembered = element.getAttribute(REMEMBERED) ?? "";
    if (remembered === "") element.removeAttribute("tabindex");
    else element.setAttribute("tabindex", remembered);
    element.removeAttribute(REMEMBERED);
  }
}

const isFindBox = (node: Node): node is Element => node instanceof Element && node.classList.contains("find-widget");

let observer: MutationObserver | null = null;

export function installFindWidgetTabOrder(): void {
  if (observer || typeof MutationObserver === "undefined" || typeof document === "undefined") return;
  const visibleBefore = new WeakMap<Element, boolean>();
  const follow = (box: Element) => {
    const visible = box.classList.contains("visible");
    if (visibleBefore.get(box) === visible) return;
    visibleBefore.set(box, visible);
    if (visible) restoreTabOrder(box);
    else takeOutOfTabOrder(box);
  };
  observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes" && isFindBox(record.target)) follow(record.target);
      for (const node of record.addedNodes) {
        if (isFindBox(node)) follow(node);
        else if (node instanceof Element) node.querySelectorAll(".find-widget").forEach(follow);
      }
    }
  });
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
}
