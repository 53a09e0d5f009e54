import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../api/apiError";
import type { FileDocument, WriteFileReq } from "../../api/wire";
import { createEditorStore, type BufferTextModel, type TextModelHost } from "./editorStoreCore";

const WS = "w1";

class FakeModel implements BufferTextModel {
  disposed = false;
  undoStack: string[] = [];
  constructor(
    readonly uri: string,
    public text: string,
  ) {}
  getValue() {
    return this.text;
  }
  dispose() {
    this.disposed = true;
  }
  type(text: string) {
    this.text = text;
  }
}

class FakeModels implements TextModelHost {
  byUri = new Map<string, FakeModel>();
  getOrCreate(workspaceId: string, path: string, content: string) {
    const uri = `lurvik://${workspaceId}/${path}`;
    const existing = this.byUri.get(uri);
    if (existing && !existing.disposed) return existing;
    const model = new FakeModel(uri, content);
    this.byUri.set(uri, model);
    return model;
  }
  replaceAllUndoable(model: BufferTextModel, text: string) {
    const fake = model as FakeModel;
    fake.undoStack.push(fake.text);
    fake.text = text;
  }
  live() {
    return [...this.byUri.values()].filter((m) => !m.disposed).map((m) => m.uri);
  }
}

/** The daemon's files of one workspace, with the hash it would report. */
class FakeDaemon {
  files = new Map<string, string>();
  reads: string[] = [];
  writes: WriteFileReq[] = [];
  nextWriteError: unknown = null;
  writeGate: Promise<void> | null = null;

  hash(text: string) {
    return `h:${text}`;
  }
  async readFile(_ws: string, path: string): Promise<FileDocument> {
    this.reads.push(path);
    const content = this.files.get(path);
    if (content === undefined) throw new ApiError(404, "not_found", `missing ${path}`);
    const binary = path.endsWith(".png");
    return {
      path,
      content: binary ? "" : content,
      disk_hash: this.hash(content),
      is_binary: binary,
      byte_size: content.length,
      language: path.endsWith(".ts") ? "typescript" : "plaintext",
    };
  }
  async writeFile(_ws: string, req: WriteFileReq) {
    this.writes.push(req);
    if (this.writeGate) await this.writeGate;
    if (this.nextWriteError) {
      const error = this.nextWriteError;
      this.nextWriteError = null;
      throw error;
    }
    const current = this.files.get(req.path);
    if (!req.force && current !== undefined && req.expected_disk_hash !== this.hash(current)) {
      throw new ApiError(409, "conflict", "changed on disk");
    }
    this.files.set(req.path, req.content);
    return { disk_hash: this.hash(req.content) };
  }
}

let daemon: FakeDaemon;
let models: FakeModels;
let store: ReturnType<typeof createEditorStore>;
let reported: string[];
const state = () => store.getState();
const buffer = (path: string) => state().buffers[`${WS}::${path}`];
const modelOf = (path: string) => buffer(path).model as FakeModel;

beforeEach(() => {
  daemon = new FakeDaemon();
  models = new FakeModels();
  for (const path of ["a.ts", "b.ts", "c.ts", "src/a.ts", "src/b.ts", "srcx/c.ts", "docs/x.md", "img.png"]) {
    daemon.files.set(path, `// ${path}\n`);
  }
  reported = [];
  store = createEditorStore({
    client: daemon,
    textModels: async () => models,
    reportFailure: (m) => reported.push(m),
    onReading: () => {},
  });
});

describe("what the store is made from", () => {
  it("waits for the code editor's text models with the first file, and tries again after a failed load", async () => {
    let failNext = true;
    const loads: string[] = [];
    const lazy = createEditorStore({
      client: daemon,
      textModels: async () => {
        loads.push("load");
        await Promise.resolve();
        if (failNext) {
          failNext = false;
          throw new Error("chunk failed");
        }
        return models;
      },
      reportFailure: () => {},
      onReading: () => {},
    });
    await expect(lazy.getState().openFile(WS, "a.ts")).rejects.toThrow("chunk failed");
    expect(lazy.getState().buffers).toEqual({});
    await lazy.getState().openFile(WS, "a.ts");
    await lazy.getState().openFile(WS, "img.png");
    expect(lazy.getState().buffers[`${WS}::a.ts`].model?.getValue()).toBe("// a.ts\n");
    expect(lazy.getState().buffers[`${WS}::img.png`].model).toBeNull();
    expect(loads).toEqual(["load", "load", "load"]);
  });

  it("opens files without text models where the page has none, and reloads them all the same", async () => {
    const bare = createEditorStore({
      client: daemon,
      textModels: async () => null,
      reportFailure: () => {},
      onReading: () => {},
    });
    await bare.getState().openFile(WS, "a.ts");
    daemon.files.set("a.ts", "changed");
    await bare.getState().reloadFromDisk(WS, "a.ts");
    expect(bare.getState().buffers[`${WS}::a.ts`]).toMatchObject({ model: null, content: "changed", isDirty: false });
  });

  it("tells the reading listener of each file read for opening, not of one already open", async () => {
    const read: string[] = [];
    const listened = createEditorStore({
      client: daemon,
      textModels: async () => models,
      reportFailure: () => {},
      onReading: (ws, path) => read.push(`${ws}:${path}`),
    });
    await listened.getState().openFile(WS, "a.ts");
    await listened.getState().openFile(WS, "a.ts", { pane: "split" });
    await listened.getState().openFile(WS, "b.ts");
    expect(read).toEqual([`${WS}:a.ts`, `${WS}:b.ts`]);
  });
});

describe("opening and closing", () => {
  it("opens into the focused pane, reuses a buffer and records a jump", async () => {
    await state().openFile(WS, "a.ts");
    await state().openFile(WS, "a.ts", { pane: "split", line: 12 });
    expect(daemon.reads).toEqual(["a.ts"]);
    expect(state().primaryTabsByWs[WS]).toEqual(["a.ts"]);
    expect(state().splitTabsByWs[WS]).toEqual(["a.ts"]);
    expect(state().splitEnabledByWs[WS]).toBe(true);
    expect(state().focusedPane).toBe("split");
    expect(state().pendingJump).toMatchObject({ workspaceId: WS, pane: "split", path: "a.ts", line: 12 });
    expect(modelOf("a.ts").uri).toBe("lurvik://w1/a.ts");

    expect(state().pendingJump?.keyboard).toBe(true);

    await state().openFile(WS, "b.ts", { line: 0 });
    expect(state().pendingJump?.path).toBe("a.ts");
    expect(state().splitTabsByWs[WS]).toEqual(["a.ts", "b.ts"]);

    // An agent's request, with a line or none: shown, the keyboard left where it is.
    await state().openFile(WS, "b.ts", { by: "agent" });
    expect(state().pendingJump).toMatchObject({ path: "b.ts", line: null, keyboard: false });
  });

  // The file changed between the two reads: a second buffer would show the first read's text
  // (its model) while taking the second's as saved, a change nobody typed.
  it("opens a file asked for twice at once into one buffer, its saved text the model's", async () => {
    const first = state().openFile(WS, "a.ts");
    daemon.files.set("a.ts", "changed by an agent");
    const second = state().openFile(WS, "a.ts", { pane: "split" });
    await Promise.all([first, second]);
    expect(models.live()).toEqual(["lurvik://w1/a.ts"]);
    expect(buffer("a.ts").savedContent).toBe(modelOf("a.ts").text);
    state().updateContentFromModel(WS, "a.ts", modelOf("a.ts").text);
    expect(buffer("a.ts").isDirty).toBe(false);
  });

  it("leaves nothing behind when the read fails", async () => {
    await expect(state().openFile(WS, "gone.ts")).rejects.toThrow("missing gone.ts");
    expect([state().buffers, state().primaryTabsByWs]).toEqual([{}, {}]);
  });

  it("gives binary files no model", async () => {
    await state().openFile(WS, "img.png");
    expect(buffer("img.png")).toMatchObject({ isBinary: true, model: null, content: "" });
  });

  it.each([
    ["the last tab", "c.ts", "c.ts", "b.ts"],
    ["the first tab", "a.ts", "a.ts", "b.ts"],
    ["a tab that is not active", "a.ts", "b.ts", "a.ts"],
  ])("closing %s picks the next active tab", async (_name, active, closed, expected) => {
    for (const path of ["a.ts", "b.ts", "c.ts"]) await state().openFile(WS, path);
    state().setActiveTab(WS, "primary", active);
    state().closeTab(WS, "primary", closed);
    expect(state().activePrimaryByWs[WS]).toBe(expected);
    expect(buffer(closed)).toBeUndefined();
    expect(models.byUri.get(`lurvik://w1/${closed}`)?.disposed).toBe(true);
  });

  it("keeps a dirty buffer after its last tab closes and reopens it without a read", async () => {
    await state().openFile(WS, "a.ts");
    modelOf("a.ts").type("edited");
    state().updateContentFromModel(WS, "a.ts", "edited");
    state().closeTab(WS, "primary", "a.ts");
    expect(state().activePrimaryByWs[WS]).toBeNull();
    await state().openFile(WS, "a.ts");
    expect(daemon.reads).toEqual(["a.ts"]);
    expect(buffer("a.ts")).toMatchObject({ content: "edited", isDirty: true });
  });

  it("keeps the buffer for the other pane and hides an emptied split pane", async () => {
    await state().openFile(WS, "a.ts");
    state().toggleSplit(WS);
    expect(state().splitTabsByWs[WS]).toEqual(["a.ts"]);
    expect(state().focusedPane).toBe("split");
    state().closeTab(WS, "primary", "a.ts");
    expect(modelOf("a.ts").disposed).toBe(false);
    state().closeTab(WS, "split", "a.ts");
    expect(state().splitEnabledByWs[WS]).toBe(false);
    expect(state().focusedPane).toBe("primary");
    expect(buffer("a.ts")).toBeUndefined();
  });

  it("turning the split off keeps its tabs for next time", async () => {
    await state().openFile(WS, "a.ts");
    await state().openFile(WS, "b.ts", { pane: "split" });
    state().toggleSplit(WS);
    expect([state().splitEnabledByWs[WS], state().focusedPane]).toEqual([false, "primary"]);
    state().toggleSplit(WS);
    expect([state().splitEnabledByWs[WS], state().splitTabsByWs[WS]]).toEqual([true, ["b.ts"]]);
  });

  it("closes the other tabs of a pane only", async () => {
    for (const path of ["a.ts", "b.ts", "c.ts"]) await state().openFile(WS, path);
    await state().openFile(WS, "a.ts", { pane: "split" });
    state().closeOtherTabs(WS, "primary", "b.ts");
    expect(state().primaryTabsByWs[WS]).toEqual(["b.ts"]);
    expect(state().activePrimaryByWs[WS]).toBe("b.ts");
    expect(buffer("a.ts")).toBeDefined();
    expect(buffer("c.ts")).toBeUndefined();
  });

  it("closes deleted paths in both panes, dirty or not", async () => {
    await state().openFile(WS, "docs/x.md");
    await state().openFile(WS, "docs/x.md", { pane: "split" });
    await state().openFile(WS, "a.ts", { pane: "primary" });
    state().updateContentFromModel(WS, "docs/x.md", "unsaved");
    state().closeDeletedPaths(WS, ["docs"]);
    expect(state().primaryTabsByWs[WS]).toEqual(["a.ts"]);
    expect(state().splitTabsByWs[WS]).toEqual([]);
    expect(buffer("docs/x.md")).toBeUndefined();
    expect(models.live()).toEqual(["lurvik://w1/a.ts"]);
  });
});

describe("saving and conflicts", () => {
  it("saves the model's text with the last disk hash", async () => {
    await state().openFile(WS, "a.ts");
    modelOf("a.ts").type("new text");
    state().updateContentFromModel(WS, "a.ts", "new text");
    expect(buffer("a.ts").isDirty).toBe(true);
    await expect(state().saveFile(WS, "a.ts")).resolves.toBe(true);
    expect(daemon.writes[0]).toEqual({
      path: "a.ts",
      content: "new text",
      expected_disk_hash: "h:// a.ts\n",
      force: false,
    });
    expect(buffer("a.ts")).toMatchObject({ savedContent: "new text", isDirty: false, diskHash: "h:new text" });
    expect(state().savingPath).toBeNull();
  });

  it("keeps edits typed during the save dirty", async () => {
    await state().openFile(WS, "a.ts");
    modelOf("a.ts").type("first");
    state().updateContentFromModel(WS, "a.ts", "first");
    let release!: () => void;
    daemon.writeGate = new Promise((resolve) => (release = resolve));
    const saving = state().saveFile(WS, "a.ts");
    expect(state().savingPath).toBe("a.ts");
    modelOf("a.ts").type("first and more");
    state().updateContentFromModel(WS, "a.ts", "first and more");
    release();
    await expect(saving).resolves.toBe(true);
    expect(buffer("a.ts")).toMatchObject({ savedContent: "first", content: "first and more", isDirty: true });
  });

  // The daemon stalls under a save: the same text asked again is that save, more text is sent
  // once it answered (with the hash it gave, not the older one), and the write's own landing,
  // reported before its answer or late, is not another program's change.
  it("never sends a write under way again nor takes its landing for another's change", async () => {
    await state().openFile(WS, "a.ts");
    const typeText = (text: string) => {
      modelOf("a.ts").type(text);
      state().updateContentFromModel(WS, "a.ts", text);
    };
    typeText("first");
    let release!: () => void;
    daemon.writeGate = new Promise((resolve) => (release = resolve));
    const saves = [state().saveFile(WS, "a.ts"), state().saveFile(WS, "a.ts")];
    await state().handleExternalFileChange(WS, "a.ts", "h:first");
    typeText("first and more");
    saves.push(state().saveFile(WS, "a.ts"));
    expect(daemon.writes).toHaveLength(1);
    release();
    await expect(Promise.all(saves)).resolves.toEqual([true, true, true]);
    expect(daemon.writes.map((w) => [w.content, w.expected_disk_hash])).toEqual([
      ["first", "h:// a.ts\n"],
      ["first and more", "h:first"],
    ]);
    await state().handleExternalFileChange(WS, "a.ts", "h:first");
    expect(buffer("a.ts")).toMatchObject({
      content: "first and more",
      savedContent: "first and more",
      isDirty: false,
      hasDiskConflict: false,
    });
    expect(state().saveFailures).toEqual({});
    // The file put back to the first save's text by another of the page's writers is a change.
    daemon.files.set("a.ts", "first");
    await state().handleExternalFileChange(WS, "a.ts", "h:first");
    expect(buffer("a.ts")).toMatchObject({ content: "first", isDirty: false, diskHash: "h:first" });

    // Another program's change heard while a save is under way is judged once it answered.
    typeText("mine");
    daemon.writeGate = new Promise((resolve) => (release = resolve));
    const saving = state().saveFile(WS, "a.ts");
    await state().handleExternalFileChange(WS, "a.ts", "h:theirs");
    typeText("mine, more");
    release();
    await saving;
    expect(buffer("a.ts")).toMatchObject({ content: "mine, more", isDirty: true, hasDiskConflict: true });
  });

  it("marks a refused save as a conflict; overwriting clears it", async () => {
    await state().openFile(WS, "a.ts");
    daemon.files.set("a.ts", "changed elsewhere");
    modelOf("a.ts").type("mine");
    state().updateContentFromModel(WS, "a.ts", "mine");
    await expect(state().saveFile(WS, "a.ts")).resolves.toBe(false);
    expect(buffer("a.ts").hasDiskConflict).toBe(true);
    expect(reported).toEqual([]); // the pane offers its own ways out
    await expect(state().saveFile(WS, "a.ts", true)).resolves.toBe(true);
    expect(daemon.writes[1]).toMatchObject({ expected_disk_hash: null, force: true });
    expect(buffer("a.ts")).toMatchObject({ hasDiskConflict: false, isDirty: false });
    expect(daemon.files.get("a.ts")).toBe("mine");
  });

  it("reports other failures, changes nothing and never sends binary buffers", async () => {
    await state().openFile(WS, "a.ts");
    await state().openFile(WS, "img.png");
    state().updateContentFromModel(WS, "a.ts", "x");
    modelOf("a.ts").type("x");
    const before = buffer("a.ts");
    for (const failure of [
      new TypeError("network down"),
      new ApiError(403, "forbidden", "path is outside the workspace"),
      new Error(""),
    ]) {
      daemon.nextWriteError = failure;
      await expect(state().saveFile(WS, "a.ts")).resolves.toBe(false);
    }
    expect(reported).toEqual(["network down", "path is outside the workspace", "Failed saving file"]);
    expect(buffer("a.ts")).toBe(before);
    expect(state().savingPath).toBeNull();
    await expect(state().saveFile(WS, "img.png")).resolves.toBe(false);
    await expect(state().saveFile(WS, "none.ts")).resolves.toBe(false);
    expect(daemon.writes).toHaveLength(3);
  });

  it("ignores its own save's echo, reloads a clean buffer, flags a dirty one", async () => {
    await state().openFile(WS, "a.ts");
    await state().openFile(WS, "b.ts");
    await state().handleExternalFileChange(WS, "a.ts", "h:// a.ts\n");
    expect(daemon.reads).toEqual(["a.ts", "b.ts"]);

    daemon.files.set("a.ts", "outside");
    await state().handleExternalFileChange(WS, "a.ts", "h:outside");
    expect(buffer("a.ts")).toMatchObject({ content: "outside", savedContent: "outside", diskHash: "h:outside" });
    expect(modelOf("a.ts").text).toBe("outside");
    expect(modelOf("a.ts").undoStack).toEqual(["// a.ts\n"]); // one undo restores the old text

    modelOf("b.ts").type("mine");
    state().updateContentFromModel(WS, "b.ts", "mine");
    daemon.files.set("b.ts", "theirs");
    await state().handleExternalFileChange(WS, "b.ts", "h:theirs");
    expect(buffer("b.ts")).toMatchObject({ hasDiskConflict: true, content: "mine", isDirty: true });

    await state().reloadFromDisk(WS, "b.ts");
    expect(buffer("b.ts")).toMatchObject({ hasDiskConflict: false, isDirty: false, content: "theirs" });
    expect(modelOf("b.ts").undoStack).toEqual(["mine"]);
  });

  it("reads every open file again when reports may have been missed", async () => {
    for (const path of ["a.ts", "b.ts", "c.ts", "src/a.ts"]) await state().openFile(WS, path);
    for (const path of ["b.ts", "c.ts"]) {
      modelOf(path).type("mine");
      state().updateContentFromModel(WS, path, "mine");
    }
    daemon.files.set("a.ts", "changed, clean");
    daemon.files.set("b.ts", "changed, dirty");
    daemon.files.delete("src/a.ts");
    await state().rereadOpenFiles();
    expect(
      ["a.ts", "b.ts", "c.ts", "src/a.ts"].map((path) => {
        const { content, isDirty, hasDiskConflict } = buffer(path);
        return [path, content, isDirty, hasDiskConflict];
      }),
    ).toEqual([
      ["a.ts", "changed, clean", false, false],
      ["b.ts", "mine", true, true],
      ["c.ts", "mine", true, false],
      ["src/a.ts", "// src/a.ts\n", false, false],
    ]);
  });
});

describe("renames", () => {
  it("moves the tabs and buffers of a renamed folder and keeps unsaved text", async () => {
    await state().openFile(WS, "src/a.ts");
    await state().openFile(WS, "src/b.ts");
    await state().openFile(WS, "srcx/c.ts", { pane: "split" });
    modelOf("src/a.ts").type("unsaved");
    state().updateContentFromModel(WS, "src/a.ts", "unsaved");
    state().setActiveTab(WS, "primary", "src/a.ts");
    for (const p of ["src/a.ts", "src/b.ts"]) daemon.files.set(p.replace("src/", "lib/"), daemon.files.get(p)!);

    await state().renameOpenPath(WS, "src", "lib");
    expect(state().primaryTabsByWs[WS]).toEqual(["lib/a.ts", "lib/b.ts"]);
    expect(state().activePrimaryByWs[WS]).toBe("lib/a.ts");
    expect(state().splitTabsByWs[WS]).toEqual(["srcx/c.ts"]);
    expect(buffer("lib/a.ts")).toMatchObject({ content: "unsaved", isDirty: true, path: "lib/a.ts" });
    expect(buffer("src/a.ts")).toBeUndefined();
    expect(modelOf("lib/a.ts").getValue()).toBe("unsaved");
    expect(models.live().sort()).toEqual(["lurvik://w1/lib/a.ts", "lurvik://w1/lib/b.ts", "lurvik://w1/srcx/c.ts"]);
  });

  it("changes nothing when a read of a new path fails", async () => {
    await state().openFile(WS, "src/a.ts");
    await expect(state().renameOpenPath(WS, "src/a.ts", "lib/a.ts")).rejects.toThrow();
    expect(state().primaryTabsByWs[WS]).toEqual(["src/a.ts"]);
    expect(modelOf("src/a.ts").disposed).toBe(false);
  });

  it("resets everything and disposes every model", async () => {
    await state().openFile(WS, "a.ts");
    await state().openFile(WS, "b.ts", { pane: "split" });
    state().resetAll();
    expect(models.live()).toEqual([]);
    expect(state()).toMatchObject({ buffers: {}, primaryTabsByWs: {}, splitEnabledByWs: {}, focusedPane: "primary" });
  });
});

it("reports dirtiness only when the text differs from the saved text", async () => {
  await state().openFile(WS, "a.ts");
  const listener = vi.fn();
  const stop = store.subscribe(listener);
  state().updateContentFromModel(WS, "a.ts", "// a.ts\n");
  expect(listener).not.toHaveBeenCalled();
  state().updateContentFromModel(WS, "a.ts", "x");
  state().updateContentFromModel(WS, "a.ts", "// a.ts\n");
  expect(buffer("a.ts").isDirty).toBe(false);
  stop();
});
