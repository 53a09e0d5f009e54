import { create } from "zustand";
import { isDiskConflict } from "../../api/apiError";
import { errorMessage } from "../../shared/errorMessage";
import { isAtOrBelow, rebasePath } from "../../shared/pathBelow";
import type { FileDocument, WriteFileReq, WriteFileResp } from "../../api/wire";

// Open files of the code mode: one buffer per file (workspace and path), the tab lists of the
// two panes per workspace, saving with the disk hash last seen, and conflicts with the disk.

export type PaneId = "primary" | "split";

/** What the store needs of a code editor text model. */
export interface BufferTextModel {
  getValue(): string;
  dispose(): void;
}

/** Makes and edits the text models; the code editor supplies the real one. */
export interface TextModelHost {
  getOrCreate(workspaceId: string, path: string, content: string, language: string): BufferTextModel | null;
  /** Replaces the whole text as one edit that one undo takes back. */
  replaceAllUndoable(model: BufferTextModel, text: string): void;
}

export interface EditorFileClient {
  readFile(workspaceId: string, path: string): Promise<FileDocument>;
  writeFile(workspaceId: string, req: WriteFileReq): Promise<WriteFileResp>;
}

export interface EditorBuffer {
  key: string;
  workspaceId: string;
  path: string;
  language: string;
  savedContent: string;
  content: string;
  diskHash: string;
  isBinary: boolean;
  byteSize: number;
  isDirty: boolean;
  hasDiskConflict: boolean;
  model: BufferTextModel | null;
  viewStates: Record<PaneId, unknown | null>;
}

/** Where the user placed the cursor, and in which file: another file shown has none yet. */
export interface CursorInfo {
  workspaceId: string;
  path: string;
  line: number;
  column: number;
}

export interface SelectionInfo {
  startLine: number;
  endLine: number;
  selectedText: string;
}

/** A file the user or an agent brought forward, at `line` when given. */
export interface PendingJump {
  workspaceId: string;
  pane: PaneId;
  path: string;
  line: number | null;
  /** The user asked for it: its editor takes the keyboard. An agent's request only shows it. */
  keyboard: boolean;
  nonce: number;
  /** When the file was asked for (`performance.now()`): a person who went elsewhere since keeps the keyboard there. */
  askedAt: number;
}

export interface OpenFileOptions {
  pane?: PaneId;
  line?: number;
  /** The editor takes the keyboard. */
  focus?: boolean;
  /** Who asked: an agent's request shows the file (at its line) and leaves the keyboard where
   * the person is typing. */
  by?: "user" | "agent";
}

type ByWorkspace<T> = Record<string, T>;

export interface EditorState {
  buffers: Record<string, EditorBuffer>;
  primaryTabsByWs: ByWorkspace<string[]>;
  splitTabsByWs: ByWorkspace<string[]>;
  activePrimaryByWs: ByWorkspace<string | null>;
  activeSplitByWs: ByWorkspace<string | null>;
  splitEnabledByWs: ByWorkspace<boolean>;
  focusedPane: PaneId;
  cursorInfo: CursorInfo | null;
  selectionInfo: SelectionInfo | null;
  pendingJump: PendingJump | null;
  savingPath: string | null;
  /** Why the last save that failed did, by buffer key; cleared by the next save of that buffer. */
  saveFailures: Record<string, string>;

  openFile(workspaceId: string, path: string, options?: OpenFileOptions): Promise<void>;
  /** The editor showing the jump's file has taken it; a later mounting does not take it again. */
  jumpTaken(nonce: number): void;
  setActiveTab(workspaceId: string, pane: PaneId, path: string): void;
  closeTab(workspaceId: string, pane: PaneId, path: string): void;
  closeOtherTabs(workspaceId: string, pane: PaneId, keptPath: string): void;
  closeDeletedPaths(workspaceId: string, paths: string[]): void;
  toggleSplit(workspaceId: string): void;
  setFocusedPane(pane: PaneId): void;
  setCursorInfo(cursor: CursorInfo): void;
  setSelectionInfo(selection: SelectionInfo | null): void;
  saveViewState(workspaceId: string, path: string, pane: PaneId, viewState: unknown | null): void;
  updateContentFromModel(workspaceId: string, path: string, text: string): void;
  /** Puts `text` in an open buffer as one edit that an undo takes back, unsaved: an edit of the
   * file carried over from elsewhere. False when the buffer cannot take text. */
  takeText(workspaceId: string, path: string, text: string): boolean;
  saveFile(workspaceId: string, path: string, force?: boolean): Promise<boolean>;
  reloadFromDisk(workspaceId: string, path: string): Promise<void>;
  handleExternalFileChange(workspaceId: string, path: string, diskHash: string): Promise<void>;
  /** Reads every open file again (the daemon's reports of changes may have been missed): a clean
   * buffer shows the disk's text, a changed one its conflict. */
  rereadOpenFiles(): Promise<void>;
  renameOpenPath(workspaceId: string, oldPath: string, newPath: string): Promise<void>;
  resetAll(): void;
}

export const bufferKey = (workspaceId: string, path: string) => `${workspaceId}::${path}`;

/** The cursor and selection the user placed in this file, if the last one placed was there. */
export function placedIn(
  state: Pick<EditorState, "cursorInfo" | "selectionInfo">,
  workspaceId: string | null,
  path: string | null,
): { cursor: CursorInfo; selection: SelectionInfo | null } | null {
  const cursor = state.cursorInfo;
  if (!cursor || cursor.workspaceId !== workspaceId || cursor.path !== path) return null;
  return { cursor, selection: state.selectionInfo };
}

const initialState = () => ({
  buffers: {} as Record<string, EditorBuffer>,
  primaryTabsByWs: {} as ByWorkspace<string[]>,
  splitTabsByWs: {} as ByWorkspace<string[]>,
  activePrimaryByWs: {} as ByWorkspace<string | null>,
  activeSplitByWs: {} as ByWorkspace<string | null>,
  splitEnabledByWs: {} as ByWorkspace<boolean>,
  focusedPane: "primary" as PaneId,
  cursorInfo: null as CursorInfo | null,
  selectionInfo: null as SelectionInfo | null,
  pendingJump: null as PendingJump | null,
  savingPath: null as string | null,
  saveFailures: {} as Record<string, string>,
});

function withoutKey(record: Record<string, string>, key: string): Record<string, string> {
  if (!(key in record)) return record;
  const rest = { ...record };
  delete rest[key];
  return rest;
}

function disposeQuietly(model: BufferTextModel | null) {
  try {
    model?.dispose();
  } catch {
    // already gone
  }
}

export interface EditorStoreDeps {
  client: EditorFileClient;
  /** Loads the code editor's text models, asked for with each file not yet open (the first
   * one loads the editor); null where the page has none, and the buffers go without. */
  textModels: () => Promise<TextModelHost | null>;
  /** Shows a failure the user must know of (a save refused for a reason other than a conflict). */
  reportFailure: (message: string) => void;
  /** Told as a file not yet open is read, to ask for what its view needs at the same time. */
  onReading: (workspaceId: string, path: string) => void;
}

export function createEditorStore(deps: EditorStoreDeps) {
  // The host the last load gave; a buffer with a model was made after it came.
  let textModels: TextModelHost | null = null;
  const makeModel = (workspaceId: string, path: string, content: string, language: string) => {
    try {
      return textModels?.getOrCreate(workspaceId, path, content, language) ?? null;
    } catch {
      return null;
    }
  };

  // Tells two jumps apart though they come within one clock tick.
  let nextJumpNonce = 1;

  // By buffer key: the write under way (a second save waits for it rather than sending the same
  // text again or an older hash), the disk hash an event brought meanwhile (judged once the
  // write has answered, so the write's own landing is not taken for another program's), and
  // the hashes of the buffer's own latest writes (a late report of one is not another's change).
  const writing = new Map<string, { text: string; done: Promise<boolean> }>();
  const heardWhileWriting = new Map<string, string>();
  const ownHashes = new Map<string, string[]>();
  const ownHashesKept = 8;
  const rememberOwnHash = (key: string, hash: string) =>
    ownHashes.set(key, [...(ownHashes.get(key) ?? []).filter((h) => h !== hash), hash].slice(-ownHashesKept));

  return create<EditorState>()((set, get) => {
    const tabsKey = (pane: PaneId) => (pane === "primary" ? "primaryTabsByWs" : "splitTabsByWs");
    const activeKey = (pane: PaneId) => (pane === "primary" ? "activePrimaryByWs" : "activeSplitByWs");
    const tabsOf = (workspaceId: string, pane: PaneId) => get()[tabsKey(pane)][workspaceId] ?? [];

    const patchBuffer = (key: string, patch: Partial<EditorBuffer>) => {
      const buffer = get().buffers[key];
      if (buffer) set({ buffers: { ...get().buffers, [key]: { ...buffer, ...patch } } });
    };

    const currentText = (buffer: EditorBuffer) => buffer.model?.getValue() ?? buffer.content;

    const store: EditorState = {
      ...initialState(),

      async openFile(workspaceId, path, options = {}) {
        const askedAt = performance.now();
        const pane = options.pane ?? get().focusedPane;
        const key = bufferKey(workspaceId, path);
        let buffer = get().buffers[key];
        if (!buffer) {
          deps.onReading(workspaceId, path);
          const [doc, host] = await Promise.all([deps.client.readFile(workspaceId, path), deps.textModels()]);
          textModels = host;
          // Opened meanwhile (asked twice at once): that buffer stays the one. A second one
          // would share its text model while saying another read's text was saved, a change
          // nobody typed.
          buffer = get().buffers[key] ?? {
            key,
            workspaceId,
            path,
            language: doc.language,
            savedContent: doc.content,
            content: doc.content,
            diskHash: doc.disk_hash,
            isBinary: doc.is_binary,
            byteSize: doc.byte_size,
            isDirty: false,
            hasDiskConflict: false,
            model: doc.is_binary ? null : makeModel(workspaceId, path, doc.content, doc.language),
            viewStates: { primary: null, split: null },
          };
        }
        const state = get();
        const tabs = state[tabsKey(pane)][workspaceId] ?? [];
        set({
          buffers: { ...state.buffers, [key]: buffer },
          [tabsKey(pane)]: { ...state[tabsKey(pane)], [workspaceId]: tabs.includes(path) ? tabs : [...tabs, path] },
          [activeKey(pane)]: { ...state[activeKey(pane)], [workspaceId]: path },
          focusedPane: pane,
          ...(pane === "split" ? { splitEnabledByWs: { ...state.splitEnabledByWs, [workspaceId]: true } } : {}),
          ...(options.line || options.focus || options.by === "agent"
            ? {
                pendingJump: {
                  workspaceId,
                  pane,
                  path,
                  line: options.line || null,
                  keyboard: options.by !== "agent",
                  nonce: nextJumpNonce++,
                  askedAt,
                },
              }
            : {}),
        });
      },

      jumpTaken(nonce) {
        if (get().pendingJump?.nonce === nonce) set({ pendingJump: null });
      },

      setActiveTab(workspaceId, pane, path) {
        set({ focusedPane: pane, [activeKey(pane)]: { ...get()[activeKey(pane)], [workspaceId]: path } });
      },

      closeTab(workspaceId, pane, path) {
        const state = get();
        const tabs = tabsOf(workspaceId, pane);
        const index = tabs.indexOf(path);
        const remaining = tabs.filter((p) => p !== path);
        const update: Partial<EditorState> = { [tabsKey(pane)]: { ...state[tabsKey(pane)], [workspaceId]: remaining } };

        if (state[activeKey(pane)][workspaceId] === path) {
          const next = index >= 0 ? (remaining[index] ?? remaining[index - 1] ?? null) : (remaining.at(-1) ?? null);
          update[activeKey(pane)] = { ...state[activeKey(pane)], [workspaceId]: next };
        }

        const otherPane: PaneId = pane === "primary" ? "split" : "primary";
        const key = bufferKey(workspaceId, path);
        const buffer = state.buffers[key];
        if (buffer && !tabsOf(workspaceId, otherPane).includes(path) && buffer.model && !buffer.isDirty) {
          disposeQuietly(buffer.model);
          const { [key]: _released, ...rest } = state.buffers;
          update.buffers = rest;
        }

        if (pane === "split") {
          update.splitEnabledByWs = { ...state.splitEnabledByWs, [workspaceId]: remaining.length > 0 };
          if (remaining.length === 0) update.focusedPane = "primary";
        }
        set(update);
      },

      closeOtherTabs(workspaceId, pane, keptPath) {
        for (const path of [...tabsOf(workspaceId, pane)]) {
          if (path !== keptPath) get().closeTab(workspaceId, pane, path);
        }
      },

      closeDeletedPaths(workspaceId, paths) {
        if (paths.length === 0) return;
        const affected = (path: string) => paths.some((deleted) => isAtOrBelow(path, deleted));
        for (const pane of ["primary", "split"] as const) {
          for (const path of tabsOf(workspaceId, pane).filter(affected)) get().closeTab(workspaceId, pane, path);
        }
        const buffers = { ...get().buffers };
        for (const [key, buffer] of Object.entries(buffers)) {
          if (buffer.workspaceId === workspaceId && affected(buffer.path)) {
            disposeQuietly(buffer.model);
            delete buffers[key];
          }
        }
        set({ buffers });
      },

      toggleSplit(workspaceId) {
        const state = get();
        const enable = !state.splitEnabledByWs[workspaceId];
        const splitTabs = state.splitTabsByWs[workspaceId] ?? [];
        const primaryActive = state.activePrimaryByWs[workspaceId] ?? null;
        if (enable && splitTabs.length === 0 && primaryActive) {
          set({
            splitEnabledByWs: { ...state.splitEnabledByWs, [workspaceId]: true },
            splitTabsByWs: { ...state.splitTabsByWs, [workspaceId]: [primaryActive] },
            activeSplitByWs: { ...state.activeSplitByWs, [workspaceId]: primaryActive },
            focusedPane: "split",
          });
          return;
        }
        set({
          splitEnabledByWs: { ...state.splitEnabledByWs, [workspaceId]: enable },
          focusedPane: enable ? "split" : "primary",
        });
      },

      setFocusedPane: (pane) => {
        if (get().focusedPane !== pane) set({ focusedPane: pane });
      },
      setCursorInfo: (cursor) => set({ cursorInfo: cursor }),
      setSelectionInfo: (selection) => set({ selectionInfo: selection }),

      saveViewState(workspaceId, path, pane, viewState) {
        const key = bufferKey(workspaceId, path);
        const buffer = get().buffers[key];
        if (buffer) patchBuffer(key, { viewStates: { ...buffer.viewStates, [pane]: viewState } });
      },

      updateContentFromModel(workspaceId, path, text) {
        const key = bufferKey(workspaceId, path);
        const buffer = get().buffers[key];
        if (!buffer) return;
        const isDirty = text !== buffer.savedContent;
        if (buffer.content !== text || buffer.isDirty !== isDirty) patchBuffer(key, { content: text, isDirty });
      },

      takeText(workspaceId, path, text) {
        const key = bufferKey(workspaceId, path);
        const buffer = get().buffers[key];
        if (!buffer || buffer.isBinary) return false;
        if (buffer.model) textModels?.replaceAllUndoable(buffer.model, text);
        patchBuffer(key, { content: text, isDirty: text !== buffer.savedContent });
        return true;
      },

      async saveFile(workspaceId, path, force = false) {
        const key = bufferKey(workspaceId, path);
        const buffer = get().buffers[key];
        if (!buffer || buffer.isBinary) return false;
        const under = writing.get(key);
        if (under) {
          // The same text is being written: this save is that one. Other text is written once
          // that one has answered, with the hash it gave.
          if (!force && currentText(buffer) === under.text) return under.done;
          await under.done;
          return get().saveFile(workspaceId, path, force);
        }
        const sent = currentText(buffer);
        let settle: (saved: boolean) => void = () => {};
        writing.set(key, { text: sent, done: new Promise<boolean>((resolve) => (settle = resolve)) });
        let saved = false;
        set({ savingPath: path, saveFailures: withoutKey(get().saveFailures, key) });
        try {
          const reply = await deps.client.writeFile(workspaceId, {
            path,
            content: sent,
            expected_disk_hash: force ? null : buffer.diskHash,
            force,
          });
          rememberOwnHash(key, reply.disk_hash);
          set({ savingPath: null });
          const now = get().buffers[key];
          if (now) {
            // Edits typed while the save was under way stay unsaved.
            const text = currentText(now);
            patchBuffer(key, {
              savedContent: sent,
              content: text,
              isDirty: text !== sent,
              diskHash: reply.disk_hash,
              hasDiskConflict: false,
            });
          }
          saved = true;
        } catch (error) {
          const conflict = isDiskConflict(error);
          const why = conflict
            ? "the file changed on disk while it had unsaved edits"
            : errorMessage(error, "Failed saving file");
          set({ savingPath: null, saveFailures: { ...get().saveFailures, [key]: why } });
          if (conflict) patchBuffer(key, { hasDiskConflict: true });
          else deps.reportFailure(why);
        } finally {
          writing.delete(key);
          const heard = heardWhileWriting.get(key);
          heardWhileWriting.delete(key);
          if (heard !== undefined) await get().handleExternalFileChange(workspaceId, path, heard);
          settle(saved);
        }
        return saved;
      },

      async reloadFromDisk(workspaceId, path) {
        const key = bufferKey(workspaceId, path);
        if (!get().buffers[key]) return;
        const doc = await deps.client.readFile(workspaceId, path);
        const buffer = get().buffers[key];
        if (!buffer) return;
        if (buffer.model && !doc.is_binary) textModels?.replaceAllUndoable(buffer.model, doc.content);
        patchBuffer(key, {
          savedContent: doc.content,
          content: doc.content,
          diskHash: doc.disk_hash,
          byteSize: doc.byte_size,
          isBinary: doc.is_binary,
          isDirty: false,
          hasDiskConflict: false,
        });
      },

      async handleExternalFileChange(workspaceId, path, diskHash) {
        const key = bufferKey(workspaceId, path);
        if (writing.has(key)) {
          heardWhileWriting.set(key, diskHash);
          return;
        }
        let buffer = get().buffers[key];
        // Not open, or the buffer's own save's echo.
        if (!buffer || buffer.diskHash === diskHash) return;
        if (ownHashes.get(key)?.includes(diskHash)) {
          // A late report of one of the buffer's own earlier saves, or the file put back to that
          // text since (by the review, say): what the disk holds now tells which.
          let now: string;
          try {
            now = (await deps.client.readFile(workspaceId, path)).disk_hash;
          } catch {
            return;
          }
          buffer = get().buffers[key];
          if (!buffer || buffer.diskHash === now || writing.has(key)) return;
        }
        ownHashes.delete(key);
        if (buffer.isDirty) {
          patchBuffer(buffer.key, { hasDiskConflict: true });
          return;
        }
        try {
          await get().reloadFromDisk(workspaceId, path);
        } catch {
          // A reload started by the daemon's event fails silently; the buffer stays as it was.
        }
      },

      async rereadOpenFiles() {
        await Promise.all(
          Object.values(get().buffers).map(async ({ workspaceId, path }) => {
            try {
              const doc = await deps.client.readFile(workspaceId, path);
              await get().handleExternalFileChange(workspaceId, path, doc.disk_hash);
            } catch {
              // Gone or unreadable now: the buffer stays as it was, as after a missed report.
            }
          }),
        );
      },

      async renameOpenPath(workspaceId, oldPath, newPath) {
        const mapPath = (path: string) => rebasePath(path, oldPath, newPath);
        const state = get();
        const moved = Object.values(state.buffers).filter(
          (b) => b.workspaceId === workspaceId && isAtOrBelow(b.path, oldPath),
        );
        const tabAffected = (["primary", "split"] as const).some((pane) =>
          tabsOf(workspaceId, pane).some((p) => isAtOrBelow(p, oldPath)),
        );
        if (moved.length === 0 && !tabAffected) return;

        // Read every new path first, so a failing read leaves everything as it was.
        const docs = await Promise.all(moved.map((b) => deps.client.readFile(workspaceId, mapPath(b.path))));

        const buffers = { ...get().buffers };
        moved.forEach((old, i) => {
          const doc = docs[i];
          const path = mapPath(old.path);
          const key = bufferKey(workspaceId, path);
          const current = buffers[old.key] ?? old;
          const model = doc.is_binary
            ? null
            : makeModel(workspaceId, path, current.isDirty ? current.content : doc.content, doc.language);
          if (current.model !== model) disposeQuietly(current.model);
          delete buffers[old.key];
          buffers[key] = {
            ...current,
            key,
            path,
            language: doc.language,
            diskHash: doc.disk_hash,
            savedContent: doc.content,
            model,
          };
        });
        const after = get();
        const mapActive = (value: string | null | undefined) => (value ? mapPath(value) : (value ?? null));
        set({
          buffers,
          primaryTabsByWs: { ...after.primaryTabsByWs, [workspaceId]: tabsOf(workspaceId, "primary").map(mapPath) },
          splitTabsByWs: { ...after.splitTabsByWs, [workspaceId]: tabsOf(workspaceId, "split").map(mapPath) },
          activePrimaryByWs: {
            ...after.activePrimaryByWs,
            [workspaceId]: mapActive(after.activePrimaryByWs[workspaceId]),
          },
          activeSplitByWs: { ...after.activeSplitByWs, [workspaceId]: mapActive(after.activeSplitByWs[workspaceId]) },
        });
      },

      resetAll() {
        for (const buffer of Object.values(get().buffers)) disposeQuietly(buffer.model);
        set(initialState());
      },
    };
    return store;
  });
}
