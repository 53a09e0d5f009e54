import { describe, expect, it } from "vitest";
import { installFindWidgetTabOrder } from "./findWidgetTabOrder";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("find box tab order", () => {
  it("takes a hidden find box out of the tab order and gives it back when shown", async () => {
    installFindWidgetTabOrder();
    const box = document.createElement("div");
    box.className = "find-widget";
    box.innerHTML = `<textarea></textarea><div role="button" tabindex="0"></div><span role="checkbox"></span><span>text</span>`;
    document.body.append(box);
    await settle();
    const [area, button, checkbox] = box.querySelectorAll("textarea, [role]");
    expect([area, button, checkbox].map((e) => e.getAttribute("tabindex"))).toEqual(["-1", "-1", "-1"]);

    box.classList.add("visible");
    await settle();
    expect([area, button, checkbox].map((e) => e.getAttribute("tabindex"))).toEqual([null, "0", null]);

    // A control added while shown keeps its own order after the next reveal.
    const added = document.createElement("input");
    added.tabIndex = 3;
    box.append(added);
    box.classList.remove("visible");
    await settle();
    expect(added.getAttribute("tabindex")).toBe("-1");
    box.classList.add("visible");
    await settle();
    expect([button.getAttribute("tabindex"), added.getAttribute("tabindex")]).toEqual(["0", "3"]);
  });
});
