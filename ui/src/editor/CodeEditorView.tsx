import * as monaco from "./monaco";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { daemonClient } from "../api/daemonClient";
import type { FileDiffPayload, ReviewNote } from "../api/wire";
import { editorThemeId } from "../appearance/colorSchemes";
import { useAppStore } from "../stores/appStore";
import { bufferKey, useEditorStore, type PaneId } from "../stores/editorStore";
import { useSettingsStore } from "../stores/settingsStore";
import { classifyDiffGutter } from "./diffGutter";
import { takeEarlyGutterDiff } from "../stores/earlyGutterDiffs";
import { buildEditorDecorations } from "./editorDecorations";
import { applyEditorTheme, ensureEditorEnvironment } from "./editorEnvironment";
import { ONLY_VIEW, pageViews } from "../stores/pageViews";
import { ReviewNoteWidget } from "./ReviewNoteWidget";
import { keyboardWentElsewhereSince } from "./keyboardWentElsewhere";
import { fileHold, fileHoldId, typeHeld } from "./fileKeyHold";
import { pageKeyHold } from "../stores/pageKeyHold";
import { addCodeNoteDraft, useCodeNoteDrafts } from "../stores/codeNoteDrafts";
import { noteDraftQuestion } from "../stores/leaveRule";

const SELECTION_TEXT_LIMIT = 4000;
const NO_NOTES: ReviewNote[] = [];

interface Target {
  workspaceId: string;
  path: string;
  pane: PaneId;
}

function reportCursor(editor: monaco.editor.ICodeEditor, shown: Target | null) {
  if (!shown) return;
  const store = useEditorStore.getState();
  const position = editor.getPosition();
  if (position) {
    store.setCursorInfo({
      workspaceId: shown.workspaceId,
      path: shown.path,
      line: position.lineNumber,
      column: position.column,
    });
  }
  const selection = editor.getSelection();
  const model = editor.getModel();
  if (selection && model && !selection.isEmpty()) {
    store.setSelectionInfo({
      startLine: selection.startLineNumber,
      endLine: selection.endLineNumber,
      selectedText: model.getValueInRange(selection).slice(0, SELECTION_TEXT_LIMIT),
    });
  } else {
    store.setSelectionInfo(null);
  }
}

/** The code editor of one pane, bound to the text model of the pane's active buffer. */
export function CodeEditorView({ workspaceId, pane, path }: Target) {
  const container = useRef<HTMLDivElement>(null);
  const [editor, setEditor] = useState<monaco.editor.IStandaloneCodeEditor | null>(null);
  const target = useRef<Target | null>(null);
  // The file this editor showed before the one it shows, and when it changed.
  const shownBefore = useRef<{ target: Target; at: number } | null>(null);
  const editorRef = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  const decorationsRef = useRef<monaco.editor.IEditorDecorationsCollection | null>(null);
  const props = useRef({ workspaceId, pane, path });
  props.current = { workspaceId, pane, path };

  const buffer = useEditorStore((s) => s.buffers[bufferKey(workspaceId, path)]);
  const model = buffer?.model as monaco.editor.ITextModel | null | undefined;
  const viewStates = buffer?.viewStates;
  const diskHash = buffer?.diskHash;
  const pendingJump = useEditorStore((s) => s.pendingJump);

  const resolvedTheme = useSettingsStore((s) => s.resolvedTheme);
  const colorScheme = useSettingsStore((s) => s.colorScheme);
  const fontSize = useSettingsStore((s) => s.fontSize);
  const tabSize = useSettingsStore((s) => s.tabSize);
  const wordWrap = useSettingsStore((s) => s.wordWrap);
  const minimap = useSettingsStore((s) => s.minimap);
  const lineNumbers = useSettingsStore((s) => s.lineNumbers);
  const isGitRepo = useAppStore((s) => s.workspaces.find((w) => w.id === workspaceId)?.is_git_repo ?? false);
  const gitStatus = useAppStore((s) => s.gitStatus);
  const reviewBaseline = useAppStore((s) => s.reviewBaseline);
  // Notes that could not be read again are not marked as if current.
  const reviewNotes = useAppStore((s) => (s.notesFailure === null ? s.reviewNotes : NO_NOTES));
  const notes = useMemo(() => {
    const own = reviewNotes.filter((note) => note.file_path === path);
    return own.length ? own : NO_NOTES;
  }, [reviewNotes, path]);

  // The diff is kept per file, so a refresh after a git change does not blank the markers.
  const [loadedDiff, setLoadedDiff] = useState<{ key: string; diff: FileDiffPayload | null } | null>(null);
  const diffKey = bufferKey(workspaceId, path);
  const diff = isGitRepo && loadedDiff?.key === diffKey ? loadedDiff.diff : null;
  const gutter = useMemo(() => classifyDiffGutter(diff), [diff]);
  const gutterRef = useRef(gutter);
  gutterRef.current = gutter;

  // The note being written on this file: kept across a change of file or of mode.
  const noteDraft = useCodeNoteDrafts((s) => s.drafts[bufferKey(workspaceId, path)]);
  const noteLine = noteDraft?.line ?? null;
  const [noteTop, setNoteTop] = useState(32);
  const [noteSaving, setNoteSaving] = useState(false);
  const noteLineRef = useRef<number | null>(null);
  noteLineRef.current = noteLine;

  const notePosition = useCallback((line: number) => {
    const height = container.current?.clientHeight || 480;
    const instance = editorRef.current;
    const t = instance ? instance.getTopForLineNumber(line) - instance.getScrollTop() + 24 : 28;
    return Math.max(12, Math.min(t, Math.max(12, height - 230)));
  }, []);

  /** Begins a note on a line; one with text on another line goes only if the user agrees. */
  const openNote = (line: number) => {
    const at = Math.max(1, line);
    const { workspaceId: ws, path: file } = props.current;
    const drafts = useCodeNoteDrafts.getState();
    const current = drafts.drafts[bufferKey(ws, file)];
    if (current?.line === at) return;
    if (current && current.body.trim() !== "" && !window.confirm(noteDraftQuestion(file))) return;
    const textModel = editorRef.current?.getModel();
    drafts.start({
      workspaceId: ws,
      path: file,
      line: at,
      hunkHash: gutterRef.current.lineToHunkHash.get(at) ?? null,
      codeSnippet: textModel ? textModel.getLineContent(Math.min(at, textModel.getLineCount())) : "",
      body: "",
    });
  };
  const openNoteRef = useRef(openNote);
  openNoteRef.current = openNote;

  const closeNote = () => useCodeNoteDrafts.getState().drop(workspaceId, path);

  // 4. The editor, once per mounted view.
  useEffect(() => {
    if (!container.current) return;
    ensureEditorEnvironment();
    const s = useSettingsStore.getState();
    const instance = monaco.editor.create(container.current, {
      model: null,
      theme: editorThemeId(s.resolvedTheme, s.colorScheme),
      fontFamily: '"SF Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, monospace',
      fontSize: s.fontSize,
      tabSize: s.tabSize,
      wordWrap: s.wordWrap,
      minimap: { enabled: s.minimap },
      lineNumbers: s.lineNumbers,
      lineHeight: 1.55,
      glyphMargin: true,
      lineDecorationsWidth: 10,
      automaticLayout: true,
      smoothScrolling: true,
      cursorSmoothCaretAnimation: "on",
      renderWhitespace: "selection",
      bracketPairColorization: { enabled: true },
      padding: { top: 12, bottom: 24 },
      scrollBeyondLastLine: true,
    });
    editorRef.current = instance;
    const subscriptions = [
      instance.onDidFocusEditorText(() => useEditorStore.getState().setFocusedPane(props.current.pane)),
      instance.onDidChangeCursorSelection(() => reportCursor(instance, target.current)),
      instance.onMouseDown((event) => {
        const type = event.target.type;
        const line = event.target.position?.lineNumber;
        if (
          line &&
          (type === monaco.editor.MouseTargetType.GUTTER_GLYPH_MARGIN ||
            type === monaco.editor.MouseTargetType.GUTTER_LINE_DECORATIONS)
        ) {
          openNoteRef.current(line);
        }
      }),
      // Per editor, so each pane saves its own file.
      instance.onKeyDown((event) => {
        if ((event.ctrlKey || event.metaKey) && !event.altKey && event.keyCode === monaco.KeyCode.KeyS) {
          event.preventDefault();
          event.stopPropagation();
          const current = target.current;
          if (current) void useEditorStore.getState().saveFile(current.workspaceId, current.path);
        }
      }),
      instance.onDidScrollChange(() => {
        if (noteLineRef.current !== null) setNoteTop(notePosition(noteLineRef.current));
      }),
      instance.addAction({
        id: "lurvik.closeFile",
        label: "Close",
        contextMenuGroupId: "zz_file",
        contextMenuOrder: 1,
        run: () => {
          const { workspaceId: ws, pane: p, path: file } = props.current;
          useEditorStore.getState().closeTab(ws, p, file);
        },
      }),
      instance.addAction({
        id: "lurvik.addReviewNote",
        label: "Add Review Note…",
        contextMenuGroupId: "zz_file",
        contextMenuOrder: 2,
        keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyMod.Shift | monaco.KeyCode.KeyM],
        run: (ed) => openNoteRef.current(ed.getPosition()?.lineNumber ?? 1),
      }),
      { dispose: pageViews.editorTheme.mount(ONLY_VIEW, { apply: applyEditorTheme }) },
    ];
    const decorations = instance.createDecorationsCollection();
    decorationsRef.current = decorations;
    setEditor(instance);
    return () => {
      const current = target.current;
      if (current) {
        useEditorStore
          .getState()
          .saveViewState(current.workspaceId, current.path, current.pane, instance.saveViewState());
      }
      decorations.clear();
      for (const subscription of subscriptions) subscription.dispose();
      instance.setModel(null);
      instance.dispose();
      editorRef.current = null;
      decorationsRef.current = null;
      target.current = null;
      setEditor(null);
    };
  }, [notePosition]);
  // 5. Binding the pane's active buffer.
  useEffect(() => {
    if (!editor || !model || model.isDisposed()) return;
    const previous = target.current;
    if (previous && (previous.workspaceId !== workspaceId || previous.path !== path)) {
      useEditorStore
        .getState()
        .saveViewState(previous.workspaceId, previous.path, previous.pane, editor.saveViewState());
    }
    if (previous && (previous.workspaceId !== workspaceId || previous.path !== path))
      shownBefore.current = { target: previous, at: performance.now() };
    target.current = { workspaceId, path, pane };
    if (editor.getModel() !== model) {
      editor.setModel(model);
      const saved = viewStates?.[pane] as monaco.editor.ICodeEditorViewState | null | undefined;
      if (saved) editor.restoreViewState(saved);
      reportCursor(editor, target.current);
    }
    const subscription = model.onDidChangeContent(() =>
      useEditorStore.getState().updateContentFromModel(workspaceId, path, model.getValue()),
    );
    return () => subscription.dispose();
  }, [editor, model, viewStates, workspaceId, path, pane]);

  // 6. Settings and the global theme.
  useEffect(() => {
    if (!editor) return;
    editor.updateOptions({ fontSize, tabSize, wordWrap, minimap: { enabled: minimap }, lineNumbers });
    applyEditorTheme(resolvedTheme, colorScheme);
  }, [editor, fontSize, tabSize, wordWrap, minimap, lineNumbers, resolvedTheme, colorScheme]);

  // 2. The diff against the review baseline, for the gutter.
  useEffect(() => {
    if (!isGitRepo || !path) return;
    let current = true;
    const key = bufferKey(workspaceId, path);
    (
      takeEarlyGutterDiff(workspaceId, path, reviewBaseline, gitStatus) ??
      daemonClient.getGitDiff(workspaceId, path, { scope: "head", baseline: reviewBaseline })
    )
      .then((reply) => current && setLoadedDiff({ key, diff: reply }))
      .catch(() => current && setLoadedDiff({ key, diff: null }));
    return () => {
      current = false;
    };
  }, [workspaceId, path, isGitRepo, reviewBaseline, gitStatus, diskHash]);

  // 3. Markers and note glyphs, replaced as one set.
  useEffect(() => {
    if (!editor || !model) return;
    decorationsRef.current?.set(buildEditorDecorations(gutter, notes));
  }, [editor, model, gutter, notes, path]);

  // 7. A file just brought forward in this pane: the keyboard comes here, at its line if given,
  // with what was typed as it opened, unless the person went to another field while it loaded.
  // Taken once, so that showing the file again later leaves the cursor where the user put it.
  useEffect(() => {
    if (!editor || !model || !pendingJump) return;
    if (pendingJump.workspaceId !== workspaceId || pendingJump.pane !== pane || pendingJump.path !== path) return;
    if (editor.getModel() !== model) return;
    if (pendingJump.line !== null) {
      editor.revealLineInCenter(pendingJump.line);
      editor.setPosition({ lineNumber: pendingJump.line, column: 1 });
    }
    if (!pendingJump.keyboard) {
      // An agent's request: the keyboard stays where the person is. Where they were typing into
      // the file this editor showed until now, what they type on was for that file, not this.
      const before = shownBefore.current;
      if (before !== null && before.at >= pendingJump.askedAt && editor.hasTextFocus())
        pageKeyHold.takenAway(
          fileHold(before.target.workspaceId, before.target.path),
          `${path} was shown in its place at an agent's request`,
        );
      useEditorStore.getState().jumpTaken(pendingJump.nonce);
      return;
    }
    // What was typed as the file opened goes in at its cursor, in order.
    pageKeyHold.take(fileHoldId(workspaceId, path), (typed, keyboard) => {
      typeHeld(editor, typed);
      if (keyboard && !keyboardWentElsewhereSince(pendingJump.askedAt)) editor.focus();
    });
    useEditorStore.getState().jumpTaken(pendingJump.nonce);
  }, [editor, model, pendingJump, workspaceId, pane, path]);

  // 8.1 The popover, where this file's note draft is, once the editor shows the file.
  useEffect(() => {
    if (noteLine !== null && editor && model && editor.getModel() === model) setNoteTop(notePosition(noteLine));
  }, [noteLine, editor, model, notePosition]);

  // A save asked while one is under way is never dropped here: the draft's save joins or follows it.
  const saveNote = async () => {
    setNoteSaving(true);
    try {
      await addCodeNoteDraft(workspaceId, path, useAppStore.getState());
    } finally {
      setNoteSaving(false);
    }
  };

  return (
    <div className="code-editor-view" data-pane={pane}>
      <div ref={container} className="code-editor-host" />
      {noteLine !== null && (
        <ReviewNoteWidget
          line={noteLine}
          top={noteTop}
          changed={gutter.lineToHunkHash.has(noteLine)}
          notes={notes.filter((note) => note.line_number === noteLine)}
          text={noteDraft?.body ?? ""}
          savedAsNote={(noteDraft?.noteId ?? null) !== null}
          saving={noteSaving}
          onTextChange={(text) => useCodeNoteDrafts.getState().write(workspaceId, path, text)}
          onSave={() => void saveNote()}
          onClose={closeNote}
          onSetStatus={(note, status) =>
            void useAppStore
              .getState()
              .resolveOrUpdateReviewNote(note.id, { status, resolution_note: null, body: null })
          }
        />
      )}
    </div>
  );
}
