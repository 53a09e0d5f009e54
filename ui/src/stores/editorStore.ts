// The page's editor store; its core lives in ./editor.
export { useEditorStore } from "./pageStores";
export { bufferKey, placedIn } from "./editor/editorStoreCore";
export type {
  BufferTextModel,
  CursorInfo,
  EditorBuffer,
  EditorState,
  PaneId,
  PendingJump,
  SelectionInfo,
  TextModelHost,
} from "./editor/editorStoreCore";
