// The code editor component with the parts this page uses: the core editor, the editing
// features its views rely on, every language's highlighting and the JSON, CSS, HTML and
// TypeScript language services. Importing less than the whole package keeps the build light.
import "monaco-editor/features/codicon/register";
import "monaco-editor/features/find/register"; // also keeps the hidden find box out of the tab order
import "monaco-editor/features/hover/register";
import "monaco-editor/features/contextmenu/register";
import "monaco-editor/features/folding/register";
import "monaco-editor/features/bracketMatching/register";
import "monaco-editor/features/clipboard/register";
import "monaco-editor/features/comment/register";
import "monaco-editor/features/cursorUndo/register";
import "monaco-editor/features/linesOperations/register";
import "monaco-editor/features/multicursor/register";
import "monaco-editor/features/wordHighlighter/register";
import "monaco-editor/features/wordOperations/register";
import "monaco-editor/features/indentation/register";
import "monaco-editor/features/diffEditor/register";
import "monaco-editor/features/suggest/register";
import "monaco-editor/languages/definitions/register.all";
import "monaco-editor/languages/features/json/register";
import "monaco-editor/languages/features/css/register";
import "monaco-editor/languages/features/html/register";
import "monaco-editor/languages/features/typescript/register";
// A language service loads, on first use, a module that also registers every editor feature.
// Three of those features need services that must be known before the first editor is made,
// or every later editor (the diff editor among them) fails to create them.
import "monaco-editor/editor/contrib/documentSymbols/browser/outlineModel";
import "monaco-editor/editor/contrib/codelens/browser/codeLensCache";
import "monaco-editor/editor/common/services/treeViewsDndService";

export * from "monaco-editor/editor/editor.api";
