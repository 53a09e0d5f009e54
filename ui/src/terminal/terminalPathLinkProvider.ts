import type { IDisposable, ILink, Terminal } from "@xterm/xterm";
import { openFileReporting } from "../editor/openFileReporting";
import { useAppStore } from "../stores/appStore";
import { findTerminalPathLinks, resolveTerminalLinkPath } from "./pathLinks";

/** Makes printed paths of the workspace's files clickable: a click opens the file in the editor. */
export function registerPathLinks(term: Terminal, workspaceId: string): IDisposable {
  return term.registerLinkProvider({
    provideLinks(lineNumber, callback) {
      const text = term.buffer.active.getLine(lineNumber - 1)?.translateToString(true) ?? "";
      const app = useAppStore.getState();
      const root = app.workspaces.find((w) => w.id === workspaceId)?.root_path ?? "";
      const files = app.activeWorkspaceId === workspaceId ? app.flatFiles : [];
      const links: ILink[] = [];
      for (const found of findTerminalPathLinks(text)) {
        const path = resolveTerminalLinkPath(found.path, root, files);
        if (path === null) continue;
        links.push({
          range: {
            start: { x: found.startIndex + 1, y: lineNumber },
            end: { x: found.startIndex + found.length, y: lineNumber },
          },
          text: text.slice(found.startIndex, found.startIndex + found.length),
          activate() {
            useAppStore.getState().setMode("code");
            void openFileReporting(workspaceId, path, found.line !== null ? { line: found.line } : undefined);
          },
        });
      }
      callback(links.length > 0 ? links : undefined);
    },
  });
}
