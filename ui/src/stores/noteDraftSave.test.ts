import { describe, expect, it } from "vitest";
import type { ReviewNote } from "../api/wire";
import { afterSave, newDraftToken, saveNoteDraft, type SavableNoteDraft } from "./noteDraftSave";

/** One draft in a slot, and a daemon whose answers the test releases one by one. */
function harness(body: string) {
  let draft: SavableNoteDraft | null = { token: newDraftToken(), noteId: null, body };
  const sent: string[] = [];
  const pending: { settle(refuse?: boolean): void }[] = [];
  let notes = 0;
  const answer = (what: string, id: () => string) => {
    sent.push(what);
    return new Promise<ReviewNote | null>((resolve) =>
      pending.push({ settle: (refuse) => resolve(refuse ? null : ({ id: id() } as ReviewNote)) }),
    );
  };
  const slot = {
    current: () => draft,
    saved: (token: number, noteId: string, savedBody: string) => {
      if (draft?.token === token) draft = afterSave(draft, noteId, savedBody);
    },
  };
  const sender = {
    add: (_d: SavableNoteDraft, b: string) => answer(`add ${b}`, () => `n${++notes}`),
    rewrite: (noteId: string, b: string) => answer(`rewrite ${noteId} ${b}`, () => noteId),
  };
  const settled = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return {
    sent,
    draft: () => draft,
    type: (text: string) => (draft = draft && { ...draft, body: text }),
    save: () => saveNoteDraft(slot, sender),
    /** Answers the oldest request still waiting. */
    async answerNext(refuse = false) {
      pending.shift()!.settle(refuse);
      await settled();
    },
  };
}

describe("saving a note draft", () => {
  it("adds it once and lets it go", async () => {
    const h = harness("A");
    const saved = h.save();
    await h.answerNext();
    expect(await saved).toBe(true);
    expect(h.sent).toEqual(["add A"]);
    expect(h.draft()).toBeNull();
  });

  it("becomes the note its stalled add made, and the next save rewrites that note", async () => {
    const h = harness("A");
    const first = h.save();
    h.type("A-B");
    await h.answerNext();
    expect(await first).toBe(true);
    expect(h.draft()).toMatchObject({ noteId: "n1", body: "A-B" });
    const second = h.save();
    await h.answerNext();
    expect(await second).toBe(true);
    expect(h.sent).toEqual(["add A", "rewrite n1 A-B"]);
    expect(h.draft()).toBeNull();
  });

  it("sends a save of newer text asked during the add once the add has answered, to the same note", async () => {
    const h = harness("A");
    const first = h.save();
    h.type("A-B");
    const second = h.save();
    expect(h.sent).toEqual(["add A"]);
    await h.answerNext();
    await h.answerNext();
    expect([await first, await second]).toEqual([true, true]);
    expect(h.sent).toEqual(["add A", "rewrite n1 A-B"]);
    expect(h.draft()).toBeNull();
  });

  it("joins a save of the same text under way, and sends a retry after a refusal", async () => {
    const h = harness("A");
    const first = h.save();
    const again = h.save();
    await h.answerNext(true);
    expect([await first, await again]).toEqual([false, false]);
    expect(h.sent).toEqual(["add A"]);
    expect(h.draft()).toMatchObject({ noteId: null, body: "A" });
    const retry = h.save();
    await h.answerNext();
    expect(await retry).toBe(true);
    expect(h.sent).toEqual(["add A", "add A"]);
  });
});
