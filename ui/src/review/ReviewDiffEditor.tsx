import { useCallback, useEffect, useRef, useState } from "react";
import {
  currentDiffEditorAppearance,
  diffLanguageForPath,
  ensureDiffEditorEnvironment,
  isLongDiff,
  lengthDependentOptions,
  monaco,
  replaceAllUndoable,
  useDiffEditorAppearance,
  withoutBracketColours,
} from "./diffEditorSupport";

import type { DiffEdit } from "./saveDiffEdit";
import { diskTextArrival } from "./diskTextArrival";
import { DiskConflictBar } from "../editor/DiskConflictBar";
import { ONLY_VIEW, pageViews, type ReviewSaveOutcome } from "../stores/pageViews";
import { editorThemeId } from "../appearance/colorSchemes";
import { withKey } from "../shared/keyBindings";
import { errorMessage } from "../shared/errorMessage";

const selectionReportLimit = 4000;
const fontFamily = '"SF Mono", ui-monospace, SFMono-Regular, Menlo, Monaco, monospace';

export interface DiffCursorReport {
  /** The file shown, which may lag behind the properties' path. */
  path: string;
  line: number;
  column: number;
  startLine?: number;
  endLine?: number;
  selectedText?: string;
}

export interface ReviewDiffEditorProps {
  path: string;
  originalContent: string;
  modifiedContent: string;
  language?: string;
  renderSideBySide: boolean;
  readOnly: boolean;
  revealLine?: number;
  revealNonce?: number;
  /**
   * Saves the right side: the edit carries the path and disk text its models were made from,
   * which may be older than the current properties.
   * Given also while the side is read-only: an edit made before the file was removed under it
   * can still be written back from the conflict bar.
   */
  onSaveModified?: (edit: DiffEdit) => Promise<ReviewSaveOutcome>;
  onCursorOrSelectionChange?: (report: DiffCursorReport) => void;
  /** Told whenever the right side starts or stops differing from the disk text. */
  onDirtyChange?: (dirty: boolean) => void;
}

interface ShownModels {
  original: monaco.editor.ITextModel;
  modified: monaco.editor.ITextModel;
  /** Ours to dispose: the editor never disposes a view model made from bare models. */
  view: monaco.editor.IDiffEditorViewModel;
  path: string;
  /** The disk text the right side was made from, or last reloaded or saved. */
  shownText: string;
  /** That text as the model holds it (its line ends made alike, no byte-order mark): the side
   * holds an edit only while it holds other text than this. */
  shownModelText: string;
  /** The text a save under way is writing. */
  savingText: string | null;
  /** That save: asked again meanwhile, the page joins it rather than writing the text twice. */
  writing: Promise<ReviewSaveOutcome> | null;
}

/** One file as a diff of two texts; the right side can be edited and saved when not read-only. */
export function ReviewDiffEditor(props: ReviewDiffEditorProps) {
  const { path, originalContent, modifiedContent, language, renderSideBySide, readOnly, revealLine, revealNonce } =
    props;
  const containerRef = useRef<HTMLDivElement>(null);
  const editorRef = useRef<monaco.editor.IStandaloneDiffEditor | null>(null);
  const modelsRef = useRef<ShownModels | null>(null);
  // Latest properties for handlers bound once at mounting.
  const propsRef = useRef(props);
  propsRef.current = props;
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  // The file changed on disk under an unsaved edit: the edit stays until the user picks a side.
  const [diskConflict, setDiskConflict] = useState(false);
  const { themeId, fontSize } = useDiffEditorAppearance();

  const setShownText = useCallback((shown: ShownModels, text: string, modelText = text) => {
    shown.shownText = text;
    shown.shownModelText = modelText;
    setDirty(shown.modified.getValue() !== modelText);
  }, []);

  /** Saves the right side; `overwrite` writes over whatever the disk holds, the user's choice. */
  const save = useCallback(
    async (overwrite = false): Promise<ReviewSaveOutcome> => {
      const { onSaveModified, readOnly: ro } = propsRef.current;
      const shown = modelsRef.current;
      if (!shown || !onSaveModified) return { failed: "nothing can be saved here" };
      if (ro && !overwrite) return { failed: "the file is read-only here" };
      // The text being written is this save's too; other text is written once that save has
      // answered, from the text it wrote.
      for (let under = shown.writing; under !== null; under = shown.writing) {
        if (!overwrite && shown.modified.getValue() === shown.savingText) return under;
        const outcome = await under;
        // Another file shown since: its models, and what they held, are gone.
        if (modelsRef.current !== shown) return outcome;
        if (!overwrite && shown.modified.getValue() === shown.shownModelText) return "saved";
      }
      const text = shown.modified.getValue();
      shown.savingText = text;
      setSaving(true);
      const writing = (async (): Promise<ReviewSaveOutcome> => {
        try {
          const outcome = await onSaveModified({ path: shown.path, text, shownText: shown.shownText, overwrite });
          if (outcome === "saved") {
            shown.shownText = text;
            shown.shownModelText = text;
            if (modelsRef.current === shown) {
              setShownText(shown, text);
              setDiskConflict(false);
            }
          }
          return outcome;
        } catch (failure) {
          // The caller reports its own failures; the edit and the indicator stay.
          return { failed: errorMessage(failure, "it could not be saved") };
        } finally {
          if (shown.savingText === text) shown.savingText = null;
          shown.writing = null;
          setSaving(false);
        }
      })();
      shown.writing = writing;
      return writing;
    },
    [setShownText],
  );

  /** Shows the disk's text again as one edit, so that an undo brings the replaced edit back. */
  const reloadFromDisk = useCallback(() => {
    const shown = modelsRef.current;
    if (!shown) return;
    const { originalContent: original, modifiedContent: onDisk } = propsRef.current;
    if (shown.original.getValue() !== original) shown.original.setValue(original);
    replaceAllUndoable(shown.modified, onDisk);
    setShownText(shown, onDisk, shown.modified.getValue());
    setDiskConflict(false);
    // The bar's button goes with the bar: the keyboard returns to the text, where one undo
    // brings the edit back.
    editorRef.current?.getModifiedEditor().focus();
  }, [setShownText]);

  useEffect(() => {
    ensureDiffEditorEnvironment();
    const appearance = currentDiffEditorAppearance();
    const editor = monaco.editor.createDiffEditor(containerRef.current!, {
      automaticLayout: true,
      theme: appearance.themeId,
      renderSideBySide: propsRef.current.renderSideBySide,
      // The layout is the user's choice, also in a narrow pane.
      useInlineViewWhenSpaceIsLimited: false,
      originalEditable: false,
      fontFamily,
      fontSize: appearance.fontSize,
      minimap: { enabled: false },
      scrollBeyondLastLine: true,
      renderIndicators: true,
      enableSplitViewResizing: true,
      ignoreTrimWhitespace: false,
    });
    editorRef.current = editor;
    const right = editor.getModifiedEditor();
    // Read-only on the right side alone (with no hunk toolbar, whose revert could not act): a
    // diff editor made read-only as a whole has that toolbar look for actions after it is
    // disposed (an uncaught error).
    right.updateOptions({ readOnly: propsRef.current.readOnly });
    right.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => void save());
    const cursorWatch = right.onDidChangeCursorSelection(() => {
      const report = propsRef.current.onCursorOrSelectionChange;
      const position = right.getPosition();
      const shown = modelsRef.current;
      if (!report || !position || !shown) return;
      const model = right.getModel();
      const selection = right.getSelection();
      if (model && selection && !selection.isEmpty()) {
        report({
          path: shown.path,
          line: position.lineNumber,
          column: position.column,
          startLine: selection.startLineNumber,
          endLine: selection.endLineNumber,
          selectedText: model.getValueInRange(selection).slice(0, selectionReportLimit),
        });
      } else {
        report({ path: shown.path, line: position.lineNumber, column: position.column });
      }
    });
    const unmountSave = pageViews.reviewDiff.mount(ONLY_VIEW, {
      save: () => save(),
      unsavedPath: () => {
        const shown = modelsRef.current;
        return shown && shown.modified.getValue() !== shown.shownModelText ? shown.path : null;
      },
      // Text being written is not dropped by showing another file: the write goes on and lands.
      writing: () => {
        const shown = modelsRef.current;
        return shown !== null && shown.savingText !== null && shown.modified.getValue() === shown.savingText;
      },
      unsavedText: () => {
        const shown = modelsRef.current;
        const text = shown?.modified.getValue() ?? null;
        return shown && text !== shown.shownModelText ? text : null;
      },
      dropEdit: () => {
        const shown = modelsRef.current;
        if (!shown || shown.modified.getValue() === shown.shownModelText) return;
        replaceAllUndoable(shown.modified, shown.shownText);
        setShownText(shown, shown.shownText, shown.modified.getValue());
        setDiskConflict(false);
      },
    });
    const unmountTheme = pageViews.editorTheme.mount(ONLY_VIEW, {
      apply: (theme, scheme) => monaco.editor.setTheme(editorThemeId(theme, scheme)),
    });
    return () => {
      unmountSave();
      unmountTheme();
      cursorWatch.dispose();
      const models = modelsRef.current;
      editor.dispose();
      editorRef.current = null;
      models?.view.dispose();
      models?.original.dispose();
      models?.modified.dispose();
      modelsRef.current = null;
    };
  }, [save, setShownText]);

  useEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    const kept = modelsRef.current;
    if (kept && kept.path === path) {
      const side = {
        shownText: kept.shownText,
        edited: kept.modified.getValue() !== kept.shownModelText,
        savingText: kept.savingText,
      };
      const arrival = diskTextArrival(side, modifiedContent);
      if (arrival !== "show") {
        // The edit stays; the left side follows the baseline.
        if (kept.original.getValue() !== originalContent) kept.original.setValue(originalContent);
        if (arrival === "adopt") {
          setShownText(kept, modifiedContent);
          setDiskConflict(false);
        } else if (arrival === "conflict") {
          setDiskConflict(true);
        }
        return;
      }
    }
    const lang = language || diffLanguageForPath(path);
    const long = isLongDiff(originalContent, modifiedContent);
    const original = monaco.editor.createModel(originalContent, lang);
    const modified = monaco.editor.createModel(modifiedContent, lang);
    // Before the models attach, so that nothing is computed for them that the options turn off.
    editor.updateOptions(lengthDependentOptions(long));
    if (long) {
      withoutBracketColours(original);
      withoutBracketColours(modified);
    }
    const next: ShownModels = {
      original,
      modified,
      view: editor.createViewModel({ original, modified }),
      path,
      shownText: modifiedContent,
      shownModelText: modified.getValue(),
      savingText: null,
      writing: null,
    };
    const previous = modelsRef.current;
    // Before the editor takes them: a cursor it reports meanwhile is in the file now shown.
    modelsRef.current = next;
    editor.setModel(next.view);
    setDirty(false);
    setDiskConflict(false);
    // The view model first, which stops a diff it is still computing; disposed under it, the
    // models would make that diff fail.
    previous?.view.dispose();
    previous?.original.dispose();
    previous?.modified.dispose();
    // The listener goes with the model, which outlives this effect while an edit is kept.
    next.modified.onDidChangeContent(() => setDirty(next.modified.getValue() !== next.shownModelText));
  }, [path, originalContent, modifiedContent, language, setShownText]);

  useEffect(() => {
    const editor = editorRef.current;
    if (!editor) return;
    editor.updateOptions({ renderSideBySide, renderGutterMenu: !readOnly });
    editor.getModifiedEditor().updateOptions({ fontSize, readOnly });
    editor.getOriginalEditor().updateOptions({ fontSize });
    monaco.editor.setTheme(themeId);
  }, [renderSideBySide, readOnly, fontSize, themeId]);

  // In braces: whatever the callback returns must not become the effect's cleanup.
  useEffect(() => {
    propsRef.current.onDirtyChange?.(dirty);
  }, [dirty]);
  useEffect(() => () => propsRef.current.onDirtyChange?.(false), []);

  useEffect(() => {
    if (revealLine === undefined || revealLine < 1) return;
    editorRef.current?.getModifiedEditor().revealLineInCenter(revealLine);
  }, [revealLine, revealNonce]);

  const canSave = props.onSaveModified !== undefined;
  const showIndicator = dirty && !readOnly && canSave;
  return (
    <div
      className="review-diff-editor"
      style={{ position: "relative", width: "100%", height: "100%", display: "flex", flexDirection: "column" }}
    >
      {diskConflict && canSave && <DiskConflictBar onReload={reloadFromDisk} onOverwrite={() => void save(true)} />}
      <div style={{ position: "relative", flex: 1, minHeight: 0 }}>
        <div ref={containerRef} style={{ position: "absolute", inset: 0 }} data-testid="review-diff-editor" />
        {showIndicator && (
          <div className="tahoe-glass-popover review-diff-unsaved" role="status">
            <span className="review-diff-unsaved-dot" aria-hidden />
            <span>Unsaved inline edit</span>
            <button type="button" disabled={saving} onClick={() => void save()}>
              {withKey("Save", "save_file")}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
