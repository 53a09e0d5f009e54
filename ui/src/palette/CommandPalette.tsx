// The one overlay for quick open, workspace search and the command list. It stays mounted
// while closed, so the two search toggles keep their values between openings.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { cutNotice, listingCut } from "../api/listingCut";
import type { Bridge } from "../bridge/bridge";
import { Icon } from "../shared/Icon";
import { useAppStore } from "../stores/appStore";
import { openFileReporting } from "../editor/openFileReporting";
import { fileHold, searchHitHold } from "../editor/fileKeyHold";
import { pageKeyHold } from "../stores/pageKeyHold";
import type { HoldTarget } from "../shared/keyHold";
import { useFileMatches } from "./useFileMatches";
import { HighlightedPath, SearchMatchLine } from "./HighlightedPath";
import { buildPaletteCommands } from "./paletteCommands";
import {
  effectiveQuery,
  FILE_ROW_LIMIT,
  filterCommands,
  isCommandMode,
  moveSelection,
  placeholderFor,
  searchRows,
  searchSummary,
  type SearchRow,
} from "./paletteModel";
import { useWorkspaceSearch } from "./useWorkspaceSearch";
import "./palette.css";
import { quietly } from "../shared/quietly";
import { LoadFailure } from "../shared/LoadFailure";

const close = () => useAppStore.getState().setPaletteMode("closed");

/** Opens the chosen file in the code editor, the palette closed. */
function openChosenFile(workspaceId: string, path: string, how: { line: number | undefined; holdKeys: boolean }): void {
  close();
  useAppStore.getState().setMode("code");
  const { line, ...rest } = how;
  void openFileReporting(workspaceId, path, { ...(line !== undefined ? { line } : {}), ...rest });
}

export function CommandPalette({ bridge }: { bridge: Bridge }) {
  const paletteMode = useAppStore((s) => s.paletteMode);
  const flatFiles = useAppStore((s) => s.flatFiles);
  const filesCut = listingCut(flatFiles);
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const includeHiddenFiles = useAppStore((s) => s.includeHiddenFiles);
  const filesFailure = useAppStore((s) => s.filesFailure);

  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const [matchCase, setMatchCase] = useState(false);
  const [regex, setRegex] = useState(false);

  const searchMode = paletteMode === "search";
  const commandMode = isCommandMode(paletteMode, query);
  const effective = effectiveQuery(paletteMode, query);
  const search = useWorkspaceSearch({
    active: searchMode,
    workspaceId,
    query,
    matchCase,
    regex,
    includeHidden: includeHiddenFiles,
  });

  // Opening, switching mode and closing start afresh (adjusted during render, so the new
  // mode never shows the old query).
  const [shownMode, setShownMode] = useState(paletteMode);
  if (shownMode !== paletteMode) {
    setShownMode(paletteMode);
    setQuery("");
    setSelected(0);
    search.clear();
  }
  const selectionKey = `${effective}\u0000${commandMode}\u0000${searchMode}`;
  const [shownKey, setShownKey] = useState({ key: selectionKey, result: search.result });
  if (shownKey.key !== selectionKey || shownKey.result !== search.result) {
    setShownKey({ key: selectionKey, result: search.result });
    setSelected(0);
  }

  const commands = useMemo(() => buildPaletteCommands(bridge), [bridge]);
  const open = paletteMode !== "closed";
  // Files that could not be listed again are not offered as if they were there.
  const filesShown = open && !searchMode && !commandMode && filesFailure === null;
  const fileRows = useFileMatches(filesShown, effective, flatFiles, FILE_ROW_LIMIT);
  const commandRows = useMemo(
    () => (commandMode ? filterCommands(commands, effective) : []),
    [commandMode, commands, effective],
  );
  const hitRows = useMemo(() => (searchMode ? searchRows(search.result) : []), [searchMode, search.result]);
  const count = searchMode ? hitRows.length : commandMode ? commandRows.length : fileRows.length;

  // Enter before the answer to the query typed came: the first hit of that answer opens, with
  // what was typed meanwhile; a change of the search, a failure or no hit drops it and says so.
  const [awaitedHit, setAwaitedHit] = useState<{ key: string; hold: HoldTarget } | null>(null);
  useEffect(() => {
    if (awaitedHit === null) return;
    const give = (why: string) => {
      setAwaitedHit(null);
      pageKeyHold.dropFor(awaitedHit.hold.id, why);
    };
    if (!open || !searchMode) give("the search was closed");
    else if (search.key !== awaitedHit.key) give("the search changed before it answered");
    else if (search.error !== null) give("the search failed");
    else if (search.result !== null) {
      const hit = hitRows[0];
      if (hit === undefined || !workspaceId) return give("the search found no match");
      setAwaitedHit(null);
      const held = pageKeyHold.retarget(awaitedHit.hold.id, fileHold(workspaceId, hit.path));
      openChosenFile(workspaceId, hit.path, { line: hit.match.line_number, holdKeys: !held });
    }
  }, [awaitedHit, open, searchMode, search.key, search.error, search.result, hitRows, workspaceId]);

  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-row-index="${selected}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const openInEditor = (path: string, line?: number) => {
    if (workspaceId) openChosenFile(workspaceId, path, { line, holdKeys: true });
  };

  if (!open) return null;

  const activate = (index: number) => {
    if (searchMode) {
      const row: SearchRow | undefined = hitRows[index];
      if (row) openInEditor(row.path, row.match.line_number);
      else if (search.searching && workspaceId) {
        const hold = searchHitHold(workspaceId, query);
        pageKeyHold.hold(hold);
        setAwaitedHit({ key: search.key, hold });
      }
    } else if (commandMode) {
      const command = commandRows[index];
      if (!command) return;
      close();
      quietly(command.run());
    } else {
      const row = fileRows[index];
      if (row) openInEditor(row.candidate);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") close();
    else if (event.key === "ArrowDown" || event.key === "ArrowUp")
      setSelected((i) => moveSelection(i, event.key as "ArrowDown", count));
    else if (event.key === "Enter") activate(selected);
    else return;
    event.preventDefault();
  };

  const rowProps = (index: number) => ({
    "data-row-index": index,
    className: `palette-row${index === selected ? " selected" : ""}`,
    onMouseMove: () => setSelected(index),
    onClick: () => activate(index),
  });

  return (
    <div className="palette-layer" onClick={close}>
      <div
        className={`palette-panel tahoe-glass-popover${searchMode ? " wide" : ""}`}
        role="dialog"
        aria-label="Command Palette"
        onClick={(event) => event.stopPropagation()}
      >
        <div className="palette-header">
          <span className={`palette-lead${searchMode || commandMode ? " accent" : ""}`}>
            {searchMode ? (
              <Icon name="fileSearch" size={15} />
            ) : commandMode ? (
              <Icon name="terminal" size={15} />
            ) : (
              <Icon name="search" size={15} />
            )}
          </span>
          <input
            className="palette-input"
            autoFocus
            spellCheck={false}
            aria-label="Palette query"
            placeholder={placeholderFor(searchMode, commandMode)}
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={onKeyDown}
          />
          {searchMode && (
            <>
              <button
                type="button"
                className={`palette-toggle${matchCase ? " on" : ""}`}
                title="Match Case"
                aria-label="Match Case"
                aria-pressed={matchCase}
                onClick={() => setMatchCase((v) => !v)}
              >
                Aa
              </button>
              <button
                type="button"
                className={`palette-toggle${regex ? " on" : ""}`}
                title="Use Regular Expression"
                aria-label="Use Regular Expression"
                aria-pressed={regex}
                onClick={() => setRegex((v) => !v)}
              >
                .*
              </button>
            </>
          )}
        </div>
        <div className="palette-list" ref={listRef} role="listbox">
          {searchMode ? (
            <SearchBody search={search} trimmedEmpty={query.trim() === ""} rows={hitRows} rowProps={rowProps} />
          ) : !commandMode && filesFailure !== null ? (
            <LoadFailure what="The files could not be listed." reason={filesFailure} />
          ) : count === 0 ? (
            <>
              <div className="palette-note">No matches found</div>
              {!commandMode && filesCut !== null && (
                <div className="palette-summary">{cutNotice(filesCut, "files")}</div>
              )}
            </>
          ) : commandMode ? (
            commandRows.map((command, index) => (
              <div
                key={command.id}
                {...rowProps(index)}
                role="option"
                aria-selected={index === selected}
                data-command-id={command.id}
              >
                <span className="palette-label">{command.label}</span>
                {command.shortcut && <kbd className="palette-keycap">{command.shortcut}</kbd>}
              </div>
            ))
          ) : (
            <>
              {fileRows.map((row, index) => (
                <div
                  key={row.candidate}
                  {...rowProps(index)}
                  role="option"
                  aria-selected={index === selected}
                  data-path={row.candidate}
                >
                  <Icon name="file" size={14} className="palette-file-icon" />
                  <HighlightedPath path={row.candidate} indices={row.indices} />
                </div>
              ))}
              {filesCut !== null && <div className="palette-summary">{cutNotice(filesCut, "files")}</div>}
            </>
          )}
        </div>
      </div>
    </div>
  );
}

type RowProps = (index: number) => Record<string, unknown>;

function SearchBody(props: {
  search: ReturnType<typeof useWorkspaceSearch>;
  trimmedEmpty: boolean;
  rows: SearchRow[];
  rowProps: RowProps;
}) {
  const { search, trimmedEmpty, rows, rowProps } = props;
  if (search.error !== null) return <div className="palette-note palette-error">{search.error}</div>;
  if (trimmedEmpty) return <div className="palette-note">Type to search code across the workspace</div>;
  const cut = search.result ? listingCut(search.result) : null;
  const cutLine = cut !== null && <div className="palette-summary">{cutNotice(cut, "search")}</div>;
  if (rows.length === 0) {
    return (
      <>
        <div className="palette-note">{search.searching ? "Searching workspace…" : "No matches found"}</div>
        {!search.searching && cutLine}
      </>
    );
  }
  return (
    <>
      {rows.map((row, index) => (
        <div key={index} {...rowProps(index)} role="option" data-path={row.path}>
          <div className="palette-hit-head">
            <span className="palette-hit-path font-mono-code">{row.path}</span>
            <span className="palette-hit-line">:{row.match.line_number}</span>
          </div>
          <SearchMatchLine match={row.match} />
        </div>
      ))}
      {search.result && <div className="palette-summary">{searchSummary(search.result)}</div>}
      {cutLine}
    </>
  );
}
